#pragma once

// The strict JSON reader of the manifest and the profile documents.
//
// `Reader` is a pull reader over one byte buffer: a decoder asks for the value it expects
// and the reader either gives it or fails with the first error and its position. On top
// of it, `Record<R>` (a field table) and `Enum<E>` (a name table) read records and
// enumerations, and `read_value` reads any value type built from bool, texts, integers,
// floats, lists, fixed arrays, optionals, maps with text keys, JSON values, records and
// enumerations.
//
// Reading rules, the same everywhere:
// - exactly one JSON text; only space, tab, line feed and carriage return around it;
// - no comments, no trailing commas, no byte-order mark; keys must be strings;
// - a record takes an object (declared keys once each, undeclared keys skipped but still
//   checked for well-formedness) or an array of its values in field order;
// - null is read as absent only where a field or value is optional;
// - lists, maps, records and JSON values nest at most 127 levels; values of skipped keys
//   are not counted;
// - texts that are read must be valid UTF-8 without lone surrogates; texts inside skipped
//   values are only checked for escapes and control characters.
//
// Every error message ends with " at line L column C": the line counts from 1 and the
// column is the number of bytes consumed on that line (for an error found by looking at
// a byte, that byte counts as consumed).
//
// A reader is used by one thread; the tables are immutable once built and may be shared.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::vfs::json {

// The first error of a read: its text and where it was found.
struct JsonError {
    std::string text;
    std::size_t line = 1;
    std::size_t column = 0;

    // "<text> at line <L> column <C>".
    std::string to_string() const;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

std::ostream& operator<<(std::ostream& os, const JsonError& error);

class Reader {
  public:
    explicit Reader(std::string_view bytes);

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // ---- Scalars. Each skips white space first; a value of another kind is an
    // "invalid type" error naming `expected` where the call takes it.
    bool read_bool(bool& out);
    bool read_string(std::string& out);
    // A JSON integer from 0 to `max`; a sign, fraction or exponent is an error.
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    // A JSON integer from `min` to `max`; a fraction or exponent is an error.
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                     std::string_view expected);
    // Any JSON number.
    bool read_float(double& out, std::string_view expected);
    // A JSON number rounded to the nearest 32-bit float; one that rounds past the largest
    // float is an "invalid value" error, never infinity.
    bool read_float32(float& out);
    // Any JSON value; object members keep their first position and a repeated key keeps
    // its later value.
    bool read_any(nlohmann::ordered_json& out);
    // Any well-formed JSON value, thrown away.
    bool skip_value();

    // ---- null
    // Whether the next value starts like null (white space skipped, nothing consumed).
    bool at_null();
    // Consumes null; "expected ident" when the letters are not exactly null.
    bool read_null();

    // ---- Lists: begin_list consumes "[" (an "invalid type" error naming `expected`
    // otherwise); next_element says whether one more element follows and consumes the
    // comma before it; end_list consumes "]" and fails with "trailing characters" when
    // elements remain.
    bool begin_list(std::string_view expected);
    bool next_element(bool& more);
    bool end_list();

    // ---- Objects: begin_object consumes "{"; next_key reads the next key, or says that
    // the object ends; expect_colon consumes the ":" before the member's value; end_object
    // consumes "}".
    bool begin_object(std::string_view expected);
    bool next_key(std::string& key, bool& more);
    bool expect_colon();
    bool end_object();

    // ---- Enumerations: a name as a string, or an object {"name": null}. Gives the index
    // of the name in `names`; another name is "unknown variant `v`, expected one of ...".
    bool read_variant(const std::vector<std::string>& names, std::string_view expected,
                      std::size_t& index);

    // ---- Building blocks for decoders.
    // The next byte after white space, or -1 at the end of the input.
    int peek();
    // Fails with an "invalid type" error for the next value (or the syntax error found
    // while reading it); always false.
    bool invalid_type(std::string_view expected);
    // Fails with `text` at the current position; always false.
    bool fail(std::string text);
    // Only white space may follow the value: "trailing characters" otherwise.
    bool finish();

    bool failed() const { return error_.has_value(); }
    // The first error; only after a call returned false.
    const JsonError& error() const { return *error_; }

  private:
    struct Number;

    int skip_ws();
    bool error_at(std::size_t index, std::string text);
    bool err(std::string text) { return error_at(pos_, std::move(text)); }
    bool peek_err(std::string text);
    bool parse_ident(std::string_view rest);
    bool scan_string(std::string* out);
    bool scan_escape(std::string* out);
    bool decode_hex(std::uint16_t& out);
    bool scan_number(Number& out, bool convert);
    bool number_invalid_type(const Number& n, std::string_view expected);
    bool open(char bracket, std::string_view expected);
    bool next_member(bool& more);
    void close() { open_.pop_back(); }

    std::string_view in_;
    std::size_t pos_ = 0;
    // The open lists and objects that are read, innermost last.
    struct Open {
        char bracket;
        bool first;  // no element read yet
    };
    std::vector<Open> open_;
    std::optional<JsonError> error_;
};

// ---- Field tables

// How a field treats an absent key and null.
enum class FieldRule {
    Required,  // must be there; null is a type error (unless the field itself is optional)
    Optional,  // absent or null leave the field as initialised
    Default,   // absent leaves the field as initialised; null is read as a value
};

namespace detail {

class RecordTable {
  public:
    using ReadField = std::function<bool(Reader&, void*)>;

    RecordTable(std::string name) : name_(std::move(name)) {}
    bool read(Reader& r, void* record) const;

  protected:
    void add(std::string key, FieldRule rule, ReadField read);

    std::string name_;
    std::optional<std::size_t> min_elements_;

  private:
    struct Field {
        std::string key;
        FieldRule rule;
        ReadField read;
    };
    bool read_field(Reader& r, const Field& field, void* record) const;
    bool read_object(Reader& r, void* record) const;
    bool read_array(Reader& r, void* record) const;
    std::string expecting() const;

    std::vector<Field> fields_;
};

}  // namespace detail

template <class T>
bool read_value(Reader& r, T& out);

// A record's fields in key order. Fields not given keep the value the record was
// initialised with, so defaults are the members' initialisers.
//
//   const json::Record<Pair>& pair_table() {
//       static const auto table = json::Record<Pair>("Pair")
//           .required("key", &Pair::key).optional("note", &Pair::note);
//       return table;
//   }
//   bool json_read(json::Reader& r, Pair& out) { return pair_table().read(r, out); }
template <class R>
class Record : public detail::RecordTable {
  public:
    // `name` appears in messages as "struct <name>".
    explicit Record(std::string name) : RecordTable(std::move(name)) {}

    template <class F>
    Record& required(std::string key, F R::*member) {
        return field(std::move(key), FieldRule::Required, member);
    }
    template <class F>
    Record& optional(std::string key, F R::*member) {
        return field(std::move(key), FieldRule::Optional, member);
    }
    template <class F>
    Record& defaulted(std::string key, F R::*member) {
        return field(std::move(key), FieldRule::Default, member);
    }
    // In the array form, the fewest values the array may hold; fields after them read as
    // absent keys. Without it every field must be given.
    Record& min_elements(std::size_t count) {
        min_elements_ = count;
        return *this;
    }

    bool read(Reader& r, R& out) const { return RecordTable::read(r, &out); }

  private:
    template <class F>
    Record& field(std::string key, FieldRule rule, F R::*member) {
        add(std::move(key), rule, [member](Reader& r, void* record) {
            return read_value(r, static_cast<R*>(record)->*member);
        });
        return *this;
    }
};

// An enumeration's names in order.
template <class E>
class Enum {
  public:
    // `name` appears in messages as "enum <name>".
    Enum(std::string name, std::vector<std::pair<std::string, E>> values)
        : expected_("enum " + std::move(name)) {
        for (auto& [text, value] : values) {
            names_.push_back(std::move(text));
            values_.push_back(value);
        }
    }

    bool read(Reader& r, E& out) const {
        std::size_t index = 0;
        if (!r.read_variant(names_, expected_, index)) return false;
        out = values_[index];
        return true;
    }

  private:
    std::string expected_;
    std::vector<std::string> names_;
    std::vector<E> values_;
};

// ---- Generic values

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class V, class C, class A>
struct is_text_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_text_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

// "u32", "i64", ... as integer types are named in messages.
template <class T>
std::string integer_name() {
    return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

std::string invalid_length_text(std::size_t got, std::string_view expected);

}  // namespace detail

// Reads one value of type T. Records and enumerations are read by a function
// `bool json_read(Reader&, T&)` found beside T.
template <class T>
bool read_value(Reader& r, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        return r.read_bool(out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return r.read_string(out);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        std::uint64_t v = 0;
        if (!r.read_unsigned(v, std::numeric_limits<T>::max(), detail::integer_name<T>()))
            return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        std::int64_t v = 0;
        if (!r.read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                           detail::integer_name<T>()))
            return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_same_v<T, float>) {
        return r.read_float32(out);
    } else if constexpr (std::is_same_v<T, double>) {
        return r.read_float(out, "f64");
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return r.read_any(out);
    } else if constexpr (detail::is_optional<T>::value) {
        if (r.at_null()) {
            out.reset();
            return r.read_null();
        }
        return read_value(r, out.emplace());
    } else if constexpr (detail::is_vector<T>::value) {
        if (!r.begin_list("a sequence")) return false;
        out.clear();
        for (bool more = false;;) {
            if (!r.next_element(more)) return false;
            if (!more) break;
            if (!read_value(r, out.emplace_back())) return false;
        }
        return r.end_list();
    } else if constexpr (detail::is_std_array<T>::value) {
        const std::string expected = "an array of length " + std::to_string(out.size());
        if (!r.begin_list(expected)) return false;
        for (std::size_t i = 0; i < out.size(); ++i) {
            bool more = false;
            if (!r.next_element(more)) return false;
            if (!more) {
                if (!r.end_list()) return false;
                return r.fail(detail::invalid_length_text(i, expected));
            }
            if (!read_value(r, out[i])) return false;
        }
        return r.end_list();
    } else if constexpr (detail::is_text_map<T>::value) {
        if (!r.begin_object("a map")) return false;
        out.clear();
        std::string key;
        for (bool more = false;;) {
            if (!r.next_key(key, more)) return false;
            if (!more) break;
            if (!r.expect_colon()) return false;
            typename T::mapped_type value{};
            if (!read_value(r, value)) return false;
            out.insert_or_assign(key, std::move(value));  // the later member wins
        }
        return r.end_object();
    } else {
        return json_read(r, out);
    }
}

// Reads a whole document as one T (value-initialised first).
template <class T>
std::expected<T, JsonError> read_document(std::string_view bytes) {
    Reader r(bytes);
    T out{};
    if (!read_value(r, out) || !r.finish()) return std::unexpected(r.error());
    return out;
}

}  // namespace orvane::vfs::json
