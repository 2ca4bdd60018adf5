// build: component wit=wit/minimal.wit world=minimal manifest=nested:manifests/a.json manifest=top:manifests/a.json
// The same manifest at both levels.
#include "minimal.h"
