/*
 * Opens the ICU module at the first use and forwards text operations to its entries, each with a
 * fallback for when there are none.
 */
#include "orvane/platform/run_time_module.hpp"
#include "orvane/platform/unicode.hpp"
#include "unicode_entries.hpp"

namespace orvane::platform::unicode {

Module open_module(const char* file_name) {
    return open_entries_module<Entries>(file_name, kEntriesSymbol);
}

const Module& module() {
    // A static local is initialised once even with several threads calling; a failed opening is
    // kept too and not tried again.
    static const Module opened = open_module(ORVANE_UNICODE_ICU_MODULE_NAME);
    return opened;
}

void open_now() {
    module();
}

bool to_lower(std::string_view text, std::string& out) {
    const Entries* icu = module().entries;
    return icu && icu->to_lower(text.data(), text.size(), &out);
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
