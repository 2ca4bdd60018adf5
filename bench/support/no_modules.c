/* Linked into a bench's statically linked child in place of the C library's dlopen and of
 * its user and group lookups, whose calls the child's link sends here (--wrap). A module is
 * a shared object that brings a C library, a C++ runtime and a heap of its own, which such
 * a process cannot share with it: every module fails to open here as a missing one does,
 * and the code that wanted it goes on without it (text that is not ASCII keeps its case,
 * say). The bench's folders are ASCII and never ask for one. The user and group databases
 * are read through the C library's name service, whose sources are modules as well: no
 * name is found, and owners show as numbers. (The static C library's own functions would
 * open those modules, and its linker warns of each call to them.) */

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <stddef.h>

static _Thread_local const char* last_error;

void* __wrap_dlopen(const char* file, int mode) {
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

int __wrap_getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                      struct passwd** found) {
    (void)uid;
    (void)entry;
    (void)buffer;
    (void)size;
    *found = NULL;
    return 0;
}

int __wrap_getgrgid_r(gid_t gid, struct group* entry, char* buffer, size_t size,
                      struct group** found) {
    (void)gid;
    (void)entry;
    (void)buffer;
    (void)size;
    *found = NULL;
    return 0;
}
