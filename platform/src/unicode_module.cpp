#include <dlfcn.h>

#include <cstdint>

#include "orvane/platform/run_time_module.hpp"
#include "orvane/platform/unicode.hpp"
#include "unicode_entries.hpp"

namespace orvane::platform::unicode {

Module open_module(const char* file_name, const char* build_path) {
    Module m;
    void* handle = open_run_time_module(file_name, build_path, m.failure);
    if (!handle) return m;
    using Get = const Entries* (*)();
    const auto get = reinterpret_cast<Get>(dlsym(handle, kEntriesSymbol));
    if (get) m.entries = get();
    if (!m.entries) m.failure = std::string("no entries in ") + file_name;
    return m;
}

const Module& module() {
    static const Module opened =
        open_module(ORVANE_UNICODE_ICU_MODULE_NAME, ORVANE_UNICODE_ICU_MODULE_PATH);
    return opened;
}

std::optional<std::string> to_lower(std::string_view text) {
    const Entries* icu = module().entries;
    if (!icu) return std::nullopt;
    // Lower case is mostly as long as the text; a longer one is written on a second call.
    std::string out;
    std::int64_t size = static_cast<std::int64_t>(text.size()) + 4;
    for (int call = 0; call < 2; ++call) {
        const auto room = static_cast<std::size_t>(size);
        out.resize_and_overwrite(room, [&](char* buffer, std::size_t) {
            size = icu->to_lower(text.data(), text.size(), buffer, room);
            return size >= 0 && static_cast<std::size_t>(size) <= room
                       ? static_cast<std::size_t>(size)
                       : 0;
        });
        if (size < 0) return std::nullopt;
        if (static_cast<std::size_t>(size) <= room) return out;
    }
    return std::nullopt;
}

namespace detail {

char32_t simple_lower(char32_t c) {
    const Entries* icu = module().entries;
    return icu ? icu->simple_lower(c) : c;
}

bool is_white_space(char32_t c) {
    const Entries* icu = module().entries;
    return icu && icu->is_white_space(c);
}

}  // namespace detail

}  // namespace orvane::platform::unicode
