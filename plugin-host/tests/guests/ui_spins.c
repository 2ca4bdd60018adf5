// build: component world=plugin manifest=top:manifests/ui.json define=SPINS
// The UI guest, whose instance methods but applies-to never return.
#include "ui.c"
