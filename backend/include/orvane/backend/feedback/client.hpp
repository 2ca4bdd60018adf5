#pragma once

// Submitting feedback as one multipart/form-data POST to the feedback endpoint.
//
// Stateless: every call makes its own boundary and body; calls may run on any thread at
// once. A call blocks for the file reads and the whole exchange, so it never runs on the
// UI thread.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/backend/config.hpp"
#include "orvane/backend/feedback/types.hpp"

namespace orvane::backend::feedback {

// The form's checks, in order, before anything is made or sent: configured backend, at
// most three attachments, description length, each attachment's size (links followed).
std::expected<void, std::string> validate_form(const Backend& backend, const FeedbackForm& form);

// Validates, reads the attachments, builds the body with a new boundary and posts it.
// Fails with the first error: a check of validate_form, the system's text for a file that
// cannot be read, "attachment <name> exceeds 5 MiB" for one that grew, the transport's
// text, "HTTP <status text>" or the JSON reader's text for the reply.
std::expected<FeedbackResponse, std::string> submit_feedback(const Backend& backend,
                                                             FeedbackForm form);

// ---- The body

// "orv-feedback-" and a new UUID version 4.
std::string new_boundary();

// "--B", CRLF, the part's disposition line, CRLF, the value, CRLF.
void write_text_part(std::string& body, std::string_view boundary, std::string_view name,
                     std::string_view value);

// A file part named "attachments" of type application/octet-stream. In the file name,
// '"' is written %22, CR %0D and LF %0A so it cannot end the header; other bytes as given.
void write_file_part(std::string& body, std::string_view boundary, std::string_view file_name,
                     std::string_view content);

// "--B--" and CRLF.
void write_closing_delimiter(std::string& body, std::string_view boundary);

// The reply text as one FeedbackResponse; the JSON reader's text when it is not one.
std::expected<FeedbackResponse, std::string> parse_feedback_response(std::string_view text);

}  // namespace orvane::backend::feedback
