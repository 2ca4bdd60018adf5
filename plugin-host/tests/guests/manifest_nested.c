// build: component wit=wit/minimal.wit world=minimal manifest=nested:manifests/a.json
// The manifest inside the nested core module.
#include "minimal.h"
