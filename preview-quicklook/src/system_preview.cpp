/*
 * Reads a file's metadata, works out where its cached thumbnail may lie, tells whether a
 * thumbnail's recorded texts still match the file, and compares two paths. The functions share no
 * state, so results pass between them only through the caller. A URI is hashed and compared byte
 * for byte, so another escaping of the same path gives another cache name and fails the currency
 * check.
 */
#include "orvane/preview_quicklook/system_preview.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <charconv>

namespace orvane::preview_quicklook {

namespace fs = std::filesystem;

ui_model::preview::PreviewerSpec system_previewer_spec() {
    return ui_model::preview::quicklook_previewer_spec();
}

FileFacts read_file_facts(const fs::path& path) {
    FileFacts facts;
    struct statx st {};
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(AT_FDCWD, path.c_str(), 0, mask, &st) != 0) return facts;
    facts.found = true;
    // A successful call may still leave fields unfilled; stx_mask tells which ones hold real
    // values, so an absent time stays empty instead of showing as 1970.
    facts.is_directory = (st.stx_mask & STATX_TYPE) && S_ISDIR(st.stx_mode);
    facts.is_regular = (st.stx_mask & STATX_TYPE) && S_ISREG(st.stx_mode);
    if (!facts.is_directory && (st.stx_mask & STATX_SIZE)) facts.size = st.stx_size;
    if (st.stx_mask & STATX_MTIME)
        facts.modified = FileTime{st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
    if (st.stx_mask & STATX_BTIME)
        facts.created = FileTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
    return facts;
}

std::string thumbnail_file_name(std::string_view uri) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(uri.data(), uri.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    name.reserve(length * 2 + 4);
    for (unsigned int i = 0; i < length; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    return name + ".png";
}

std::vector<fs::path> thumbnail_candidates(std::string_view uri) {
    fs::path cache;
    const char* xdg = ::getenv("XDG_CACHE_HOME");
    // An empty or relative value falls through to HOME; if that is not absolute either, there are
    // no candidates.
    if (xdg && xdg[0] == '/') {
        cache = xdg;
    } else {
        const char* home = ::getenv("HOME");
        if (!home || home[0] != '/') return {};
        cache = fs::path(home) / ".cache";
    }
    const std::string name = thumbnail_file_name(uri);
    std::vector<fs::path> out;
    for (const char* size : {"large", "normal", "x-large", "xx-large"})
        out.push_back(cache / "thumbnails" / size / name);
    return out;
}

bool thumbnail_is_current(std::optional<std::string_view> thumb_uri,
                          std::optional<std::string_view> thumb_mtime, std::string_view uri,
                          std::int64_t mtime_seconds) {
    if (!thumb_uri || !thumb_mtime || *thumb_uri != uri) return false;
    std::int64_t value = 0;
    const char* end = thumb_mtime->data() + thumb_mtime->size();
    const auto [ptr, ec] = std::from_chars(thumb_mtime->data(), end, value);
    // The whole text must be a number: "1700000000.5" stops at the dot, leaving ptr short of end,
    // and an empty text sets ec.
    return ec == std::errc{} && ptr == end && value == mtime_seconds;
}

bool same_host_path(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    // Empty components stand for repeated or trailing separators.
    const auto skip = [](fs::path::iterator& it, const fs::path::iterator& end) {
        while (it != end && it->empty()) ++it;
    };
    for (;;) {
        skip(ia, a.end());
        skip(ib, b.end());
        // Both must run out together: "/a/b/" equals "/a/b" once its empty last component is
        // skipped, while "/a" against "/a/b" is false. Dots and links are not resolved, so
        // "/a/./b" differs from "/a/b".
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (ia->native() != ib->native()) return false;
        ++ia;
        ++ib;
    }
}

}  // namespace orvane::preview_quicklook
