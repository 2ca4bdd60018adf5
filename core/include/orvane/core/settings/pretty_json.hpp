#pragma once

// The JSON text of the profile files: two spaces of indentation per level, every member
// and array element on its own line, `"key": value`, `{}` and `[]` when empty, strings
// with the escapes of append_json_string, and no line break after the last bracket.
//
// Floating-point numbers are written in the shortest decimal form that reads back as the
// same value (32-bit or 64-bit), with ".0" after a whole number; magnitudes from 1e-5 up
// to 1e13 (32-bit) or 1e16 (64-bit) are written in plain decimal, all others in exponent
// form without "+" (1e20, 1.5e-7). A value that is not finite is written as null.
//
// JSON text cannot carry bytes that are not UTF-8, so the writer notes the first key or
// string that is not, with where it stands; finish() then refuses the whole text.
//
// A writer is used by one thread.

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core {

class PrettyJsonWriter {
  public:
    // ---- Containers. Inside an object, every value is preceded by key().
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    // ---- Values
    void null_value();
    void bool_value(bool value);
    void string_value(std::string_view text);
    void unsigned_value(std::uint64_t value);
    void signed_value(std::int64_t value);
    void float32_value(float value);
    void float64_value(double value);
    // Objects in their member order; integers exactly, other numbers as 64-bit floats.
    void json_value(const nlohmann::ordered_json& value);

    // The text written so far, texts that are not UTF-8 included as they are.
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

    // The text, or, when a key or string was not valid UTF-8, an InvalidData error naming
    // the first of them by its place ("`left.tabs[0].cwd` is not valid UTF-8").
    std::expected<std::string, vfs_types::IoError> finish();

  private:
    struct Frame {
        bool array = false;
        std::size_t count = 0;  // members or elements written so far
        std::string key;        // in an object, the key of the latest member
    };

    void start_line();
    void before_value();
    void open(char bracket, bool array);
    void close(char bracket);
    // The place of the value being written, as `a.b[2].c`; of the innermost container
    // when `container` is set.
    std::string place(bool container) const;
    void check_text(std::string_view text, bool is_key);

    std::string out_;
    std::vector<Frame> frames_;
    bool after_key_ = false;
    std::optional<vfs_types::IoError> error_;
};

// The shortest texts of the writer's number forms; "inf" style texts are not produced, so
// the caller must pass finite values.
std::string float32_text(float value);
std::string float64_text(double value);

}  // namespace orvane::core
