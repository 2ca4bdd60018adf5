#include "orvane/core/panel/mime_text.hpp"

#include <mutex>
#include <unordered_set>

namespace orvane::core::panel {
namespace {

struct Pool {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::mutex mutex;
    // Node-based, so the addresses of the texts never move.
    std::unordered_set<std::string, Hash, std::equal_to<>> texts;
};

Pool& pool() {
    static Pool* p = new Pool();  // never destroyed: texts may be read during exit
    return *p;
}

}  // namespace

MimeText MimeText::intern(std::string_view text) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    auto it = p.texts.find(text);
    if (it == p.texts.end()) it = p.texts.emplace(text).first;
    return MimeText(&*it);
}

MimeText MimeText::from(const std::optional<std::string>& text) {
    return text ? intern(*text) : MimeText();
}

}  // namespace orvane::core::panel
