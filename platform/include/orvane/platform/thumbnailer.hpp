#pragma once

// The desktop's thumbnail service (org.freedesktop.thumbnails.Thumbnailer1 on the session
// bus): asked to make the thumbnail of a file, it writes it into the thumbnail cache and
// says so later. Only the service is asked; no thumbnailer program is ever started by us.
// Tests put a fake in its place.
//
// Threads: `available` may block for a bus round trip and may be called from any thread;
// `queue` is called on the UI thread, returns at once, and runs `ready` there later.

#include <functional>
#include <string>

namespace orvane::platform {

class Thumbnailer {
  public:
    virtual ~Thumbnailer() = default;
    // Whether the service is on the bus (running or startable).
    virtual bool available() = 0;
    // Asks for the "large" thumbnail of the file URI; `ready` runs once the service reports
    // that it wrote one. A failure is dropped: `ready` never runs.
    virtual void queue(const std::string& uri, const std::string& mime_type,
                       std::function<void()> ready) = 0;
};

}  // namespace orvane::platform
