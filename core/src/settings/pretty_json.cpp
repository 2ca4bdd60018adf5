/*
 * Builds indented JSON text in one string and formats floating-point numbers in their shortest
 * exact form. Every value first goes through before_value, which places commas and line breaks
 * from the element counts in frames_. The same frames hold the current keys, from which place()
 * names the spot of a text that is not UTF-8. The first such error is remembered while writing
 * goes on, and finish() returns it instead of the text. Calls must nest: a key before each object
 * member, and an end for each begin.
 */
#include "orvane/core/settings/pretty_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/vfs/json_write.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

namespace {

// Lays out the shortest round-trip digits of a finite value. `max_plain` is the decimal
// exponent from which exponent form is used: 13 for 32-bit, 16 for 64-bit floats.
template <class F>
std::string shortest_text(F value, int max_plain) {
    // -0.0 compares equal to 0, so only signbit can tell that the sign is needed.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    // "-d.ddde+XX": split into sign, digits and exponent.
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t j = i; j < e_pos; ++j)
        if (sci[j] != '.') digits += sci[j];
    const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= |value| < 10^kk
    // Number of zeros to add after the digits; negative when some digits belong after the point.
    // 1234.5 has digits "12345" and kk = 4, so k = -1.
    const int k = kk - length;

    // Whole numbers: 1500 has digits "15", kk = 4 and k = 2, giving "1500.0".
    if (k >= 0 && kk <= max_plain) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_plain) {
        // Here k is negative, so kk is less than the digit count and the fraction is never empty:
        // 1234.5 splits after four digits.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.0025 has digits "25" and kk = -2, so two zeros follow the point. The smallest case is
        // kk = -4, as in "0.00001"; 1e-6 already takes the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit stands before the point, and the exponent has neither plus sign nor padding: a
        // 64-bit 1e16 has kk = 17 and gives "1e16".
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

std::string float32_text(float value) {
    return shortest_text(value, 13);
}

std::string float64_text(double value) {
    return shortest_text(value, 16);
}

void PrettyJsonWriter::start_line() {
    out_ += '\n';
    out_.append(frames_.size() * 2, ' ');
}

void PrettyJsonWriter::before_value() {
    // The key has already placed the comma and the line break, so its value follows on the same
    // line.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (frames_.empty()) return;
    if (frames_.back().count != 0) out_ += ',';
    ++frames_.back().count;
    start_line();
}

void PrettyJsonWriter::open(char bracket, bool array) {
    before_value();
    out_ += bracket;
    // Pushed after before_value, so that the container counts as an element of its parent and not
    // of itself.
    frames_.push_back(Frame{array, 0, {}});
}

void PrettyJsonWriter::close(char bracket) {
    // An empty container closes on the same line, as "{}" or "[]". Otherwise the frame is popped
    // before start_line, which lines the bracket up with the line that opened it.
    const bool was_empty = frames_.back().count == 0;
    frames_.pop_back();
    if (!was_empty) start_line();
    out_ += bracket;
}

void PrettyJsonWriter::begin_object() {
    open('{', false);
}
void PrettyJsonWriter::end_object() {
    close('}');
}
void PrettyJsonWriter::begin_array() {
    open('[', true);
}
void PrettyJsonWriter::end_array() {
    close(']');
}

std::string PrettyJsonWriter::place(bool container) const {
    std::string out;
    // For a bad key the innermost object is named without its key: "keymap[0]" for the key, but
    // "keymap[0].context" for a value under it.
    const std::size_t depth = container ? frames_.size() - 1 : frames_.size();
    for (std::size_t i = 0; i < depth; ++i) {
        const Frame& frame = frames_[i];
        if (frame.array) {
            out += '[';
            // before_value has already counted the current element, so its index is one less.
            out += std::to_string(frame.count - 1);
            out += ']';
        } else {
            if (!out.empty()) out += '.';
            out += frame.key;
        }
    }
    return out;
}

void PrettyJsonWriter::check_text(std::string_view text, bool is_key) {
    if (error_ || vfs_types::is_valid_utf8(text)) return;
    const std::string where = place(is_key);
    if (!is_key)
        error_ = not_utf8_error(where.empty() ? std::string("the value") : "`" + where + "`");
    else
        error_ = not_utf8_error(where.empty() ? std::string("a key of the top-level object")
                                              : "a key of `" + where + "`");
}

void PrettyJsonWriter::key(std::string_view name) {
    before_value();
    check_text(name, true);
    // Needs an open object, since back() on an empty list is undefined. The name is kept for
    // place().
    frames_.back().key = name;
    vfs::json::append_json_string(out_, name);
    out_ += ": ";
    after_key_ = true;
}

std::expected<std::string, vfs_types::IoError> PrettyJsonWriter::finish() {
    if (error_) return std::unexpected(*error_);
    return take();
}

void PrettyJsonWriter::null_value() {
    before_value();
    out_ += "null";
}

void PrettyJsonWriter::bool_value(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void PrettyJsonWriter::string_value(std::string_view text) {
    before_value();
    // Must follow before_value, or place() would give the wrong array index.
    check_text(text, false);
    vfs::json::append_json_string(out_, text);
}

void PrettyJsonWriter::unsigned_value(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void PrettyJsonWriter::signed_value(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void PrettyJsonWriter::float32_value(float value) {
    // JSON has no infinity or NaN. The test comes before before_value because null_value calls
    // that itself, and a second call would add a stray element.
    if (!std::isfinite(value)) return null_value();
    before_value();
    out_ += float32_text(value);
}

void PrettyJsonWriter::float64_value(double value) {
    if (!std::isfinite(value)) return null_value();
    before_value();
    out_ += float64_text(value);
}

void PrettyJsonWriter::json_value(const nlohmann::ordered_json& value) {
    using T = nlohmann::ordered_json::value_t;
    // Nested containers recurse through the same public calls, so layout and UTF-8 checks apply at
    // each depth. Binary and discarded values have no JSON form here and end up as null.
    switch (value.type()) {
        case T::boolean:
            return bool_value(value.get<bool>());
        case T::number_integer:
            return signed_value(value.get<std::int64_t>());
        case T::number_unsigned:
            return unsigned_value(value.get<std::uint64_t>());
        case T::number_float:
            return float64_value(value.get<double>());
        case T::string:
            return string_value(value.get_ref<const std::string&>());
        case T::array:
            begin_array();
            for (const auto& element : value)
                json_value(element);
            return end_array();
        case T::object:
            begin_object();
            for (const auto& [name, member] : value.items()) {
                key(name);
                json_value(member);
            }
            return end_object();
        case T::null:
        case T::binary:
        case T::discarded:
            break;
    }
    null_value();
}

}  // namespace orvane::core
