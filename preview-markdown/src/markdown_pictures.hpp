#pragma once

// The pictures of one Markdown document: found beside the file, read and decoded by the
// image previewer's decoders, within budgets of the document so that no document's
// pictures hold the pool for long, whatever they are.
//
// Only a relative URL or a file: URL is read, from the Markdown file's own folder or
// below it; every other URL is remote and never touched (no name is looked up, no socket
// opened). A path is percent-decoded, its query and fragment dropped, and opened beneath
// the folder's descriptor with symbolic links resolved by the kernel, never above the
// folder (a link that leaves it, or goes by an absolute path, is outside); the folder
// itself may be reached through links. A picture the view would draw larger than
// kPictureSide on a side is scaled down to fit, smoothly; a GIF shows its first frame.
//
// Threads: a loader belongs to the build of one document, on the thread that builds it
// (a pool thread, never the window's), and is not shared. The stop token may be signalled
// from any thread: the drawing under way ends at once, and every picture after is over
// budget.

#include <QImage>
#include <QSize>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::preview_image::decode {
class SvgSession;
}

namespace orvane::preview_markdown {

// The longer side of a picture as kept for the view, in pixels.
inline constexpr int kPictureSide = 2048;

// What the pictures of one document may take, all together. A picture that would go past
// one of them is over budget: not read (count, bytes), or read and not decoded (pixels,
// SVG time). Decoding costs some 15 to 40 ns a pixel (the most for a progressive JPEG), so
// the pixels bound the pool's time as well as the memory kept.
inline constexpr int kPictureCount = 64;                             // distinct pictures decoded
inline constexpr std::uint64_t kPictureBytes = 64ull * 1024 * 1024;  // read from files
inline constexpr std::uint64_t kPictureFileBytes = 16ull * 1024 * 1024;  // of one file
// Decoded, before scaling: a raster's stored size (a GIF's screen and first frame); of an
// SVG, whose drawing is bounded by its time, what is kept (counted once drawn).
inline constexpr std::uint64_t kPicturePixels = 12ull * 1024 * 1024;
// Wall time of SVG drawing, the renderer's start included: past it the drawing under way
// is stopped, and later drawings are over budget.
inline constexpr std::chrono::milliseconds kPictureSvgTime{150};

enum class PictureMiss { Remote, Outside, NotFound, Unreadable, Undecodable, OverBudget };

struct Picture {
    // What the view draws, premultiplied ARGB32, at most kPictureSide px a side.
    QImage image;
    // The picture's own size, as the image previewer shows it at 100 % (an SVG's
    // document size, a GIF's screen).
    QSize natural;
};

class PictureLoader {
  public:
    // folder: the folder of the Markdown file on the host; none: no picture is read (a
    // file from a plug-in, a dialog's text). Nothing is opened until the first load.
    explicit PictureLoader(std::optional<std::filesystem::path> folder, std::stop_token stop = {});
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;
    // Ends the document's SVG renderer, if one was started, and waits for it.
    ~PictureLoader();

    // The picture at the URL as the document names it (a Markdown destination or an img
    // src, entities already decoded). The same URL, or another naming the same file, gives
    // what the first one gave and costs nothing more.
    std::expected<Picture, PictureMiss> load(std::string_view url);

    // What the document's pictures took so far, against the budgets above.
    struct Spent {
        int pictures = 0;  // decodes tried
        std::uint64_t bytes = 0;
        std::uint64_t pixels = 0;
        std::chrono::nanoseconds svg_time{0};
    };
    const Spent& spent() const { return spent_; }

  private:
    using Result = std::expected<Picture, PictureMiss>;
    struct FileId {
        std::uint64_t device;
        std::uint64_t inode;
        auto operator<=>(const FileId&) const = default;
    };

    Result load_path(const std::string& path);
    Result load_file(int fd, std::uint64_t size, const std::string& name);
    Result decode_bytes(std::string_view name, std::span<const std::uint8_t> bytes);
    Result decode_svg(std::string_view name, std::span<const std::uint8_t> bytes);
    // The folder, opened at the first call.
    struct Folder {
        int fd = -1;  // O_PATH; -1 when it could not be opened, for `miss`
        PictureMiss miss = PictureMiss::NotFound;
        std::string written;  // its absolute path as given
        std::string real;     // and with links resolved
    };
    const Folder& folder();

    std::optional<std::filesystem::path> folder_path_;
    std::stop_token stop_;
    std::optional<Folder> folder_;
    Spent spent_;
    std::map<std::string, Result, std::less<>> by_url_;
    std::map<FileId, Result> by_file_;
    std::unique_ptr<preview_image::decode::SvgSession> svg_;  // made at the first SVG
};

}  // namespace orvane::preview_markdown
