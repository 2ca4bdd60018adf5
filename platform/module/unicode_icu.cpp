// ICU's case mapping and character properties behind the C entries of
// src/unicode_entries.hpp, built as a module of its own that the platform code opens at the
// first text that is not ASCII (see src/unicode_module.cpp).

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "unicode_entries.hpp"

namespace {

char* to_lower(const char* text, std::size_t size, std::size_t* out_size) {
    std::string out;
    out.reserve(size);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale; ICU copies ill-formed sequences through unchanged.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text, static_cast<int32_t>(size)), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return nullptr;
    // One byte more, so that an empty result is not a null pointer.
    char* copy = static_cast<char*>(std::malloc(out.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, out.data(), out.size());
    *out_size = out.size();
    return copy;
}

char32_t simple_lower(char32_t c) {
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

constexpr orvane::platform::unicode::Entries kEntries{to_lower, simple_lower, is_white_space};

}  // namespace

extern "C" __attribute__((visibility("default"))) const orvane::platform::unicode::Entries*
orvane_unicode_icu_entries() {
    return &kEntries;
}
