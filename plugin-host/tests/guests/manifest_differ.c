// build: component wit=wit/minimal.wit world=minimal manifest=nested:manifests/a.json manifest=top:manifests/b.json
// Two manifests that differ in one byte.
#include "minimal.h"
