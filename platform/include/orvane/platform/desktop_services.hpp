#pragma once

// What the desktop does for the file panels besides opening a path: the applications that
// can open a file and launching one of them with it, revealing a file in the desktop's
// file manager and showing its properties window there. No shell and no child process of
// ours take part. `RecordingDesktop` stands in for the desktop in tests.
//
// Thread safety: the real services block on GIO and the session bus, so callers run them
// off the UI thread; the recording one locks its own records and may be called from any
// thread.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::platform {

// One application that can open a file.
struct OpenWithApp {
    std::string name;       // for display, UTF-8 (lossy when the file's name is not)
    std::string path;       // the application's .desktop file
    std::string icon_name;  // a theme icon name; empty when it has none
    friend bool operator==(const OpenWithApp&, const OpenWithApp&) = default;
};

inline constexpr std::size_t kOpenWithLimit = 12;

class DesktopServices {
  public:
    virtual ~DesktopServices() = default;
    // The applications for the file's content type, in the desktop's order, at most 12.
    virtual std::vector<OpenWithApp> open_with_applications(const std::filesystem::path& file) = 0;
    // Launches the application of the .desktop file with the file; nothing when that file
    // is missing or broken.
    virtual void open_with_app(const std::filesystem::path& file,
                               const std::filesystem::path& app) = 0;
    // Shows the file selected in the desktop's file manager.
    virtual void reveal(const std::filesystem::path& file) = 0;
    // Opens the desktop file manager's properties window for the file. `unanswered` runs
    // when no file manager takes the request (none on the desktop): later, on the caller's
    // thread, or before the call returns when there is no desktop to ask at all.
    virtual void show_properties(const std::filesystem::path& file,
                                 std::function<void()> unanswered) = 0;
};

// The applications for a file through GIO, and the launch of one of them (none, and
// nothing, when GIO cannot be opened).
std::vector<OpenWithApp> gio_open_with_applications(const std::filesystem::path& file);
void gio_open_with_app(const std::filesystem::path& file, const std::filesystem::path& app);

// What goes on the clipboard for files, as the desktop's file managers paste them:
// text/uri-list, "x-special/gnome-copied-files" and the paths as plain text.
struct FilesClipboard {
    std::string uri_list;            // one URI a line, each ending in "\r\n"
    std::string gnome_copied_files;  // "copy", then one URI a line
    std::string plain_text;          // the paths, joined by "\n"
    friend bool operator==(const FilesClipboard&, const FilesClipboard&) = default;
};
// Relative paths are left out.
FilesClipboard files_clipboard_payload(const std::vector<std::filesystem::path>& paths);

// Keeps what it was asked, in order, and does none of it.
class RecordingDesktop final : public DesktopServices {
  public:
    struct Launch {
        std::filesystem::path file;
        std::filesystem::path app;
    };
    std::vector<OpenWithApp> open_with_applications(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex);
        listed.push_back(file);
        return apps;
    }
    void open_with_app(const std::filesystem::path& file,
                       const std::filesystem::path& app) override {
        std::lock_guard lock(mutex);
        launched.push_back({file, app});
    }
    void reveal(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex);
        revealed.push_back(file);
    }
    // A file manager that always answers: `unanswered` never runs.
    void show_properties(const std::filesystem::path& file, std::function<void()>) override {
        std::lock_guard lock(mutex);
        properties.push_back(file);
    }

    std::mutex mutex;
    std::vector<OpenWithApp> apps;  // what the listing answers
    std::vector<std::filesystem::path> listed;
    std::vector<Launch> launched;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> properties;
};

}  // namespace orvane::platform
