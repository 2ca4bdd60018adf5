#pragma once

// Handing a path to the desktop: the file opens in its default application, a folder in
// the default folder handler. GIO chooses the handler; no shell and no command line are
// involved, so no name needs quoting. Failures are dropped: the user sees the handler, or
// nothing. `RecordingOpener` stands in for the desktop in tests.
//
// Thread safety: the GIO opener may be called from any thread and returns once the launch
// has been requested; the recording one belongs to the thread that made it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

class Opener {
  public:
    virtual ~Opener() = default;
    // Opens the path with the handler the desktop registers for it.
    virtual void open_paths(const std::filesystem::path& path) = 0;
    // Opens a web address in the desktop's browser; the caller checks the scheme.
    virtual void open_url(const std::string& url) {}
};

// The desktop's opener (g_app_info_launch_default_for_uri).
std::shared_ptr<Opener> gio_opener();

// The file: URI of an absolute path, every byte that needs it percent-encoded; none for a
// relative path.
std::optional<std::string> file_uri_for_path(const std::filesystem::path& path);

// Keeps the paths it was asked to open, in order, and opens nothing.
class RecordingOpener final : public Opener {
  public:
    void open_paths(const std::filesystem::path& path) override { opened.push_back(path); }
    void open_url(const std::string& url) override { opened_urls.push_back(url); }
    std::vector<std::filesystem::path> opened;
    std::vector<std::string> opened_urls;
};

}  // namespace orvane::platform
