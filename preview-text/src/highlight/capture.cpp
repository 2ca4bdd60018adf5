/*
 * Numbers capture names from 0 in order of first sight and turns numbers back into names, through
 * one mutex-guarded table for the process.
 */
#include "orvane/preview_text/highlight/capture.hpp"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane::preview_text::highlight {

namespace {

// Append-only: names never move, so views of them stay valid.
struct Registry {
    std::mutex mutex;
    std::deque<std::string> names;
    std::unordered_map<std::string_view, CaptureId> ids;
};

Registry& registry() {
    // Never deleted, so views handed out stay valid even during static destruction.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

CaptureId intern_capture(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.ids.find(name); it != r.ids.end()) return it->second;
    const auto id = static_cast<CaptureId>(r.names.size());
    const std::string& stored = r.names.emplace_back(name);
    // The key must view the stored copy: the caller's text may not outlive the call.
    r.ids.emplace(stored, id);
    return id;
}

std::string_view capture_name(CaptureId id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // An id not yet handed out gives an empty view.
    return id < r.names.size() ? std::string_view(r.names[id]) : std::string_view();
}

}  // namespace orvane::preview_text::highlight
