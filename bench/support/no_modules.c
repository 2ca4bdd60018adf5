/* Linked into a bench's statically linked child in place of the C library's dlopen. A
 * module is a shared object that brings a C library, a C++ runtime and a heap of its own,
 * which such a process cannot share with it: every module fails to open here as a missing
 * one does, and the code that wanted it goes on without it (text that is not ASCII keeps
 * its case, say). The bench's folders are ASCII and never ask for one. */

#include <dlfcn.h>
#include <stddef.h>

static _Thread_local const char* last_error;

void* dlopen(const char* file, int mode) {
    (void)file;
    (void)mode;
    last_error = "a statically linked program opens no module";
    return NULL;
}

char* dlerror(void) {
    const char* error = last_error;
    last_error = NULL;
    return (char*)error;
}
