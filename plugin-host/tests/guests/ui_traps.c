// build: component world=plugin manifest=top:manifests/ui.json define=TRAPS
// The UI guest, whose instance methods but applies-to trap.
#include "ui.c"
