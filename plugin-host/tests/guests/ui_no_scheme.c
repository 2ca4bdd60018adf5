// build: component world=plugin manifest=top:manifests/ui_no_scheme.json
// The UI guest under a manifest whose protocol names no scheme and that watches none.
#include "ui.c"
