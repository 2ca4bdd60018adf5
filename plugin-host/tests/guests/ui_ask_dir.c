// build: component world=plugin manifest=top:manifests/ui.json define=ASK_DIR
// The UI guest, whose request-activate asks for a directory its manifest does not declare.
#include "ui.c"
