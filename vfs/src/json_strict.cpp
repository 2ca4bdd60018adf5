/*
 * Reads strict JSON straight from a byte view, moving one position forward as the caller asks for
 * the type it expects next. A failing call records its text with line and column and returns
 * false; the first error stands, so callers just pass the false on. A list or object is read by
 * its begin call, then next calls until `more` comes back false, then its end call, while a stack
 * of open brackets holds the depth and whether a comma is due. The field tables at the end drive
 * those same calls to fill a record from an object by key or from an array by position.
 */
#include "orvane/vfs/json_strict.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>

#include "orvane/vfs_types/debug_quote.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::vfs::json {

namespace {

// Lists, objects, records and JSON values that are read may nest this deep, exclusive.
constexpr std::size_t kDepthLimit = 128;

// The four bytes JSON counts as white space; others, such as a form feed, end up as unexpected
// bytes.
bool is_ws(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// False for -1, the end of input, so the result of skip_ws or peek_raw can be passed in unchecked.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// The digit's value, or -1, which decode_hex turns into an invalid escape.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one code point as one to four bytes: U+20AC gives 0xE0|2, 0x80|2, 0x80|0x2C, that is E2
// 82 AC. Surrogates are not looked for here, so scan_escape must refuse or join them first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Shortest text that reads back as the same double, always with a fraction or exponent.
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Ample for either format: fixed notation is used just between 1e-5 and 1e16, so no long run
    // of zeros is written and the result's error code need not be looked at.
    char buf[400];
    const double magnitude = std::fabs(v);
    const auto format = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16)
                            ? std::chars_format::fixed
                            : std::chars_format::scientific;
    auto res = std::to_chars(buf, buf + sizeof buf, v, format);
    std::string s(buf, res.ptr);
    // 100 comes out of to_chars as "100" and becomes "100.0", so a message can't show a float as
    // if it were an integer; "1e+16" stays as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string JsonError::to_string() const {
    return fmt::format("{} at line {} column {}", text, line, column);
}

std::ostream& operator<<(std::ostream& os, const JsonError& error) {
    return os << error.to_string();
}

namespace detail {

std::string invalid_length_text(std::size_t got, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", got, expected);
}

}  // namespace detail

// A scanned number; only the member that kind names holds its value. Signed is used for negative
// integers alone, as the others fit Unsigned.
struct Reader::Number {
    enum Kind { Unsigned, Signed, Float } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    // The number as error texts name it, such as "integer `7`" or "floating point `1.0`".
    std::string unexpected() const {
        switch (kind) {
            case Unsigned:
                return fmt::format("integer `{}`", u);
            case Signed:
                return fmt::format("integer `{}`", i);
            case Float:
                break;
        }
        return fmt::format("floating point `{}`", float_text(f));
    }
};

// The bytes are viewed, not copied, so they must outlive the reader.
Reader::Reader(std::string_view bytes) : in_(bytes) {}

// ---- Positions and errors

bool Reader::error_at(std::size_t index, std::string text) {
    if (error_) return false;  // the first error stands
    // peek_err passes one past the position, which at the end of input would lie beyond the last
    // byte.
    index = std::min(index, in_.size());
    const std::string_view before = in_.substr(0, index);
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    JsonError e;
    e.text = std::move(text);
    e.line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    e.column = index - line_start;
    error_ = std::move(e);
    return false;
}

// An error about the byte at the current position counts that byte as consumed.
bool Reader::peek_err(std::string text) {
    return error_at(pos_ + 1, std::move(text));
}

// Lets the field tables report what the reader can't know, such as a missing field, under the same
// rule that the first error stands.
bool Reader::fail(std::string text) {
    return err(std::move(text));
}

// Returns the next byte without consuming it, or -1 at the end. The cast keeps a byte of 0xFF at
// 255, apart from that -1. Calling it again changes nothing, so methods do so freely.
int Reader::skip_ws() {
    while (pos_ < in_.size() && is_ws(static_cast<unsigned char>(in_[pos_])))
        ++pos_;
    return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1;
}

int Reader::peek() {
    return skip_ws();
}

// To be called after the outermost value: the reading methods stop right behind what they read and
// don't look at what follows.
bool Reader::finish() {
    if (skip_ws() != -1) return peek_err("trailing characters");
    return true;
}

// ---- Literals

bool Reader::parse_ident(std::string_view rest) {
    // The caller has consumed the word's first letter. A wrong byte is consumed before the error,
    // so that the position counts it. What follows the word is not looked at: in "nullx" the x is
    // left for the next call to refuse.
    for (char expected : rest) {
        if (pos_ >= in_.size()) return err("EOF while parsing a value");
        if (in_[pos_++] != expected) return err("expected ident");
    }
    return true;
}

// Looks at the first letter only, which is enough to tell null from other values; read_null then
// checks the rest.
bool Reader::at_null() {
    return skip_ws() == 'n';
}

bool Reader::read_null() {
    if (skip_ws() != 'n') return invalid_type("null");
    ++pos_;
    return parse_ident("ull");
}

// ---- Strings

bool Reader::decode_hex(std::uint16_t& out) {
    // The position never passes the end, so the subtraction can't wrap. With fewer than four bytes
    // left the position goes to the end, and the error is about the input stopping even if one of
    // those bytes is no hex digit.
    if (in_.size() - pos_ < 4) {
        pos_ = in_.size();
        return err("EOF while parsing a string");
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hex_value(static_cast<unsigned char>(in_[pos_++]));
        if (v < 0) return err("invalid escape");
        // Each digit shifts the earlier ones up by four bits: "20AC" goes 0x2, 0x20, 0x20A,
        // 0x20AC.
        out = static_cast<std::uint16_t>((out << 4) | v);
    }
    return true;
}

// After the backslash. With `out` null the escape is only checked: a \u escape then needs
// four hex digits and nothing more, so lone surrogates pass in skipped values.
bool Reader::scan_escape(std::string* out) {
    if (pos_ >= in_.size()) return err("EOF while parsing a string");
    const char c = in_[pos_++];
    char plain = 0;
    switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            return err("invalid escape");
    }
    if (plain != 0) {
        if (out) *out += plain;
        return true;
    }
    std::uint16_t n = 0;
    if (!decode_hex(n)) return false;
    if (!out) return true;
    if (n >= 0xDC00 && n <= 0xDFFF) return err("lone leading surrogate in hex escape");
    // Outside the surrogate range the 16-bit unit is the code point itself.
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(*out, n);
        return true;
    }
    // A leading surrogate: a trailing one must follow as \uXXXX.
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= in_.size()) return err("EOF while parsing a string");
        if (in_[pos_++] != expected) return err("unexpected end of hex escape");
    }
    std::uint16_t n2 = 0;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return err("lone leading surrogate in hex escape");
    append_utf8(*out, 0x10000 + ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)));
    return true;
}

// After the opening quote; with `out` null the string is skipped.
bool Reader::scan_string(std::string* out) {
    if (out) out->clear();
    // Start of the plain bytes not yet copied. They are appended in one piece at the next
    // backslash or closing quote, not byte by byte.
    std::size_t run = pos_;
    for (;;) {
        if (pos_ >= in_.size()) return err("EOF while parsing a string");
        const unsigned char c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"') {
            if (out) out->append(in_.substr(run, pos_ - run));
            ++pos_;
            // Checked once on the whole decoded text. A skipped string has no text, so malformed
            // UTF-8 passes in it.
            if (out && !vfs_types::is_valid_utf8(*out)) return err("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            if (out) out->append(in_.substr(run, pos_ - run));
            ++pos_;
            if (!scan_escape(out)) return false;
            // The next run starts behind the escape; otherwise its source text would be copied
            // after its decoded form.
            run = pos_;
            continue;
        }
        // Consumed before the test, so that the error's position counts the control character.
        ++pos_;
        if (c < 0x20)
            return err("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

// ---- Numbers

// At '-' or a digit. With `convert` false only the grammar is checked.
bool Reader::scan_number(Number& out, bool convert) {
    // in_[pos_] is read without a bounds check, so callers must first have seen a '-' or a digit
    // here.
    const std::size_t start = pos_;
    const bool negative = in_[pos_] == '-';
    if (negative) ++pos_;
    // Unlike peek, doesn't skip white space: a number ends at the first blank, so "1 .5" is not
    // read as 1.5.
    auto peek_raw = [this] {
        return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1;
    };

    if (pos_ >= in_.size()) return err("EOF while parsing a value");
    const int first = static_cast<unsigned char>(in_[pos_++]);
    if (!is_digit(first)) return err("invalid number");
    std::size_t int_digits = 1;
    if (first == '0') {
        // A leading zero must stand alone: "01" fails here rather than being read as 0 with a 1
        // left over.
        if (is_digit(peek_raw())) return peek_err("invalid number");
    } else {
        while (is_digit(peek_raw())) {
            ++pos_;
            ++int_digits;
        }
    }
    bool is_float = false;
    // Zeros right after the point, before any other digit: 2 for 0.0012. Together with int_digits
    // it gives the number's rough power of ten, should the conversion go out of range.
    std::size_t frac_leading_zeros = 0;
    bool frac_all_zero = true;
    if (peek_raw() == '.') {
        is_float = true;
        ++pos_;
        // A point needs a digit behind it, so "1." and "1.e5" are refused.
        if (!is_digit(peek_raw()))
            return peek_raw() == -1 ? peek_err("EOF while parsing a value")
                                    : peek_err("invalid number");
        while (is_digit(peek_raw())) {
            if (in_[pos_] != '0') frac_all_zero = false;
            if (frac_all_zero) ++frac_leading_zeros;
            ++pos_;
        }
    }
    long exponent = 0;
    if (peek_raw() == 'e' || peek_raw() == 'E') {
        is_float = true;
        ++pos_;
        bool exp_negative = false;
        if (peek_raw() == '+' || peek_raw() == '-') exp_negative = in_[pos_++] == '-';
        if (pos_ >= in_.size()) return err("EOF while parsing a value");
        if (!is_digit(static_cast<unsigned char>(in_[pos_++]))) return err("invalid number");
        exponent = in_[pos_ - 1] - '0';
        while (is_digit(peek_raw())) {
            // Stops growing once it reaches 100000, so a long exponent can't overflow it (at most
            // 999999), while its remaining digits are still consumed.
            if (exponent < 100000) exponent = exponent * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
    }
    // Skipped numbers end here with out untouched, so 1e999 passes when skipped though it fails
    // when read.
    if (!convert) return true;

    const std::string_view text = in_.substr(start, pos_ - start);
    if (!is_float) {
        std::uint64_t magnitude = 0;
        // from_chars takes no minus sign for an unsigned type, so the sign is cut off and applied
        // below.
        const std::string_view digits = text.substr(negative ? 1 : 0);
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // Digits too large for 64 bits fall through to the float conversion: 18446744073709551616
        // becomes a Float.
        if (res.ec == std::errc()) {
            constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
            if (!negative) {
                out.kind = Number::Unsigned;
                out.u = magnitude;
                return true;
            }
            if (magnitude != 0 && magnitude <= kMinMagnitude) {
                out.kind = Number::Signed;
                // 2^63 has no positive int64 form to negate, so the lowest value is named
                // directly.
                out.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
                return true;
            }
            // -0 and integers below the 64-bit range are floats.
        }
    }
    out.kind = Number::Float;
    auto res = std::from_chars(text.data(), text.data() + text.size(), out.f);
    if (res.ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the decimal magnitude.
        const long magnitude = first == '0' ? exponent - static_cast<long>(frac_leading_zeros)
                                            : exponent + static_cast<long>(int_digits);
        // The sum is about the number of digits before the point. 1e400 gives 400 + 1 = 401, an
        // overflow and an error; 0.001e-400 gives -400 - 2 = -402, an underflow that becomes zero
        // with its sign kept.
        if (magnitude > 0) return err("number out of range");
        out.f = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || std::isinf(out.f)) {
        return err("number out of range");
    }
    return true;
}

// ---- Type errors

bool Reader::number_invalid_type(const Number& n, std::string_view expected) {
    // For callers that have already consumed the number; invalid_type would look for the value
    // behind it.
    return err(fmt::format("invalid type: {}, expected {}", n.unexpected(), expected));
}

// Reports that the next value has the wrong type, and returns false on every path. Scalars are
// read in full so the text can name them, as in "invalid type: integer `7`, expected a boolean"; a
// malformed one therefore gives its own syntax error instead. Lists and objects are named by their
// bracket and not entered.
bool Reader::invalid_type(std::string_view expected) {
    const int c = skip_ws();
    std::string found;
    switch (c) {
        case -1:
            return peek_err("EOF while parsing a value");
        case 'n':
            ++pos_;
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            ++pos_;
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            ++pos_;
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '"': {
            ++pos_;
            std::string s;
            if (!scan_string(&s)) return false;
            found = "string " + vfs_types::quote_debug(s);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!scan_number(n, true)) return false;
                return number_invalid_type(n, expected);
            }
            return peek_err("expected value");
    }
    return err(fmt::format("invalid type: {}, expected {}", found, expected));
}

// ---- Scalars

bool Reader::read_bool(bool& out) {
    const int c = skip_ws();
    if (c == 't' || c == 'f') {
        ++pos_;
        // Set before the rest of the word is checked, so out means something only when the call
        // returns true.
        out = c == 't';
        return parse_ident(out ? "rue" : "alse");
    }
    return invalid_type("a boolean");
}

bool Reader::read_string(std::string& out) {
    if (skip_ws() != '"') return invalid_type("a string");
    ++pos_;
    return scan_string(&out);
}

// Reads an integer from 0 to max, writing out on success only. With max 255, 256 and -1 are an
// invalid value, while 1.0, -0 and integers beyond 64 bits are an invalid type, since scan_number
// makes floats of them.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    const int c = skip_ws();
    if (c != '-' && !is_digit(c)) return invalid_type(expected);
    Number n;
    if (!scan_number(n, true)) return false;
    switch (n.kind) {
        case Number::Unsigned:
            if (n.u <= max) {
                out = n.u;
                return true;
            }
            [[fallthrough]];
        case Number::Signed:
            return err(fmt::format("invalid value: {}, expected {}", n.unexpected(), expected));
        case Number::Float:
            break;
    }
    return number_invalid_type(n, expected);
}

// Needs min at or below zero and max at or above it: a non-negative number is compared with max
// alone, and the cast there would turn a negative max into a huge bound.
bool Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                         std::string_view expected) {
    const int c = skip_ws();
    if (c != '-' && !is_digit(c)) return invalid_type(expected);
    Number n;
    if (!scan_number(n, true)) return false;
    switch (n.kind) {
        case Number::Unsigned:
            if (n.u <= static_cast<std::uint64_t>(max)) {
                out = static_cast<std::int64_t>(n.u);
                return true;
            }
            break;
        case Number::Signed:
            if (n.i >= min && n.i <= max) {
                out = n.i;
                return true;
            }
            break;
        case Number::Float:
            return number_invalid_type(n, expected);
    }
    return err(fmt::format("invalid value: {}, expected {}", n.unexpected(), expected));
}

// Takes integers too. Beyond 2^53 they are rounded to the nearest double, so 9007199254740993
// becomes 9007199254740992.
bool Reader::read_float(double& out, std::string_view expected) {
    const int c = skip_ws();
    if (c != '-' && !is_digit(c)) return invalid_type(expected);
    Number n;
    if (!scan_number(n, true)) return false;
    switch (n.kind) {
        case Number::Unsigned:
            out = static_cast<double>(n.u);
            break;
        case Number::Signed:
            out = static_cast<double>(n.i);
            break;
        case Number::Float:
            out = n.f;
            break;
    }
    return true;
}

bool Reader::read_float32(float& out) {
    double v = 0;
    if (!read_float(v, "f32")) return false;
    // Halfway between the largest float and 2^128: from here on the nearest float is
    // infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    // Tested on the double, before the narrowing: 3.4028235e38 still rounds to the largest float
    // and passes, 3.5e38 is refused.
    if (std::fabs(v) >= kOverflow)
        return err(fmt::format("invalid value: floating point `{}`, expected f32", float_text(v)));
    out = static_cast<float>(v);
    return true;
}

// ---- Containers

bool Reader::open(char bracket, std::string_view expected) {
    const int c = skip_ws();
    if (c != bracket) return invalid_type(expected);
    // At most 127 lists and objects may be open at once. This also bounds the recursion of
    // read_any, which enters each of them through here.
    if (open_.size() + 1 >= kDepthLimit) return peek_err("recursion limit exceeded");
    ++pos_;
    // The true marks that nothing has been read inside yet, so next_member asks for no comma.
    open_.push_back(Open{bracket, true});
    return true;
}

bool Reader::begin_list(std::string_view expected) {
    return open('[', expected);
}

// Before the next element or member of the innermost open list or object: consumes the
// comma after the previous one and tells whether another follows.
bool Reader::next_member(bool& more) {
    const bool list = open_.back().bracket == '[';
    const char close = list ? ']' : '}';
    const char* eof = list ? "EOF while parsing a list" : "EOF while parsing an object";
    int c = skip_ws();
    more = false;
    // The closing bracket stays in place for end_list or end_object, which consumes it and closes
    // the level.
    if (c == close) return true;
    // In "[1, 2]" the first call finds the 1 with no comma due, the second consumes the comma and
    // finds the 2, the third finds the bracket. In "[,1]" the first call reports an element, and
    // reading that value then fails on the comma.
    if (!open_.back().first) {
        if (c == -1) return peek_err(eof);
        if (c != ',') return peek_err(list ? "expected `,` or `]`" : "expected `,` or `}`");
        ++pos_;
        c = skip_ws();
    } else if (c == -1) {
        return peek_err(eof);
    }
    open_.back().first = false;
    // A closing bracket without a comma returned above, so one met here follows a comma.
    if (c == close) return peek_err("trailing comma");
    if (c == -1) return peek_err("EOF while parsing a value");
    more = true;
    return true;
}

bool Reader::next_element(bool& more) {
    return next_member(more);
}

bool Reader::end_list() {
    const int c = skip_ws();
    if (c == ']') {
        ++pos_;
        close();
        return true;
    }
    if (c == -1) return peek_err("EOF while parsing a list");
    // A caller may stop before the list does, as read_array does once its fields are used up.
    // Looking past the comma tells "[1,]" from a list with an element too many.
    if (c == ',') {
        ++pos_;
        if (skip_ws() == ']') return peek_err("trailing comma");
    }
    return peek_err("trailing characters");
}

bool Reader::begin_object(std::string_view expected) {
    return open('{', expected);
}

// Leaves the position right behind the key. The caller must call expect_colon before it reads the
// value, and can refuse the key before that.
bool Reader::next_key(std::string& key, bool& more) {
    if (!next_member(more)) return false;
    if (!more) return true;
    if (skip_ws() != '"') return peek_err("key must be a string");
    ++pos_;
    return scan_string(&key);
}

bool Reader::expect_colon() {
    const int c = skip_ws();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c == -1) return peek_err("EOF while parsing an object");
    return peek_err("expected `:`");
}

bool Reader::end_object() {
    const int c = skip_ws();
    if (c == '}') {
        ++pos_;
        close();
        return true;
    }
    if (c == -1) return peek_err("EOF while parsing an object");
    if (c == ',') return peek_err("trailing comma");
    return peek_err("trailing characters");
}

// ---- Enumerations

bool Reader::read_variant(const std::vector<std::string>& names, std::string_view expected,
                          std::size_t& index) {
    // Sets index to the name's place in names, or fails with a text that lists the names accepted.
    auto lookup = [&](const std::string& name) {
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) {
            index = static_cast<std::size_t>(it - names.begin());
            return true;
        }
        std::string list;
        for (const auto& n : names)
            list += (list.empty() ? "`" : ", `") + n + "`";
        return err(fmt::format("unknown variant `{}`, expected one of {}", name, list));
    };

    const int c = skip_ws();
    std::string name;
    if (c == '"') {
        ++pos_;
        return scan_string(&name) && lookup(name);
    }
    if (c != '{') return invalid_type(expected);
    // {"name": null}
    if (open_.size() + 1 >= kDepthLimit) return peek_err("recursion limit exceeded");
    // This brace counts towards the depth limit but is not put on the open stack, so its end is
    // matched by hand below.
    ++pos_;
    if (skip_ws() != '"') return invalid_type("variant identifier");
    ++pos_;
    // The name is looked up before the colon is asked for, so an unknown name is reported ahead of
    // a fault in what follows it.
    if (!scan_string(&name) || !lookup(name) || !expect_colon()) return false;
    if (!at_null()) return invalid_type("unit");
    if (!read_null()) return false;
    // Just one member is allowed, so a comma here is an error as well.
    const int end = skip_ws();
    if (end == '}') {
        ++pos_;
        return true;
    }
    if (end == -1) return err("EOF while parsing an object");
    return err("expected value");
}

// ---- Whole values

bool Reader::read_any(nlohmann::ordered_json& out) {
    const int c = skip_ws();
    switch (c) {
        case -1:
            return peek_err("EOF while parsing a value");
        case 'n':
            out = nullptr;
            return read_null();
        case 't':
        case 'f': {
            bool b = false;
            if (!read_bool(b)) return false;
            out = b;
            return true;
        }
        case '"': {
            std::string s;
            if (!read_string(s)) return false;
            out = std::move(s);
            return true;
        }
        case '[': {
            if (!begin_list("any valid JSON value")) return false;
            // Set before the elements: a default-made JSON value is null, and an empty list would
            // otherwise stay null.
            out = nlohmann::ordered_json::array();
            for (bool more = false;;) {
                if (!next_element(more)) return false;
                if (!more) break;
                nlohmann::ordered_json element;
                if (!read_any(element)) return false;
                out.push_back(std::move(element));
            }
            return end_list();
        }
        case '{': {
            if (!begin_object("any valid JSON value")) return false;
            out = nlohmann::ordered_json::object();
            std::string key;
            for (bool more = false;;) {
                if (!next_key(key, more)) return false;
                if (!more) break;
                if (!expect_colon()) return false;
                nlohmann::ordered_json value;
                if (!read_any(value)) return false;
                out[key] = std::move(value);  // keeps the first position, takes the later value
            }
            return end_object();
        }
        default:
            break;
    }
    // scan_number relies on this check, as it takes its first byte unseen.
    if (c != '-' && !is_digit(c)) return peek_err("expected value");
    Number n;
    if (!scan_number(n, true)) return false;
    switch (n.kind) {
        case Number::Unsigned:
            out = n.u;
            break;
        case Number::Signed:
            out = n.i;
            break;
        case Number::Float:
            out = n.f;
            break;
    }
    return true;
}

// Iterative, so a skipped value may nest to any depth.
bool Reader::skip_value() {
    // One byte per open bracket in place of a call per level. The reader's own stack and its depth
    // limit are not involved.
    std::string stack;  // the open brackets of the skipped value
    // Consumes a key and its colon, leaving the position at the value. A closing brace here can
    // only follow a comma, since the caller has seen a quote when the key is an object's first.
    auto skip_key = [&] {
        const int c = skip_ws();
        if (c == -1) return peek_err("EOF while parsing a value");
        if (c == '}') return peek_err("trailing comma");
        if (c != '"') return peek_err("key must be a string");
        ++pos_;
        return scan_string(nullptr) && expect_colon();
    };
    // Each round reads one value or enters a container. For {"a":[1]} the brace is stacked and the
    // key skipped, the bracket is stacked, the 1 is read, then both are popped and the empty stack
    // ends the call.
    for (;;) {
        // A value.
        const int c = skip_ws();
        switch (c) {
            case -1:
                return peek_err("EOF while parsing a value");
            case 'n':
            case 't':
            case 'f':
                ++pos_;
                if (!parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse")) return false;
                break;
            case '"':
                ++pos_;
                if (!scan_string(nullptr)) return false;
                break;
            case '[':
            case '{': {
                ++pos_;
                const int next = skip_ws();
                if (next == -1)
                    return peek_err(c == '[' ? "EOF while parsing a list"
                                             : "EOF while parsing an object");
                // An empty container is a finished value and is never stacked; the break leads to
                // the loop that handles what comes after a value.
                if (next == (c == '[' ? ']' : '}')) {
                    ++pos_;
                    break;
                }
                stack += static_cast<char>(c);
                if (c == '{') {
                    if (next != '"') return peek_err("key must be a string");
                    if (!skip_key()) return false;
                }
                // Goes round the outer loop for the first value inside; the loop below must run
                // only after a finished value.
                continue;
            }
            default:
                if (c != '-' && !is_digit(c)) return peek_err("expected value");
                Number n;
                if (!scan_number(n, false)) return false;
                break;
        }
        // After a value: close what ends here, then go on after a comma.
        for (;;) {
            // Tested before any white space is skipped, so nothing behind the skipped value is
            // touched.
            if (stack.empty()) return true;
            const bool list = stack.back() == '[';
            const int after = skip_ws();
            if (after == (list ? ']' : '}')) {
                ++pos_;
                stack.pop_back();
                // The container just closed is itself a finished value of the one around it, so
                // the same checks run again one level up.
                continue;
            }
            if (after == -1)
                return peek_err(list ? "EOF while parsing a list" : "EOF while parsing an object");
            if (after != ',') return peek_err(list ? "expected `,` or `]`" : "expected `,` or `}`");
            ++pos_;
            if (list) {
                const int next = skip_ws();
                if (next == ']') return peek_err("trailing comma");
            } else if (!skip_key()) {
                return false;
            }
            // Leaves just the inner loop; the outer one reads the value that must follow the
            // comma.
            break;
        }
    }
}

// ---- Field tables

namespace detail {

// The order of these calls matters: read_array matches elements to fields by it, and the first
// missing field in that order is the one reported.
void RecordTable::add(std::string key, FieldRule rule, ReadField read) {
    fields_.push_back(Field{std::move(key), rule, std::move(read)});
}

std::string RecordTable::expecting() const {
    return "struct " + name_;
}

// Takes either form of a record. The pointer carries no type, so record must be of the type the
// table's field readers were made for.
bool RecordTable::read(Reader& r, void* record) const {
    const int c = r.peek();
    if (c == '{') return read_object(r, record);
    if (c == '[') return read_array(r, record);
    return r.invalid_type(expecting());
}

bool RecordTable::read_field(Reader& r, const Field& field, void* record) const {
    // A null for an optional field is consumed without calling its reader, so the record keeps the
    // value it had. Under other rules the field's reader meets the null itself.
    if (field.rule == FieldRule::Optional && r.at_null()) return r.read_null();
    return field.read(r, record);
}

bool RecordTable::read_object(Reader& r, void* record) const {
    if (!r.begin_object(expecting())) return false;
    std::vector<bool> seen(fields_.size(), false);
    std::string key;
    for (bool more = false;;) {
        if (!r.next_key(key, more)) return false;
        if (!more) break;
        auto it = std::find_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return f.key == key; });
        if (it == fields_.end()) {
            // Unknown keys are not an error; their values are passed over with the looser checks
            // of skip_value and may nest beyond the depth limit.
            if (!r.expect_colon() || !r.skip_value()) return false;
            continue;
        }
        const auto index = static_cast<std::size_t>(it - fields_.begin());
        if (seen[index]) {
            // Called for its effect alone: it skips the white space behind the key before the
            // error is made.
            r.peek();
            return r.fail(fmt::format("duplicate field `{}`", key));
        }
        seen[index] = true;
        if (!r.expect_colon() || !read_field(r, *it, record)) return false;
    }
    if (!r.end_object()) return false;
    // Done after the closing brace, so a syntax error in the object is reported ahead of a missing
    // field.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!seen[i] && fields_[i].rule == FieldRule::Required)
            return r.fail(fmt::format("missing field `{}`", fields_[i].key));
    }
    return true;
}

bool RecordTable::read_array(Reader& r, void* record) const {
    const std::string expected = expecting();
    if (!r.begin_list(expected)) return false;
    // Unless a smaller count is set, an array must give every field; a larger one is cut to the
    // number of fields.
    const std::size_t min = std::min(min_elements_.value_or(fields_.size()), fields_.size());
    std::size_t count = 0;
    for (; count < fields_.size(); ++count) {
        bool more = false;
        if (!r.next_element(more)) return false;
        if (!more) break;
        if (!read_field(r, fields_[count], record)) return false;
    }
    // Also catches surplus elements: the loop stops when the fields run out, and the comma found
    // here then fails.
    if (!r.end_list()) return false;
    // With three fields, no smaller minimum and "[1]", the text is "invalid length 1, expected ",
    // the record's name, then " with 3 elements".
    if (count < min) {
        return r.fail(
            invalid_length_text(count, fmt::format("{} with {} element{}", expected, fields_.size(),
                                                   fields_.size() == 1 ? "" : "s")));
    }
    // Has something to check only when the minimum is below the number of fields: the ones left
    // out at the end must not be required.
    for (std::size_t i = count; i < fields_.size(); ++i) {
        if (fields_[i].rule == FieldRule::Required)
            return r.fail(fmt::format("missing field `{}`", fields_[i].key));
    }
    return true;
}

}  // namespace detail

}  // namespace orvane::vfs::json
