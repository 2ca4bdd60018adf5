#pragma once

// Handing a path or an address to the desktop: a file opens in its default application, a
// folder in the default folder handler, an address in the handler of its scheme. GIO
// chooses the handler; no shell and no command line are involved, so no name needs
// quoting. Launches are asynchronous, so the caller never waits for the desktop to look up
// a handler. Failures are dropped: the user sees the handler, or nothing.
// `RecordingOpener` stands in for the desktop in tests.
//
// Thread safety: the GIO opener is called on the thread that runs GLib's default main
// context (the UI thread; Qt's event loop dispatches it) and returns at once; the recording
// one belongs to the thread that made it.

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
    // Opens a URI ("https://host/file") with the handler of its scheme; an empty text opens
    // nothing. The text is handed over as a URI, never as a command-line argument.
    virtual void open_with_default_app(const std::string& uri) = 0;
};

// The desktop's opener (g_app_info_launch_default_for_uri_async).
std::shared_ptr<Opener> gio_opener();

// The file: URI of an absolute path, every byte that needs it percent-encoded; none for a
// relative path.
std::optional<std::string> file_uri_for_path(const std::filesystem::path& path);

// Keeps the paths it was asked to open, in order, and opens nothing.
class RecordingOpener final : public Opener {
  public:
    void open_paths(const std::filesystem::path& path) override { opened.push_back(path); }
    void open_with_default_app(const std::string& uri) override { opened_uris.push_back(uri); }
    std::vector<std::filesystem::path> opened;
    std::vector<std::string> opened_uris;
};

}  // namespace orvane::platform
