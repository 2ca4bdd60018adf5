/*
 * Builds test pictures and image files in memory, and runs work under limits in a child process.
 * Some encoders append bytes by hand through the put_ helpers; others hand a picture to Qt,
 * giflib, zlib or OpenEXR and collect the output in a byte vector. The Qt, gzip and GIF encoders
 * turn a library's error into std::runtime_error, while run_capped reports trouble in its outcome.
 * The process and descriptor counts come from /proc; a caller takes open_descriptors before the
 * work and passes that number to leftovers afterwards.
 */
#include "fixtures.hpp"

#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <dirent.h>
#include <gif_lib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::preview_image::testing {

// Reads without a bounds or format check: x and y must lie inside the image, which must hold four
// bytes a pixel.
Bgra bgra_at(const QImage& image, int x, int y) {
    const std::uint8_t* p = image.constScanLine(y) + std::ptrdiff_t{x} * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::string to_string(const Bgra& px) {
    return "BGRA(" + std::to_string(px[0]) + "," + std::to_string(px[1]) + "," +
           std::to_string(px[2]) + "," + std::to_string(px[3]) + ")";
}

void put_le16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

void put_le32(Bytes& b, std::uint32_t v) {
    put_le16(b, v & 0xffff);
    put_le16(b, v >> 16);
}

void put_be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(std::uint8_t(v >> s));
}

void put_text(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

Bytes encode_with_qt(const QImage& image, const char* format, int quality) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) {
        throw std::runtime_error("writing " + std::string(format) +
                                 " failed: " + writer.errorString().toStdString());
    }
    const QByteArray& data = buffer.data();
    return Bytes(data.begin(), data.end());
}

Bytes tga_of(const QImage& image) {
    Bytes b{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le16(b, image.width());
    put_le16(b, image.height());
    b.push_back(32);
    b.push_back(0x28);  // 8 alpha bits, top-left origin
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            b.insert(b.end(), {std::uint8_t(qBlue(p)), std::uint8_t(qGreen(p)),
                               std::uint8_t(qRed(p)), std::uint8_t(qAlpha(p))});
        }
    }
    // Qt's reader wants the TGA 2.0 footer.
    b.insert(b.end(), 8, 0);
    // The length is given outright because the final NUL is part of the 18-byte signature, and a
    // string_view made from the literal alone would stop before it.
    put_text(b, std::string_view("TRUEVISION-XFILE.\0", 18));
    return b;
}

QImage quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Halves round down, so an odd size gives its extra row or column to the bottom or right:
        // a width of 5 splits 2 and 3, and a height of 1 has only the bottom colours.
        const bool bottom = y >= height / 2;
        const QRgb left = bottom ? qRgb(0, 0, 255) : qRgb(255, 0, 0);
        const QRgb right = bottom ? qRgb(255, 255, 255) : qRgb(0, 255, 0);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(line, line + width / 2, left);
        std::fill(line + width / 2, line + width, right);
    }
    return image;
}

Bytes gzip(const Bytes& bytes) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&z, bytes.size()));
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (ret != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

namespace {

// giflib's output callback: UserData is the vector given to EGifOpen. Returning n reports the
// whole run as written; giflib takes a shorter count as an error.
int write_to_vector(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

}  // namespace

Bytes encode_openexr(const QImage& image) {
    // The stream outlives the inner block because the file must be destroyed first: its destructor
    // goes back and fills in the table of line offsets, which bytes copied earlier would lack.
    MemoryOStream stream;
    {
        const int w = image.width();
        const int h = image.height();
        Imf::RgbaOutputFile file(stream, Imf::Header(w, h), Imf::WRITE_RGBA, 0);
        std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QColor c = image.pixelColor(x, y);
                pixels[static_cast<std::size_t>(y) * w + x] = Imf::Rgba(
                    float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF()));
            }
        }
        file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(w));
        file.writePixels(h);
    }
    return stream.bytes;
}

Bytes openexr_header_only(int width, int height) {
    MemoryOStream stream;
    { Imf::RgbaOutputFile file(stream, Imf::Header(width, height), Imf::WRITE_RGBA, 0); }
    return stream.bytes;
}

Bytes openexr_flat(int width, int height, int compression) {
    MemoryOStream stream;
    {
        Imf::Header header(width, height);
        // Set before the file is constructed, since the header is written then. The number is cast
        // unchecked.
        header.compression() = static_cast<Imf::Compression>(compression);
        Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGBA, 0);
        std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(width) * height,
                                      Imf::Rgba(0, 0, 0, 0));
        file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(width));
        file.writePixels(height);
    }
    return stream.bytes;
}

ChildOutcome run_capped(const std::function<std::string()>& work, std::uint64_t room,
                        unsigned cpu_seconds, unsigned wall_seconds) {
    // What is mapped now (the sanitizers map much up front), so the cap is room above it.
    std::uint64_t pages = 0;
    // The first field of statm is the total mapped size in pages. With 4096-byte pages, 50,000 of
    // them and a room of 100,000,000 give a cap of 304,800,000 bytes.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t address_space = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
    int out[2];
    if (::pipe(out) != 0) return {false, "no pipe"};
    const pid_t child = ::fork();
    if (child < 0) return {false, "no fork"};
    if (child == 0) {
        ::close(out[0]);
        const rlimit space{address_space, address_space};
        const rlimit cpu{cpu_seconds, cpu_seconds};
        ::setrlimit(RLIMIT_AS, &space);
        ::setrlimit(RLIMIT_CPU, &cpu);
        if (wall_seconds != 0) ::alarm(wall_seconds);
        const std::string text = work();
        // A pipe may take only part of a write, hence the loop. The child then leaves by _exit,
        // which skips the exit handlers and buffered output it inherited from the parent.
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(out[1], text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Reads to end of file before waiting: a child with more text than the pipe holds would block
    // in write, and waitpid would never return. End of file also needs the parent's own write end
    // closed, as done above.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return {false, "killed by signal " + std::to_string(WTERMSIG(status))};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "exit status " + std::to_string(WEXITSTATUS(status))};
    return {true, text};
}

Bytes svg_fan_out(const std::string& first, int levels) {
    std::string body = "<defs><g id='g0'>" + first + "</g>";
    // The document grows by one group a level while the drawing doubles: with levels 3, g3 draws
    // g2 twice, g1 four times and g0 eight times. With levels 0 the loop is skipped and g0 is
    // drawn once.
    for (int i = 1; i <= levels; ++i) {
        const std::string before = "#g" + std::to_string(i - 1);
        body += "<g id='g" + std::to_string(i) + "'><use xlink:href='" + before +
                "'/><use xlink:href='" + before + "'/></g>";
    }
    return bytes_of(
        "<svg xmlns='http://www.w3.org/2000/svg' "
        "xmlns:xlink='http://www.w3.org/1999/xlink' width='100' height='100'>" +
        body + "</defs><use xlink:href='#g" + std::to_string(levels) + "'/></svg>");
}

std::vector<int> child_processes() {
    std::vector<int> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        // From "42 (a b) S 7 ..." this leaves " S 7 ...", giving state S and parent 7.
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    while (const dirent* entry = ::readdir(fds))
        n += entry->d_name[0] != '.';
    ::closedir(fds);
    return n;
}

std::string leftovers(std::size_t descriptors_before) {
    // child_processes runs first and has closed its own listing of /proc before descriptors are
    // counted. Any difference in the count is reported, a lower one as well.
    std::string out;
    if (const auto left = child_processes(); !left.empty())
        out += std::to_string(left.size()) + " processes left; ";
    // The listing of /proc/self/fd is open while it is counted, as it was before.
    if (const std::size_t now = open_descriptors(); now != descriptors_before)
        out += std::to_string(now) + " descriptors open, " + std::to_string(descriptors_before) +
               " before; ";
    return out;
}

Bytes make_gif(int screen_width, int screen_height, const std::vector<QColor>& colours,
               const std::vector<GifFrameSpec>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &write_to_vector, &error);
    if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
    EGifSetGifVersion(gif, true);
    // giflib accepts only colour maps whose size is a power of two: 3 colours give 4 entries, the
    // last left black. An empty list still gives 2.
    int size = 2;
    while (size < static_cast<int>(colours.size()))
        size *= 2;
    std::vector<GifColorType> map(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colours.size(); ++i) {
        map[i] = GifColorType{static_cast<GifByteType>(colours[i].red()),
                              static_cast<GifByteType>(colours[i].green()),
                              static_cast<GifByteType>(colours[i].blue())};
    }
    ColorMapObject* cmap = GifMakeMapObject(size, map.data());
    // Frees cmap before throwing, so it must not be called once cmap has been freed; the close at
    // the end therefore tests its own result.
    const auto check = [&](int rc, const char* what) {
        if (rc == GIF_ERROR) {
            GifFreeMapObject(cmap);
            throw std::runtime_error(std::string(what) + ": " + GifErrorString(gif->Error));
        }
    };
    check(EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, cmap), "screen");
    for (const GifFrameSpec& f : frames) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = f.disposal;
        gcb.DelayTime = f.delay;
        gcb.TransparentColor = f.transparent;
        GifByteType ext[4];
        const auto len = EGifGCBToExtension(&gcb, ext);
        // The extension applies to the next image, so it must come before the image descriptor.
        check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext), "gcb");
        check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr),
              "image");
        // giflib writes lines in the order given and does not interlace by itself. For a height of
        // 10 the four passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
        std::vector<int> rows;
        if (f.interlaced) {
            const int start[] = {0, 4, 2, 1};
            const int step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int r = start[pass]; r < f.height; r += step[pass])
                    rows.push_back(r);
            }
        } else {
            for (int r = 0; r < f.height; ++r)
                rows.push_back(r);
        }
        for (int r : rows) {
            // Copied because EGifPutLine takes a mutable buffer. f.indices must hold width x
            // height entries, or the range runs past its end.
            std::vector<GifPixelType> line(f.indices.begin() + std::ptrdiff_t{r} * f.width,
                                           f.indices.begin() + std::ptrdiff_t{r + 1} * f.width);
            check(EGifPutLine(gif, line.data(), f.width), "line");
        }
    }
    GifFreeMapObject(cmap);
    // Closing writes the trailer and frees gif, so out is whole only from here.
    if (EGifCloseFile(gif, &error) == GIF_ERROR) throw std::runtime_error("EGifCloseFile failed");
    return out;
}

GifFrameSpec solid_frame(int left, int top, int width, int height, std::uint8_t index) {
    GifFrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indices.assign(static_cast<std::size_t>(width) * height, index);
    return f;
}

}  // namespace orvane::preview_image::testing
