// The one export of the minimal test world, shared by the manifest guests.
#include "guest.h"

EXPORT("run") uint32_t run(void) { return 7; }
