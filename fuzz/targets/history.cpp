// history.json: tabs that read are written so that they read back the same.

#include "fuzz_check.hpp"
#include "orvane/core/settings/tabs_store.hpp"

using orvane::fuzz::check;
namespace core = orvane::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tabs = core::parse_tabs_text(orvane::fuzz::as_text(data, size));
    // Input the parser rejects ends the run here; the checks below concern only tabs that parsed.
    if (!tabs) return 0;
    const std::string written = core::tabs_text(*tabs);
    auto again = core::parse_tabs_text(written);
    check(again.has_value(), "the written tabs read back");
    // Dereferencing again needs a value, so the has_value check comes first.
    check(*again == *tabs, "the written tabs read back equal");
    // Comparing text also catches output that differs although the parsed tabs compare equal.
    check(core::tabs_text(*again) == written, "writing is a fixed point");
    for (const core::PanelTabsFile* panel : {&tabs->left, &tabs->right}) {
        // Both results are dropped: the calls only have to survive whatever strings parsed.
        for (const core::TabSessionFile& tab : panel->tabs) {
            (void)core::folder_of(tab.cwd);
            (void)core::mount_uri_of(tab.mount_uri);
        }
        // An empty panel has no valid index; with three tabs the result must be 0, 1 or 2,
        // whatever active_tab holds.
        if (!panel->tabs.empty())
            check(core::restored_active_tab(panel->active_tab, panel->tabs.size()) <
                      panel->tabs.size(),
                  "the restored active tab is one of the tabs");
    }
    return 0;
}
