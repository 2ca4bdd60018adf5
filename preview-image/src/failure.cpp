/*
 * Wraps a failure detail in the translated preview export failure message.
 */
#include "failure.hpp"

#include "orvane/i18n/messages.hpp"

namespace orvane::preview_image {

std::string export_failed(std::string_view detail) {
    return i18n::messages::preview_export_failed(detail);
}

}  // namespace orvane::preview_image
