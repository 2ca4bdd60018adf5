#pragma once

// MimeText: an interned MIME type text. A listing repeats a handful of types over and
// over, so rows and metadata hold a pointer into one process-wide pool instead of a
// string each. Two MimeTexts are equal exactly when their texts are.
//
// Thread safety: intern may be called from any thread (the pool has its own mutex);
// interned texts live as long as the process and never change, so MimeTexts are plain
// values that may cross threads.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::core::panel {

class MimeText {
  public:
    // The absent text.
    MimeText() = default;
    // The pooled copy of text.
    static MimeText intern(std::string_view text);
    // Absent for none, else the pooled copy.
    static MimeText from(const std::optional<std::string>& text);

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return text_ != nullptr; }
    // The text; empty when absent.
    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    std::optional<std::string> to_optional() const {
        return text_ ? std::optional<std::string>(*text_) : std::nullopt;
    }

    friend bool operator==(MimeText a, MimeText b) { return a.text_ == b.text_; }

  private:
    explicit MimeText(const std::string* text) : text_(text) {}
    const std::string* text_ = nullptr;
};

}  // namespace orvane::core::panel
