/*
 * Turns feedback values into the forms the service and the form need: a category into its wire
 * text, a path into an attachment with a display name, and reply JSON into a FeedbackResponse.
 */
#include "orvane/backend/feedback/types.hpp"

#include "orvane/vfs/json_strict.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::backend::feedback {

std::string_view wire_text(FeedbackCategory category) {
    switch (category) {
        case FeedbackCategory::bug_report:
            return "bug_report";
        case FeedbackCategory::feature_request:
            return "feature_request";
        case FeedbackCategory::improvement:
            return "improvement";
        case FeedbackCategory::other:
            return "other";
    }
    // Reached only by a value outside the enumerators, which is sent as "other".
    return "other";
}

FeedbackAttachment FeedbackAttachment::from_path(std::filesystem::path path) {
    // A trailing "/" leaves an empty last component; "/" and ".." have none of their own.
    const std::filesystem::path last = path.filename();
    // "/tmp/log.txt" gives "log.txt", while "/tmp/logs/" gives "file". The name is worked out
    // before the path is moved into the result.
    std::string name = last.empty() || last == ".." || last == "."
                           ? std::string("file")
                           : vfs_types::utf8_lossy(last.native());
    return FeedbackAttachment{.path = std::move(path), .file_name = std::move(name)};
}

bool json_read(vfs::json::Reader& r, FeedbackResponse& out) {
    // Built once, at the first call, and shared by later ones.
    static const auto table = vfs::json::Record<FeedbackResponse>("FeedbackResponse")
                                  .required("feedback_id", &FeedbackResponse::feedback_id);
    return table.read(r, out);
}

}  // namespace orvane::backend::feedback
