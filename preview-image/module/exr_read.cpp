// OpenEXR behind four C entries, built as a module of its own that openexr.cpp opens on the
// first EXR file: the library and Iex, Imath and IlmThread under it are a MiB or so to map
// and relocate, which a start that shows no EXR never pays. The library reports every
// fault by exception; none leaves this file.
//
// Threads: an opened file is used by one thread at a time.

#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>

namespace {

class MemoryStream final : public Imf::IStream {
  public:
    explicit MemoryStream(std::span<const std::uint8_t> bytes)
        : Imf::IStream("memory"), bytes_(bytes) {}

    bool read(char c[], int n) override {
        if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - pos_) {
            throw std::runtime_error("unexpected end of file");
        }
        std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::uint64_t>(n);
        return pos_ < bytes_.size();
    }
    std::uint64_t tellg() override { return pos_; }
    void seekg(std::uint64_t pos) override {
        if (pos > bytes_.size()) throw std::runtime_error("seek past the end of file");
        pos_ = pos;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

struct OpenedFile {
    explicit OpenedFile(std::span<const std::uint8_t> bytes) : stream(bytes), file(stream, 0) {}
    MemoryStream stream;
    Imf::RgbaInputFile file;
};

// Runs work and answers true, or answers false with the fault's text in *error (to be
// freed with free()).
template <class Work>
bool guarded(char** error, Work&& work) {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        *error = strdup(e.what());
    } catch (...) {
        *error = strdup("openexr decode failed");
    }
    return false;
}

}  // namespace

// Opens the file over the caller's bytes, which stay alive until orvane_exr_close, and
// gives its data window. Answers null on failure.
extern "C" __attribute__((visibility("default"))) void* orvane_exr_open(const std::uint8_t* data,
                                                                        std::size_t size,
                                                                        std::int64_t window[4],
                                                                        char** error) {
    std::unique_ptr<OpenedFile> opened;
    const bool ok = guarded(error, [&] {
        opened = std::make_unique<OpenedFile>(std::span<const std::uint8_t>(data, size));
        const Imath::Box2i box = opened->file.dataWindow();
        window[0] = box.min.x;
        window[1] = box.min.y;
        window[2] = box.max.x;
        window[3] = box.max.y;
    });
    return ok ? opened.release() : nullptr;
}

// Reads every row into pixels: width x height samples of four halves (r, g, b, a), the
// rows of the data window from its first one.
extern "C" __attribute__((visibility("default"))) bool orvane_exr_read(void* file, void* pixels,
                                                                       char** error) {
    auto& opened = *static_cast<OpenedFile*>(file);
    return guarded(error, [&] {
        const Imath::Box2i window = opened.file.dataWindow();
        const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
        // The frame buffer is addressed by data-window coordinates; the origin may lie
        // outside the array, so it is computed on integers.
        const std::int64_t origin = window.min.x + window.min.y * width;
        const auto base = reinterpret_cast<std::uintptr_t>(pixels) -
                          static_cast<std::uintptr_t>(origin) * sizeof(Imf::Rgba);
        opened.file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(base), 1,
                                   static_cast<std::size_t>(width));
        opened.file.readPixels(window.min.y, window.max.y);
    });
}

// count samples of four halves as floats.
extern "C" __attribute__((visibility("default"))) void orvane_exr_to_float(const void* samples,
                                                                           std::size_t count,
                                                                           float* out) {
    const auto* in = static_cast<const Imf::Rgba*>(samples);
    for (std::size_t i = 0; i < count; ++i) {
        out[4 * i] = in[i].r;
        out[4 * i + 1] = in[i].g;
        out[4 * i + 2] = in[i].b;
        out[4 * i + 3] = in[i].a;
    }
}

extern "C" __attribute__((visibility("default"))) void orvane_exr_close(void* file) {
    delete static_cast<OpenedFile*>(file);
}
