#include "markdown_pictures.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/preview_image/decode.hpp"
#include "orvane/preview_image/gif_play.hpp"

namespace orvane::preview_markdown {

namespace decode = preview_image::decode;

namespace {

using Miss = PictureMiss;
using Clock = std::chrono::steady_clock;

// Local URLs resolved per document: a document of nothing but picture links to files that
// are not there would otherwise cost a lookup for each of its hundreds of thousands.
constexpr std::size_t kLookups = 1024;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// The URL's scheme: a letter, then letters, digits, "+", "-" or ".", up to a colon that
// comes before any "/", "?" or "#".
std::optional<std::string_view> scheme_of(std::string_view url) {
    if (url.empty() || !is_alpha(url.front())) return std::nullopt;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') return url.substr(0, i);
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
    }
    return std::nullopt;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "%" with two hex digits is the byte; any other "%" stays as it is, as browsers keep it.
std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int high = hex_value(s[i + 1]);
            const int low = hex_value(s[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The host path a URL names, relative to the document's folder or absolute; Remote for
// anything not on this machine.
std::expected<std::string, Miss> local_path(std::string_view url) {
    url = trim(url);
    // A reference by network path names a host, whatever the document's own scheme.
    if (url.starts_with("//")) return std::unexpected(Miss::Remote);
    if (const auto scheme = scheme_of(url)) {
        if (!iequals(*scheme, "file")) return std::unexpected(Miss::Remote);
        url.remove_prefix(scheme->size() + 1);
        if (url.starts_with("//")) {
            url.remove_prefix(2);
            const std::size_t end = std::min(url.find_first_of("/?#"), url.size());
            const std::string_view host = url.substr(0, end);
            if (!host.empty() && !iequals(host, "localhost")) return std::unexpected(Miss::Remote);
            url.remove_prefix(end);
        }
        // Without "//", "file:name" is taken relative to the document, as a reference of
        // the document's own scheme is.
    }
    url = url.substr(0, url.find('#'));
    url = url.substr(0, url.find('?'));
    std::string path = percent_decoded(url);
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::unexpected(Miss::NotFound);
    return path;
}

// The components of a path that name something: neither empty nor ".".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const std::size_t slash = std::min(path.find('/'), path.size());
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") out.push_back(part);
        path.remove_prefix(std::min(slash + 1, path.size()));
    }
    return out;
}

// The rest of an absolute path after the folder, when it starts with the folder's own
// components as written (a ".." among them leaves the folder, however it resolves).
std::optional<std::string> below(std::string_view path, std::string_view folder) {
    if (folder.empty()) return std::nullopt;
    const auto parts = components(path);
    const auto base = components(folder);
    if (parts.size() < base.size() || !std::equal(base.begin(), base.end(), parts.begin())) {
        return std::nullopt;
    }
    std::string rest;
    for (std::size_t i = base.size(); i < parts.size(); ++i) {
        if (!rest.empty()) rest += '/';
        rest += parts[i];
    }
    return rest.empty() ? "." : rest;
}

Miss open_miss(int err) {
    switch (err) {
        case EXDEV:  // a ".." or a link out of the folder, or a link by an absolute path
            return Miss::Outside;
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return Miss::NotFound;
        default:  // EACCES, EPERM, ELOOP, ...
            return Miss::Unreadable;
    }
}

// The file opened beneath the folder; never above it, whatever links or renames do
// meanwhile. Opening does not wait: a FIFO opens at once, and is refused after.
std::expected<int, Miss> open_beneath(int folder, const std::string& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename under the folder raced the lookup.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno != EINTR && errno != EAGAIN) return std::unexpected(open_miss(errno));
    }
    return std::unexpected(Miss::Unreadable);
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// At most `cap` + 1 bytes, so that a file that grew past the cap since it was measured is
// seen to.
std::expected<decode::Bytes, Miss> read_up_to(int fd, std::size_t cap, std::size_t size_hint) {
    decode::Bytes out(std::min(size_hint, cap) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got > cap) break;
            out.resize(std::min(out.size() + decode::kReadChunk, cap + 1));
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Miss::Unreadable);
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    out.resize(got);
    return out;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

// Qt's reader for the content, by the signatures the image previewer's decoder goes by,
// among the formats whose size Qt reads from their header before decoding (and TGA, which
// has none, by its extension as there). Null for the rest: EXR, QOI, HDR, PAM, farbfeld
// and DDS, whose size only their decode finds, and ICO, whose entries Qt sizes by the
// directory whatever picture they hold.
const char* raster_format(std::span<const std::uint8_t> bytes,
                          const std::optional<std::string>& ext) {
    using namespace std::string_view_literals;
    if (ext == "gif" || starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "gif";
    static constexpr std::array<std::pair<std::string_view, const char*>, 5> kSignatures{{
        {"\x89PNG\r\n\x1a\n"sv, "png"},
        {"\xff\xd8\xff"sv, "jpeg"},
        {"BM"sv, "bmp"},
        {"II*\x00"sv, "tiff"},
        {"MM\x00*"sv, "tiff"},
    }};
    for (const auto& [prefix, format] : kSignatures) {
        if (starts_with(bytes, prefix)) return format;
    }
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && starts_with(bytes.subspan(8), "WEBP")) {
        return "webp";
    }
    if (bytes.size() >= 3 && bytes[0] == 'P') {
        const std::uint8_t c = bytes[2];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            switch (bytes[1]) {
                case '1':
                case '4':
                    return "pbm";
                case '2':
                case '5':
                    return "pgm";
                case '3':
                case '6':
                    return "ppm";
                default:
                    return nullptr;
            }
        }
    }
    static constexpr std::array kOthers{"\x00\x00\x01\x00"sv, "qoif"sv,     "#?RADIANCE"sv,
                                        "#?RGBE"sv,           "farbfeld"sv, "DDS "sv,
                                        "\x76\x2f\x31\x01"sv};
    for (const auto prefix : kOthers) {
        if (starts_with(bytes, prefix)) return nullptr;
    }
    return ext == "tga" ? "tga" : nullptr;
}

std::uint16_t little_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

// The pixels of a GIF's first frame as stored, which its decode fills besides the screen.
// None when the blocks before it do not hold.
std::optional<std::uint64_t> gif_first_frame_pixels(std::span<const std::uint8_t> b) {
    std::size_t at = 13;
    if (b.size() < at) return std::nullopt;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);  // the global colour table
    while (at < b.size()) {
        if (b[at] == 0x2c) {  // an image descriptor
            if (b.size() < at + 10) return std::nullopt;
            return std::uint64_t(little_u16(b, at + 5)) * little_u16(b, at + 7);
        }
        if (b[at] != 0x21 || b.size() < at + 2) return std::nullopt;  // not an extension
        at += 2;
        while (at < b.size() && b[at] != 0)
            at += 1u + b[at];
        at += 1;
    }
    return std::nullopt;
}

// The extension of the path's last component, lower-cased, as the decoder reads it.
std::optional<std::string> extension_of(std::string_view path) {
    const std::string_view name = path.substr(std::min(path.rfind('/') + 1, path.size()));
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    std::ranges::transform(ext, ext.begin(), ascii_lower);
    return ext;
}

std::uint64_t left_of(std::uint64_t budget, std::uint64_t spent) {
    return spent >= budget ? 0 : budget - spent;
}

// Rounded, at least 1.
int whole(double v) {
    return std::max(1, int(std::lround(v)));
}

QSize fitted(QSize size) {
    const int longer = std::max(size.width(), size.height());
    if (longer <= kPictureSide) return size;
    const double scale = double(kPictureSide) / longer;
    return {whole(size.width() * scale), whole(size.height() * scale)};
}

std::uint64_t area(QSize size) {
    return std::uint64_t(std::max(size.width(), 0)) * std::uint64_t(std::max(size.height(), 0));
}

// What the view draws: premultiplied, as painting wants it, and within kPictureSide.
QImage for_view(QImage image) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QSize size = fitted(image.size());
    if (size != image.size()) {
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Stops `source` once `after` has passed, unless it ends first.
class Deadline {
  public:
    Deadline(std::stop_source source, Clock::duration after)
        : thread_([source, after](std::stop_token ended) mutable {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              wake.wait_for(lock, ended, after, [] { return false; });
              if (!ended.stop_requested()) source.request_stop();
          }) {}

  private:
    std::jthread thread_;
};

}  // namespace

PictureLoader::PictureLoader(std::optional<std::filesystem::path> folder, std::stop_token stop)
    : folder_path_(std::move(folder)), stop_(std::move(stop)) {}

PictureLoader::~PictureLoader() {
    if (folder_ && folder_->fd >= 0) ::close(folder_->fd);
}

const PictureLoader::Folder& PictureLoader::folder() {
    if (folder_) return *folder_;
    // Assigned rather than emplaced: clang takes Folder for not default-constructible, its
    // member initializers being those of a class nested in one not yet complete.
    folder_ = Folder{};
    Folder& opened = *folder_;
    std::error_code error;
    opened.written = std::filesystem::absolute(*folder_path_, error).lexically_normal().string();
    opened.fd = ::open(opened.written.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened.fd < 0) {
        opened.miss = open_miss(errno);
    } else if (char* real = ::realpath(opened.written.c_str(), nullptr)) {
        opened.real = real;
        std::free(real);
    }
    return opened;
}

std::expected<Picture, PictureMiss> PictureLoader::load(std::string_view url) {
    auto path = local_path(url);
    if (!path) return std::unexpected(path.error());
    if (!folder_path_) return std::unexpected(Miss::NotFound);
    if (const auto seen = by_url_.find(url); seen != by_url_.end()) return seen->second;
    if (stop_.stop_requested() || by_url_.size() >= kLookups) {
        return std::unexpected(Miss::OverBudget);
    }
    Result result = load_path(*path);
    by_url_.emplace(std::string(url), result);
    return result;
}

PictureLoader::Result PictureLoader::load_path(const std::string& path) {
    const Folder& at = folder();
    if (at.fd < 0) return std::unexpected(at.miss);
    std::string relative = path;
    if (path.front() == '/') {
        auto rest = below(path, at.written);
        if (!rest) rest = below(path, at.real);
        if (!rest) return std::unexpected(Miss::Outside);
        relative = std::move(*rest);
    }
    const auto fd = open_beneath(at.fd, relative);
    if (!fd) return std::unexpected(fd.error());
    const Fd file(*fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(Miss::Unreadable);
    if (S_ISDIR(st.st_mode)) return std::unexpected(Miss::NotFound);
    if (!S_ISREG(st.st_mode)) return std::unexpected(Miss::Unreadable);
    const FileId id{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    if (const auto seen = by_file_.find(id); seen != by_file_.end()) return seen->second;
    Result result = load_file(file.get(), std::uint64_t(st.st_size), path);
    by_file_.emplace(id, result);
    return result;
}

PictureLoader::Result PictureLoader::load_file(int fd, std::uint64_t size,
                                               const std::string& name) {
    if (spent_.pictures >= kPictureCount || spent_.pixels >= kPicturePixels) {
        return std::unexpected(Miss::OverBudget);
    }
    // What was read may pass what is left by one byte (a file that grew since it was
    // measured), so what is left is never taken from a spent count that passed it.
    const std::uint64_t cap = std::min(kPictureFileBytes, left_of(kPictureBytes, spent_.bytes));
    if (size > cap) return std::unexpected(Miss::OverBudget);
    auto bytes = read_up_to(fd, std::size_t(cap), std::size_t(size));
    if (!bytes) return std::unexpected(bytes.error());
    spent_.bytes += bytes->size();
    if (bytes->size() > cap) return std::unexpected(Miss::OverBudget);
    return decode_bytes(name, *bytes);
}

PictureLoader::Result PictureLoader::decode_bytes(std::string_view name,
                                                  std::span<const std::uint8_t> bytes) {
    const auto ext = extension_of(name);
    if (ext == "svg" || ext == "svgz") return decode_svg(name, bytes);

    const char* format = raster_format(bytes, ext);
    if (!format) return std::unexpected(Miss::Undecodable);
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    qsizetype(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) return std::unexpected(Miss::Undecodable);
    std::uint64_t decoded = area(stored);
    if (std::string_view(format) == "gif") {
        // The screen is drawn on a canvas of at most kCanvasPixelCap, the frame decoded whole.
        const auto frame = gif_first_frame_pixels(bytes);
        if (!frame) return std::unexpected(Miss::Undecodable);
        decoded = std::min(decoded, preview_image::gif_play::kCanvasPixelCap) + *frame;
    }
    if (decoded > left_of(kPicturePixels, spent_.pixels)) return std::unexpected(Miss::OverBudget);

    ++spent_.pictures;
    spent_.pixels += decoded;
    auto image = decode::decode_image(name, bytes, stop_);
    if (!image || image->image.pixels.isNull()) return std::unexpected(Miss::Undecodable);
    const QSize shown(int(image->natural_size.width), int(image->natural_size.height));
    QSize natural = stored;
    if (std::string_view(format) == "gif") {
        natural = shown;  // the screen
    } else if ((shown.width() > shown.height()) != (stored.width() > stored.height())) {
        natural.transpose();  // stored on its side, shown turned by its EXIF orientation
    }
    return Picture{for_view(std::move(image->image.pixels)), natural};
}

PictureLoader::Result PictureLoader::decode_svg(std::string_view name,
                                                std::span<const std::uint8_t> bytes) {
    const auto left = kPictureSvgTime - spent_.svg_time;
    if (spent_.pictures >= kPictureCount || left <= Clock::duration::zero() ||
        spent_.pixels >= kPicturePixels) {
        return std::unexpected(Miss::OverBudget);
    }
    if (!svg_) svg_ = std::make_unique<decode::SvgSession>();
    ++spent_.pictures;

    std::stop_source drawing;
    const std::stop_callback forward(stop_, [&drawing] { drawing.request_stop(); });
    const auto start = Clock::now();
    auto image = [&] {
        const Deadline deadline(drawing, left);
        return decode::decode_image(name, bytes, drawing.get_token(), svg_.get());
    }();
    spent_.svg_time += Clock::now() - start;
    if (!image || image->image.pixels.isNull()) {
        // Stopped, by the deadline or the document's end.
        return std::unexpected(drawing.stop_requested() ? Miss::OverBudget : Miss::Undecodable);
    }

    // Its size is known once drawn. What its drawing cost is its time; what it costs the
    // document is what is kept of it.
    const std::uint64_t kept = area(fitted(image->image.pixels.size()));
    if (kept > left_of(kPicturePixels, spent_.pixels)) return std::unexpected(Miss::OverBudget);
    spent_.pixels += kept;
    return Picture{for_view(std::move(image->image.pixels)),
                   QSize(whole(image->natural_size.width), whole(image->natural_size.height))};
}

}  // namespace orvane::preview_markdown
