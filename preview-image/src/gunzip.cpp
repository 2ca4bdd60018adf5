/*
 * Inflates a gzip-wrapped buffer in memory through one zlib stream, handing it input in slices and
 * collecting output through a reused chunk. The output cap is checked before each chunk is
 * appended, so the result never grows past it however far the data expands.
 */
#include "gunzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "failure.hpp"

namespace orvane::preview_image::decode {

namespace {

class InflateStream {
  public:
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer; raw or
    // zlib-wrapped data then fails as a data error.
    InflateStream() { status_ = inflateInit2(&z_, 16 + MAX_WBITS); }
    ~InflateStream() {
        if (status_ == Z_OK) inflateEnd(&z_);
    }
    // zlib's internal state points back at its z_stream, so the struct has to stay at one address.
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    int init_status() const { return status_; }
    z_stream& z() { return z_; }

  private:
    z_stream z_{};
    int status_;
};

std::string zlib_text(const z_stream& z, int code) {
    if (z.msg != nullptr) return z.msg;
    const char* text = zError(code);
    return text != nullptr ? text : "gzip error";
}

}  // namespace

Result<Bytes> gunzip_svg(std::span<const std::uint8_t> compressed) {
    if (compressed.size() > kSvgInputCap) return std::unexpected(std::string(kSvgTooLarge));
    InflateStream stream;
    z_stream& z = stream.z();
    if (stream.init_status() != Z_OK) {
        return std::unexpected(zlib_text(z, stream.init_status()));
    }

    std::vector<std::uint8_t> chunk(kReadChunk);
    Bytes out;
    std::size_t fed = 0;
    for (;;) {
        if (z.avail_in == 0 && fed < compressed.size()) {
            const std::size_t n = std::min(kGzipInputBuffer, compressed.size() - fed);
            // zlib does not write through next_in.
            z.next_in = const_cast<Bytef*>(compressed.data() + fed);
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        const int ret = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - z.avail_out;
        if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR ||
            ret == Z_STREAM_ERROR) {
            return std::unexpected(zlib_text(z, ret == Z_NEED_DICT ? Z_DATA_ERROR : ret));
        }
        // At exactly the cap the loop inflates once more: any further byte is refused.
        if (produced > kSvgzOutputCap - out.size()) {
            return std::unexpected(std::string(kFileTooLarge));
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
        if (ret == Z_STREAM_END) return out;
        // Z_BUF_ERROR means no progress was possible. The output chunk is fresh on each pass, so
        // with all input fed and consumed the stream ended before its trailer.
        if (ret == Z_BUF_ERROR && z.avail_in == 0 && fed == compressed.size()) {
            return std::unexpected(std::string("unexpected end of file"));
        }
    }
}

}  // namespace orvane::preview_image::decode
