/*
 * Carries out OSC commands: it sets or resets entries in the colour overrides and turns colour
 * queries and clipboard requests into events. handle_osc splits the command at semicolons, reads
 * the first field as the code and picks a handler, which gets its arguments from index 1 on.
 * Colours go through parse_color_spec and clipboard data through decode_base64. Input that does
 * not parse is dropped without a report.
 */
#include "osc.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <vector>

#include "orvane/vfs_types/utf8.hpp"

namespace orvane::terminal {
namespace {

// Empty fields are kept, so "4;;x" gives three and an empty text gives one; params[0] therefore
// exists for every command. The views point into the text, which must outlive them.
std::vector<std::string_view> split_params(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t semi = text.find(';');
        out.push_back(text.substr(0, semi));
        if (semi == std::string_view::npos) return out;
        text.remove_prefix(semi + 1);
    }
}

// The whole text must be digits: "12x", "+1", " 1", an empty text and a value too big for unsigned
// all give none.
std::optional<unsigned> parse_number(std::string_view text) {
    unsigned value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Follows the same rules in base 16. A "0x" prefix fails, as reading stops at the x.
std::optional<unsigned> parse_hex(std::string_view text) {
    unsigned value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "rgb:" components keep their precision: 4 bits of "f" are as bright as 16 bits of "ffff".
std::optional<uint8_t> scaled_component(std::string_view digits) {
    if (digits.size() > 4) return std::nullopt;
    auto value = parse_hex(digits);
    if (!value) return std::nullopt;
    // The largest value the digits can hold: "8" gives 255 * 8 / 15 = 136 and "80" gives 255 * 128
    // / 255 = 128. Empty digits would make this zero, but parse_hex has already refused them. The
    // limit of four digits keeps the product within unsigned.
    unsigned max = (1u << (4 * digits.size())) - 1;
    return static_cast<uint8_t>(255u * *value / max);
}

// "#" components keep their high-order digits, shorter ones are padded with zero bits.
std::optional<uint8_t> legacy_component(std::string_view digits) {
    auto value = parse_hex(digits);
    if (!value) return std::nullopt;
    // The extra zero digit lets one shift serve all lengths: "f" becomes 0xf0 and stays, "abc"
    // becomes 0xabc0 and drops 8 bits to give 0xab. The caller passes one to four digits.
    unsigned v = *value << 4;
    return static_cast<uint8_t>(v >> (4 * (digits.size() - 1)));
}

void set_dynamic_colors(unsigned code, const std::vector<std::string_view>& params,
                        ColorOverrides& overrides, const EventProxy& events) {
    // "10;fg;bg" goes on with the next dynamic colour for every further value.
    for (size_t i = 1; i < params.size(); ++i, ++code) {
        // Relies on NamedColor listing the dynamic colours in the order of their codes, from
        // Foreground for 10 up to Cursor. Values beyond Cursor are dropped.
        size_t slot = static_cast<size_t>(NamedColor::Foreground) + (code - 10);
        if (slot > static_cast<size_t>(NamedColor::Cursor)) return;
        if (params[i] == "?") {
            events.send_event({TerminalCoreEvent::Kind::ColorRequest});
        } else if (auto rgb = parse_color_spec(params[i])) {
            overrides[slot] = *rgb;
        } else {
            // Stops at the first bad value, but colours set before it stay set.
            return;
        }
    }
}

void set_indexed_colors(const std::vector<std::string_view>& params, ColorOverrides& overrides,
                        const EventProxy& events) {
    // Takes index and colour in pairs. A last index without a colour is ignored, so "4;1;#fff;2"
    // changes only entry 1.
    for (size_t i = 1; i + 1 < params.size(); i += 2) {
        auto index = parse_number(params[i]);
        if (!index || *index > 255) return;
        if (params[i + 1] == "?") {
            events.send_event({TerminalCoreEvent::Kind::ColorRequest});
        } else if (auto rgb = parse_color_spec(params[i + 1])) {
            overrides[*index] = *rgb;
        } else {
            return;
        }
    }
}

void reset_indexed_colors(const std::vector<std::string_view>& params, ColorOverrides& overrides) {
    // Both "104" and "104;" reset entries 0 to 255 and leave later slots alone.
    if (params.size() == 1 || params[1].empty()) {
        for (size_t i = 0; i < 256; ++i)
            overrides[i].reset();
        return;
    }
    for (size_t i = 1; i < params.size(); ++i) {
        // Unlike the setters, a bad index is skipped and the ones after it are still reset.
        if (auto index = parse_number(params[i]); index && *index < 256) overrides[*index].reset();
    }
}

void store_clipboard(const std::vector<std::string_view>& params, const EventProxy& events) {
    if (params.size() < 3) return;
    std::string_view kinds = params[1];
    ClipboardKind kind = ClipboardKind::Clipboard;
    if (!kinds.empty()) {
        // Only the first letter counts, so "pc" means the selection. An empty field means the
        // clipboard, and an unknown letter drops the request.
        char first = kinds.front();
        if (first == 'c') {
            kind = ClipboardKind::Clipboard;
        } else if (first == 'p' || first == 'q' || first == 's' || (first >= '0' && first <= '7')) {
            kind = ClipboardKind::Selection;
        } else {
            return;
        }
    }
    std::string_view payload = params[2];
    if (payload == "?") {
        events.send_event({TerminalCoreEvent::Kind::ClipboardLoad, kind});
        return;
    }
    // Checked on the encoded size, before decoding allocates anything.
    if (payload.size() > kMaxClipboardPayload) return;
    auto text = decode_base64(payload);
    if (!text || !vfs_types::is_valid_utf8(*text)) return;
    events.send_event({TerminalCoreEvent::Kind::ClipboardStore, kind, std::move(*text)});
}

}  // namespace

std::optional<Rgb> parse_color_spec(std::string_view spec) {
    if (spec.starts_with("rgb:")) {
        std::string_view rest = spec.substr(4);
        size_t a = rest.find('/');
        // Without a first slash, b takes over npos, so the next test covers both missing slashes
        // as well as a third one.
        size_t b = a == std::string_view::npos ? a : rest.find('/', a + 1);
        if (b == std::string_view::npos || rest.find('/', b + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        auto r = scaled_component(rest.substr(0, a));
        auto g = scaled_component(rest.substr(a + 1, b - a - 1));
        auto bl = scaled_component(rest.substr(b + 1));
        if (!r || !g || !bl) return std::nullopt;
        return Rgb{*r, *g, *bl};
    }
    if (spec.starts_with("#")) {
        std::string_view digits = spec.substr(1);
        // Leaves totals of 3, 6, 9 or 12, hence one to four digits per component.
        if (digits.empty() || digits.size() % 3 != 0 || digits.size() > 12) return std::nullopt;
        size_t len = digits.size() / 3;
        auto r = legacy_component(digits.substr(0, len));
        auto g = legacy_component(digits.substr(len, len));
        auto b = legacy_component(digits.substr(2 * len, len));
        if (!r || !g || !b) return std::nullopt;
        return Rgb{*r, *g, *b};
    }
    return std::nullopt;
}

std::optional<std::string> decode_base64(std::string_view text) {
    // An empty text is a valid, empty result, not a failure.
    if (text.empty()) return std::string();
    if (text.size() % 4 != 0) return std::nullopt;
    // EVP_DecodeBlock trims white space at the ends by itself, which would upset the size count
    // below, so such characters are refused first.
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    // With at most two '=' counted as padding, one anywhere else fails: "====" still has two left
    // over.
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The decoder counts padding as zero bytes: "aGk=" yields n = 3, and taking off 1 leaves the
    // two bytes of "hi".
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

void handle_osc(std::string_view command, ColorOverrides& overrides, const EventProxy& events) {
    auto params = split_params(command);
    auto code = parse_number(params[0]);
    if (!code) return;
    switch (*code) {
        case 4:
            set_indexed_colors(params, overrides, events);
            break;
        case 10:
        case 11:
        case 12:
            set_dynamic_colors(*code, params, overrides, events);
            break;
        case 104:
            reset_indexed_colors(params, overrides);
            break;
        case 110:
        case 111:
        case 112:
            // Codes 110 to 112 clear the same slots that 10 to 12 set; further fields are ignored.
            overrides[static_cast<size_t>(NamedColor::Foreground) + (*code - 110)].reset();
            break;
        case 52:
            store_clipboard(params, events);
            break;
        default:
            break;
    }
}

}  // namespace orvane::terminal
