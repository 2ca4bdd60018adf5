/*
 * Validates UTF-8 strictly and turns arbitrary bytes into valid UTF-8. Both public functions walk
 * the input through one sequence decoder, whose sign tells valid from invalid and whose magnitude
 * tells how far to advance.
 */
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::vfs_types {

namespace {

// Length of the valid UTF-8 sequence at bytes[i], or, negated, the length of the maximal
// invalid subpart there (at least 1).
long sequence_at(std::string_view bytes, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) return 1;
    // These bounds apply to the second byte, where E0, ED, F0 and F4 narrow them to shut out
    // overlong forms, surrogates and values past U+10FFFF. The loop widens them again for later
    // bytes.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    long need;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (long k = 1; k <= need; ++k) {
        // Input that ends early counts the bytes matched so far: E2 82 at the end fails at k = 2
        // and returns -2, giving one replacement for both bytes.
        if (i + k >= bytes.size()) return -k;
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if (b < lo || b > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII runs are the common case in file names.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const long n = sequence_at(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const long n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            // U+FFFD takes three bytes, so output can outgrow the reservation.
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

}  // namespace orvane::vfs_types
