/*
 * Checks the choice of preview folder as a plain function of the runtime directory, the temporary
 * folder and the user id, without reading the environment.
 */
#include "orvane/platform/preview_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::platform {
namespace {

TEST(PreviewDir, ChoiceTable) {
    struct Case {
        std::optional<std::string_view> runtime;
        std::string want;
    };
    // An empty or relative runtime directory counts as unset, and the fallback name then ends in
    // the user id, 1000.
    const Case cases[] = {
        {"/run/user/1000", "/run/user/1000/orvane-preview"},
        {"/run/user/1000/", "/run/user/1000/orvane-preview"},
        {std::nullopt, "/tmp/orvane-preview-1000"},
        {"", "/tmp/orvane-preview-1000"},
        {"relative/dir", "/tmp/orvane-preview-1000"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path got = preview_export_dir_for(c.runtime, "/tmp", 1000);
        EXPECT_EQ(got.lexically_normal().native(), c.want)
            << "XDG_RUNTIME_DIR=" << c.runtime.value_or("(unset)");
    }
}

}  // namespace
}  // namespace orvane::platform
