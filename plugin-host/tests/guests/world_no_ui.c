// build: component memory=cm32p2_memory world=plugin define=NO_UI no-export=orvane:ui/ui-plugin
// The whole-world guest without the UI interface.
#include "world_full.c"
