// build: component wit=wit/minimal.wit world=minimal manifest=top:manifests/a.json
// The manifest at the component's top level.
#include "minimal.h"
