// build: component wit=wit/minimal.wit world=minimal custom=top:Manifest:manifests/a.json custom=nested:manifest.json:manifests/a.json
// Sections whose names only resemble "manifest".
#include "minimal.h"
