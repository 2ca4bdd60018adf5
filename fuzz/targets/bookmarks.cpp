// bookmarks.yml: a file that reads is written so that it reads back the same (with the
// passwords of mount URIs left out), the written text is a fixed point, and the load's
// clean-up pass takes any tree.

#include "fuzz_check.hpp"
#include "orvane/core/bookmarks/bookmarks_store.hpp"
#include "orvane/core/bookmarks/bookmarks_yaml.hpp"

using orvane::fuzz::check;
namespace bs = orvane::core::bookmarks_store;

namespace {

// What the writer keeps of a tree.
void without_passwords(std::vector<bs::BookmarkNode>& nodes) {
    for (bs::BookmarkNode& node : nodes) {
        if (node.target && node.target->mount_uri)
            node.target->mount_uri = bs::uri_without_password(*node.target->mount_uri);
        if (node.children) without_passwords(*node.children);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = bs::parse_bookmarks_yaml(orvane::fuzz::as_text(data, size));
    if (!file) return 0;
    const auto rendered = bs::render_bookmarks_yaml(*file);
    check(rendered.has_value(), "a file that reads is written");
    const std::string& written = *rendered;
    auto again = bs::parse_bookmarks_yaml(written);
    check(again.has_value(), "the written file reads back");
    without_passwords(file->tree);
    check(*again == *file, "the written file reads back equal");
    check(bs::render_bookmarks_yaml(*again) == written, "writing is a fixed point");

    bs::IdSet seen, invalid;
    bs::SlotSet slots;
    const auto clean = bs::sanitize_nodes(std::move(file->tree), seen, slots, invalid);
    bs::IdSet seen_again, invalid_again;
    bs::SlotSet slots_again;
    check(bs::sanitize_nodes(clean, seen_again, slots_again, invalid_again) == clean,
          "the clean-up pass is a fixed point");
    return 0;
}
