// build: component memory=cm32p2_memory world=plugin define=REFUSE_ACTIVATION
// The whole world, whose request-activate refuses with a plug-in error.
#include "world_full.c"
