/*
 * Renders errors as text: streaming prints only the outermost message, while chain appends each
 * cause in turn after a colon.
 */
#include "orvane/plugin_host/error.hpp"

namespace orvane::plugin_host {

std::string Error::chain() const {
    std::string out = message_;
    for (const Error* e = cause(); e; e = e->cause()) {
        out += ": ";
        out += e->message();
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << error.message();
}

}  // namespace orvane::plugin_host
