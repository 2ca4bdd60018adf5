// build: component memory=cm32p2_memory world=plugin define=NO_DIALOG_EVENT no-func=orvane:ui/ui-plugin#handle-dialog-event
// The whole-world guest without the UI instance's handle-dialog-event.
#include "world_full.c"
