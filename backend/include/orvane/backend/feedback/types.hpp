#pragma once

// One piece of user feedback and the backend's reply to it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::vfs::json {
class Reader;
}

namespace orvane::backend::feedback {

enum class FeedbackCategory { bug_report, feature_request, improvement, other };

// The category's text on the wire: "bug_report", "feature_request", "improvement", "other".
std::string_view wire_text(FeedbackCategory category);

struct FeedbackAttachment {
    // Where the file is read from.
    std::filesystem::path path;
    // Shown in the part header and in error texts.
    std::string file_name;

    // The path's last component decoded as UTF-8 (invalid bytes replaced), or "file" when
    // the path has none.
    static FeedbackAttachment from_path(std::filesystem::path path);
};

struct FeedbackForm {
    FeedbackCategory category = FeedbackCategory::other;
    // Absent or empty: not given.
    std::optional<std::string> title;
    // 50 to 100000 characters.
    std::string description;
    std::optional<std::string> name;
    std::optional<std::string> email;
    // At most three, in the user's order.
    std::vector<FeedbackAttachment> attachments;
};

struct FeedbackResponse {
    std::string feedback_id;
};

bool json_read(vfs::json::Reader& r, FeedbackResponse& out);

// ---- Limits

inline constexpr std::size_t kMaxAttachments = 3;
inline constexpr std::uint64_t kMaxAttachmentBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kMinDescriptionChars = 50;
inline constexpr std::size_t kMaxDescriptionChars = 100'000;

}  // namespace orvane::backend::feedback
