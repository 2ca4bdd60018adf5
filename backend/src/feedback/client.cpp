/*
 * Checks a feedback form and posts it as one multipart/form-data request. submit_feedback
 * validates first, then builds the whole body in memory with the write_* helpers, sends it through
 * the backend's transport and parses the JSON reply. Every failure comes back as a text in
 * std::unexpected, and nothing is sent unless the form is valid and all its attachments could be
 * read.
 */
#include "orvane/backend/feedback/client.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "orvane/backend/http_transport.hpp"
#include "orvane/backend/ids.hpp"
#include "orvane/backend/protocol.hpp"
#include "orvane/backend/sink.hpp"
#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/text.hpp"
#include "orvane/core/uuid.hpp"
#include "orvane/vfs/json_strict.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::backend::feedback {

namespace {

constexpr std::string_view kCrlf = "\r\n";

// An optional field that is present but empty counts as not filled in, and its part is left out of
// the body.
bool given(const std::optional<std::string>& text) {
    return text && !text->empty();
}

std::string exceeds_text(const FeedbackAttachment& attachment) {
    return fmt::format("attachment {} exceeds 5 MiB", attachment.file_name);
}

// A file name that cannot close the quoted value or start a header line of its own.
std::string escape_file_name(std::string_view name) {
    // For example, a"b.txt becomes a%22b.txt, the way HTML forms encode file names. Other bytes,
    // "%" included, pass unchanged.
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void append_delimiter(std::string& body, std::string_view boundary) {
    body += "--";
    body += boundary;
    body += kCrlf;
}

}  // namespace

// The cheap checks come first, and the files are touched only once the counts and lengths are in
// order. The first problem found is the one reported. The limits are also spelled out in the
// messages, so a changed constant needs its message changed too.
std::expected<void, std::string> validate_form(const Backend& backend, const FeedbackForm& form) {
    if (!backend.configured()) return std::unexpected(std::string(kNotConfigured));
    if (form.attachments.size() > kMaxAttachments)
        return std::unexpected(std::string("at most 3 attachments allowed"));
    const std::size_t chars = core::text::char_count(form.description);
    if (chars < kMinDescriptionChars)
        return std::unexpected(std::string("description must be at least 50 characters"));
    if (chars > kMaxDescriptionChars)
        return std::unexpected(std::string("description must be at most 100000 characters"));
    for (const auto& attachment : form.attachments) {
        struct stat st {};
        if (::stat(attachment.path.c_str(), &st) != 0)
            return std::unexpected(vfs_types::IoError::last_os_error().to_string());
        // A file of exactly the limit passes. Only the size is looked at here; submit_feedback
        // reads the content later.
        if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes)
            return std::unexpected(exceeds_text(attachment));
    }
    return {};
}

// The boundary must not occur inside any part, so each request gets one with a fresh UUID. The
// prefix of 13 characters and a UUID of 36 make 49, within the 70 that multipart allows.
std::string new_boundary() {
    return "orv-feedback-" + core::new_uuid_v4();
}

// The blank line ends the part's headers. The line break after the value belongs to the next
// delimiter, so the receiver does not count it as part of the value. The name is written as given;
// the callers here pass fixed field names.
void write_text_part(std::string& body, std::string_view boundary, std::string_view name,
                     std::string_view value) {
    append_delimiter(body, boundary);
    body += "Content-Disposition: form-data; name=\"";
    body += name;
    body += '"';
    body += kCrlf;
    body += kCrlf;
    body += value;
    body += kCrlf;
}

// Each file uses the same field name, "attachments", so several files arrive as repeated parts
// told apart by their file names.
void write_file_part(std::string& body, std::string_view boundary, std::string_view file_name,
                     std::string_view content) {
    append_delimiter(body, boundary);
    body += "Content-Disposition: form-data; name=\"attachments\"; filename=\"";
    body += escape_file_name(file_name);
    body += '"';
    body += kCrlf;
    body += "Content-Type: application/octet-stream";
    body += kCrlf;
    body += kCrlf;
    body += content;
    body += kCrlf;
}

// The two extra dashes after the boundary mark the end of the body, so this comes after the last
// part and only once.
void write_closing_delimiter(std::string& body, std::string_view boundary) {
    body += "--";
    body += boundary;
    body += "--";
    body += kCrlf;
}

std::expected<FeedbackResponse, std::string> parse_feedback_response(std::string_view text) {
    auto reply = vfs::json::read_document<FeedbackResponse>(text);
    if (!reply) return std::unexpected(reply.error().to_string());
    return std::move(*reply);
}

std::expected<FeedbackResponse, std::string> submit_feedback(const Backend& backend,
                                                             FeedbackForm form) {
    if (auto valid = validate_form(backend, form); !valid)
        return std::unexpected(std::move(valid.error()));

    // The same boundary has to stand in the parts and in the Content-Type header below, or the
    // receiver cannot split the body.
    const std::string boundary = new_boundary();
    std::string body;
    write_text_part(body, boundary, "category", wire_text(form.category));
    if (given(form.title)) write_text_part(body, boundary, "title", *form.title);
    write_text_part(body, boundary, "description", form.description);
    if (given(form.name)) write_text_part(body, boundary, "name", *form.name);
    if (given(form.email)) write_text_part(body, boundary, "email", *form.email);
    for (const auto& attachment : form.attachments) {
        auto content = core::read_file_bytes(attachment.path);
        if (!content) return std::unexpected(content.error().to_string());
        // The file may have grown since it was checked.
        if (content->size() > kMaxAttachmentBytes) return std::unexpected(exceeds_text(attachment));
        write_file_part(body, boundary, attachment.file_name, *content);
    }
    write_closing_delimiter(body, boundary);

    HttpRequest request{
        .url = feedback_endpoint(backend),
        .headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                    {"Accept", "application/json"},
                    {"User-Agent", backend.user_agent}},
        .body = std::move(body),
        .connect_timeout = backend.timeouts.connect,
        .total_timeout = backend.timeouts.feedback,
        .max_response_body = kMaxReplyBody,
    };
    auto response = backend.transport->post(request);
    if (!response) return std::unexpected(std::move(response.error()));
    // A reply outside the success range is reported by its status alone, and its body is not
    // parsed.
    if (!is_success(response->status)) return std::unexpected(status_text(response->status));
    auto text = body_text(*response);
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_feedback_response(*text);
}

}  // namespace orvane::backend::feedback
