/*
 * Checks both outcomes of opening the GIO module: a missing file gives null entries and a text
 * that names it, and the program's own module gives a table with its function pointers filled in.
 */
#include <gtest/gtest.h>

#include <string>

#include "gio_entries.hpp"

namespace orvane::platform::gio {
namespace {

TEST(GioModule, AMissingModuleGivesNoEntriesAndSaysWhichIsMissing) {
    const Module missing = open_module("orvane_no_such_module.so");
    EXPECT_EQ(missing.entries, nullptr);
    EXPECT_EQ(missing.failure, "no orvane_no_such_module.so");
}

TEST(GioModule, TheProgramsModuleIsFoundInTheBuildTreeWithEveryEntry) {
    const Module& m = module();
    // Stops the test here on failure, since the loop below dereferences entries.
    ASSERT_NE(m.entries, nullptr) << m.failure;
    // The entries differ in type, so each is cast to a plain pointer to be checked in one loop.
    for (const void* entry : {reinterpret_cast<const void*>(m.entries->filename_to_uri),
                              reinterpret_cast<const void*>(m.entries->filename_from_uri),
                              reinterpret_cast<const void*>(m.entries->utf8_make_valid),
                              reinterpret_cast<const void*>(m.entries->launch_default_for_uri),
                              reinterpret_cast<const void*>(m.entries->applications_for_file),
                              reinterpret_cast<const void*>(m.entries->launch_app_with_file),
                              reinterpret_cast<const void*>(m.entries->trash)})
        EXPECT_NE(entry, nullptr);
}

}  // namespace
}  // namespace orvane::platform::gio
