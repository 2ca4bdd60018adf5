// build: component world=plugin manifest=top:manifests/ui.json define=REFUSE_ACTIVATE
// The UI guest, whose activate answers a plug-in error.
#include "ui.c"
