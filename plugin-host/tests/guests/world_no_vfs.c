// build: component memory=cm32p2_memory world=plugin define=NO_VFS no-export=orvane:vfs/filesystem no-export=orvane:vfs/vfs-plugin
// The whole-world guest without both file-system interfaces.
#include "world_full.c"
