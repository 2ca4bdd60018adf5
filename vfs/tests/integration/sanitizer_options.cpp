// GLib 2.74 leaks a few hundred bytes on every failed Trash move (inside GIO's local
// trash code). Full stacks let the suppression see GIO's frames.

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgio-2.0.so\n";
}
