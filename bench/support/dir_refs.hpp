#pragma once

// The references of the listing benches, the bare system calls: a getdents64 loop that
// keeps every name and its kind as any listing must, a one-thread sort of those names,
// and the C loop of a stat pass, readdir with fstatat(dirfd, name). And the folders they
// read.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

struct Dirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

// Names and kinds as a listing keeps them: the names in one buffer, an end offset each.
struct NameBuffer {
    std::string bytes;
    std::vector<std::uint32_t> ends;
    std::vector<unsigned char> kinds;
};

// Into buffers kept from an earlier round, so the loop's time does not depend on how the
// allocator treated memory freed just before it.
inline void getdents_names_into(const std::string& dir, NameBuffer& out) {
    out.bytes.clear();
    out.ends.clear();
    out.kinds.clear();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) std::exit(1);
    alignas(8) static char buf[1 << 16];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
            off += d->reclen;
            if (d->name[0] == '.' && (d->name[1] == 0 || (d->name[1] == '.' && d->name[2] == 0)))
                continue;
            out.bytes.append(d->name);
            out.ends.push_back(static_cast<std::uint32_t>(out.bytes.size()));
            out.kinds.push_back(d->type);
        }
    }
    ::close(fd);
}

inline NameBuffer getdents_names(const std::string& dir) {
    NameBuffer out;
    getdents_names_into(dir, out);
    return out;
}

// The names of a buffer sorted by their bytes on one thread with std::sort: what ordering
// a listing costs at the least, for the processor-time reference of a sorted open.
inline void sort_names_by_bytes(const NameBuffer& names, std::vector<std::string_view>& out) {
    out.clear();
    out.reserve(names.ends.size());
    std::uint32_t begin = 0;
    for (const std::uint32_t end : names.ends) {
        out.emplace_back(names.bytes.data() + begin, end - begin);
        begin = end;
    }
    std::sort(out.begin(), out.end());
}

// The physical limit of a stat pass: one fstatat per name relative to the open folder.
inline std::size_t readdir_fstatat(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) std::exit(1);
    std::size_t statted = 0;
    std::uint64_t bytes = 0;
    while (const dirent* e = ::readdir(d)) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0) {
            ++statted;
            bytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
    ::closedir(d);
    return statted + (bytes == 0);
}

// A folder of count entries: names of realistic length and case, a tenth of them folders,
// the files of a few dozen bytes.
inline void generate_folder(const std::filesystem::path& dir, int count) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%06d-%s", i % 3 == 0 ? "Document" : "document", i,
                      i % 10 == 0 ? "folder" : "notes.txt");
        const std::filesystem::path p = dir / name;
        if (i % 10 == 0) {
            ::mkdir(p.c_str(), 0755);
        } else {
            // The name over and over, cut to the file's size.
            std::string body;
            while (body.size() < 97) body += name;
            const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) {
                if (::write(fd, body.data(), static_cast<std::size_t>(i % 97)) < 0)
                    std::perror("write");
                ::close(fd);
            }
        }
    }
}

}  // namespace orvane::bench
