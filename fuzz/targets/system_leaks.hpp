#pragma once

// Leaks of system libraries under a decoder or Qt, told apart from ours. Include in one
// source file of a target. By library, not by function: fuzz binaries run without a
// symbolizer, and our code calls neither library itself.
//
// fontconfig keeps its font list for the life of the process in memory that LeakSanitizer
// cannot reach; under librsvg's parser, libxml2 2.9 loses the buffer of each entity value a
// document declares (100 bytes an entity, all inside libxml2).

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libxml2.so\n";
}
