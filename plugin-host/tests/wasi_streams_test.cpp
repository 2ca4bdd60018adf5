// The stream methods of WASI descriptors and the standard streams, driven by a C guest
// (guests/wasi_io.c) that reads and writes them with blocking built-ins.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "guest_files.hpp"
#include "guests/fnv1a.h"
#include "orvane/plugin_host/plugin.hpp"
#include "wasi_support.hpp"

namespace orvane::plugin_host {
namespace {

namespace fs = std::filesystem;
using component::Val;
using wasi_testing::open_fds;
using wasi_testing::read_file;
using wasi_testing::TempDir;
using wasi_testing::write_file;
using wit::Wit;

// The lookup in call uses this interface name, so it must match what the guest exports.
const char* const kDriver = "test:wasi-io/driver";

// error-code cases as the driver answers them; -1 is success.
constexpr int32_t kOk = -1, kBadDescriptor = 2, kFileTooLarge = 7, kIllegalByteSequence = 8,
                  kInvalid = 11, kIsDirectory = 13, kNotDirectory = 23, kNotPermitted = 30;
// descriptor-type cases.
constexpr uint8_t kFifo = 3, kDirectory = 2, kSymbolicLink = 4, kRegularFile = 5;

// What one read-file call saw. The total and the hash cover the whole stream, while kept holds at
// most its first 64 KiB.
struct Read {
    std::string kept;
    uint64_t total = 0;
    uint32_t hash = 0;
    int32_t code = 0;
};

// The map would merge a name delivered twice, so count keeps the length of the list as it came.
struct Listing {
    std::map<std::string, uint8_t> entries;
    size_t count = 0;
    int32_t code = 0;
};

// Wraps one instance of the streaming guest. A call that fails outright throws, and WASI errors
// come back as codes in the results.
struct Driver {
    std::shared_ptr<PluginInner> plugin;

    explicit Driver(const std::vector<PreopenEntry>& preopens) {
        auto made = new_plugin_instance(host(), compiled_guest("wasi_io"), preopens);
        if (!made) throw std::runtime_error(made.error().chain());
        plugin = *made;
    }
    // Both the lookup and the returned value are dereferenced unchecked, so the name must be an
    // export that returns something.
    Val call(const char* name, std::vector<Val> args) {
        auto got = plugin->instance().call(*plugin->instance().func(kDriver, name), args);
        if (!got) throw std::runtime_error(std::string(name) + ": " + got.error().chain());
        return **got;
    }
    // By default the guest reads from the first preopen and runs to the end, since no stream
    // reaches UINT64_MAX bytes.
    Read read(const std::string& path, uint64_t offset = 0, uint32_t room = 4096,
              uint64_t stop_after = UINT64_MAX, uint32_t dir = 0) {
        const Val r = call("read-file", {Val::u32(dir), Val::string(path), Val::u64(offset),
                                         Val::u32(room), Val::u64(stop_after)});
        Read out;
        for (const Val& b : r.items[0].items)
            out.kept.push_back(char(b.bits));
        out.total = r.items[1].bits;
        out.hash = uint32_t(r.items[2].bits);
        out.code = int32_t(r.items[3].bits);
        return out;
    }
    // With writable false the guest's descriptor lacks write access, which lets a test see how the
    // stream call itself answers.
    int32_t write(const std::string& path, const std::string& data, uint64_t offset,
                  bool append = false, bool writable = true, uint32_t chunk = 3, uint32_t dir = 0) {
        std::vector<Val> bytes;
        // The cast to uint8_t keeps bytes above 0x7f in range: 0xff in a signed char is -1 and
        // becomes 255.
        for (char c : data)
            bytes.push_back(Val::u8(uint8_t(c)));
        return int32_t(
            call("write-file",
                 {Val::u32(dir), Val::string(path), Val::list(std::move(bytes)), Val::u64(offset),
                  Val::boolean(append), Val::boolean(writable), Val::u32(chunk)})
                .bits);
    }
    Listing list(const std::string& path, uint32_t room = 2, uint32_t dir = 0) {
        const Val r = call("list-dir", {Val::u32(dir), Val::string(path), Val::u32(room)});
        Listing out;
        // Names and types arrive as two parallel lists and are joined by index.
        for (size_t i = 0; i < r.items[0].items.size(); ++i)
            out.entries[r.items[0].items[i].text] = uint8_t(r.items[1].items[i].bits);
        out.count = r.items[0].items.size();
        out.code = int32_t(r.items[2].bits);
        return out;
    }
};

// Test data that betrays a shifted or lost block. With i * 131 alone the bytes would repeat every
// 256; adding i / 7 stretches the period to 1792, of which 4096 is no multiple. The first bytes
// are 0, 131 and 6, the last from 262 & 0xff.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 7) & 0xff);
    return s;
}

// Uses the hash function from the guests' folder, so both sides can be compared. The length is
// narrowed to int32_t, which limits the input to less than 2 GiB.
uint32_t hash_of(const std::string& s) {
    return fnv1a_bytes(reinterpret_cast<const unsigned char*>(s.data()), int32_t(s.size()));
}

TEST(WasiStreams, ReadViaStreamGivesTheFileFromItsOffset) {
    TempDir tmp;
    const std::string content = pattern(200000);
    write_file(tmp.path() / "f", content);
    write_file(tmp.path() / "empty", "");
    fs::create_directory(tmp.path() / "sub");
    Driver d({{tmp.path().string(), "/", true}});
    struct Case {
        const char* what;
        const char* path;
        uint64_t offset;
        uint32_t room;
        uint64_t stop_after;
        uint64_t total;
        int32_t code;
    };
    // The totals follow from the 200000-byte file: from offset 150000, 50000 bytes remain. A
    // reader told to stop after 10000 bytes gets there during its third read of 4096, which makes
    // 12288.
    const Case cases[] = {
        {"whole file, small reads", "f", 0, 4096, UINT64_MAX, 200000, kOk},
        {"whole file, one big read", "f", 0, 1 << 20, UINT64_MAX, 200000, kOk},
        {"from an offset", "f", 150000, 777, UINT64_MAX, 50000, kOk},
        {"past the end", "f", 300000, 4096, UINT64_MAX, 0, kOk},
        {"an empty file", "empty", 0, 4096, UINT64_MAX, 0, kOk},
        {"dropped early: the future is still ok", "f", 0, 4096, 10000, 12288, kOk},
        {"an offset no file can have", "f", uint64_t(1) << 63, 4096, UINT64_MAX, 0, kInvalid},
        {"a directory", "sub", 0, 4096, UINT64_MAX, 0, kIsDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = d.read(c.path, c.offset, c.room, c.stop_after);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.total, c.total);
        // The path is compared as a std::string because two char pointers would compare by
        // address. Testing the offset first matters too: substr throws when its start lies beyond
        // the end.
        const std::string want = c.offset < content.size() && c.path == std::string("f")
                                     ? content.substr(size_t(c.offset), size_t(c.total))
                                     : std::string();
        EXPECT_EQ(r.hash, hash_of(want));
        // The guest keeps only the first 64 KiB; the rest of the file is covered by the total and
        // the hash.
        EXPECT_EQ(r.kept, want.substr(0, 64 * 1024));
    }
}

TEST(WasiStreams, WriteAndAppendViaStreamChangeTheFileOnDisk) {
    TempDir tmp;
    const fs::path f = tmp.path() / "f";
    Driver d({{tmp.path().string(), "/", false}});

    EXPECT_EQ(d.write("f", "hello world", 0), kOk);
    EXPECT_EQ(read_file(f), "hello world");
    // "WASI!" replaces the five bytes of "world" at offset 6, so the length stays 11.
    EXPECT_EQ(d.write("f", "WASI!", 6), kOk);
    EXPECT_EQ(read_file(f), "hello WASI!");
    // The file ends at 11 and the write starts at 20, which leaves 9 zero bytes between.
    EXPECT_EQ(d.write("f", "++", 20), kOk);  // past the end: a hole of zeros
    EXPECT_EQ(read_file(f), std::string("hello WASI!") + std::string(9, '\0') + "++");
    // The offset 0 plays no part in an append: the data lands at the end, at byte 22.
    EXPECT_EQ(d.write("f", " tail", 0, /*append=*/true), kOk);
    EXPECT_EQ(read_file(f), std::string("hello WASI!") + std::string(9, '\0') + "++ tail");

    const std::string big = pattern(20000);
    EXPECT_EQ(d.write("big", big, 0, false, true, 4096), kOk);
    EXPECT_EQ(read_file(tmp.path() / "big"), big);

    const auto before = read_file(f);
    EXPECT_EQ(d.write("f", "x", 0, false, /*writable=*/false), kBadDescriptor);
    // 2 to the power of 63 does not fit a signed 64-bit file offset, so the offset itself is
    // invalid.
    EXPECT_EQ(d.write("f", "x", uint64_t(1) << 63), kInvalid);
    // This offset is still valid, but three bytes from it would end past INT64_MAX, so the size is
    // refused and not the offset.
    EXPECT_EQ(d.write("f", "xyz", uint64_t(INT64_MAX) - 1), kFileTooLarge);
    EXPECT_EQ(read_file(f), before);
}

TEST(WasiStreams, BelowAReadOnlyPreopenStreamsReadButNeverWrite) {
    TempDir tmp;
    write_file(tmp.path() / "f", "kept as it is");
    Driver d({{tmp.path().string(), "/", true}});
    EXPECT_EQ(d.read("f").kept, "kept as it is");
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "write");
        // Also a descriptor without write access, yet the answer is kNotPermitted and not the
        // kBadDescriptor seen below a writable preopen: the read-only preopen decides.
        EXPECT_EQ(d.write("f", "changed", 0, append, /*writable=*/false), kNotPermitted);
    }
    EXPECT_EQ(read_file(tmp.path() / "f"), "kept as it is");
}

TEST(WasiStreams, ReadDirectoryListsEveryEntryWithItsTypeAndNoDots) {
    TempDir tmp;
    const fs::path root = tmp.path();
    write_file(root / "file", "x");
    fs::create_directory(root / "sub");
    fs::create_directory(root / "sub" / "empty");
    fs::create_symlink("file", root / "link");
    fs::create_symlink("nowhere", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    // With the folder empty made above, sub holds 41 entries.
    for (int i = 0; i < 40; ++i)
        write_file(root / "sub" / ("n" + std::to_string(i)), "");

    for (bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only" : "read-write");
        Driver d({{root.string(), "/", read_only}});
        const Listing top = d.list(".", 2);
        EXPECT_EQ(top.code, kOk);
        // Links are listed as links, whatever they lead to, so the dangling one appears like the
        // other.
        EXPECT_EQ(top.entries, (std::map<std::string, uint8_t>{{"file", kRegularFile},
                                                               {"sub", kDirectory},
                                                               {"link", kSymbolicLink},
                                                               {"dangling", kSymbolicLink},
                                                               {"pipe", kFifo}}));
        // Equal to the size of the map, so no name was delivered twice.
        EXPECT_EQ(top.count, 5u);
        const Listing sub = d.list("sub", 64);
        EXPECT_EQ(sub.code, kOk);
        EXPECT_EQ(sub.count, 41u);
        EXPECT_EQ(sub.entries.at("empty"), kDirectory);
        EXPECT_EQ(d.list("sub/empty").count, 0u);
        EXPECT_EQ(d.list("sub/empty").code, kOk);
        EXPECT_EQ(d.list("file").code, kNotDirectory);
    }
}

TEST(WasiStreams, ANameThatIsNoStringEndsTheListingWithItsError) {
    TempDir tmp;
    // Linux accepts the byte 0xff in a file name, but it can't occur in UTF-8, so this name has no
    // form as a component string.
    write_file(tmp.path() / "bad\xff", "");
    Driver d({{tmp.path().string(), "/", true}});
    const Listing l = d.list(".");
    EXPECT_EQ(l.code, kIllegalByteSequence);
    // The folder has no other entry, so the listing fails without delivering any name.
    EXPECT_EQ(l.count, 0u);
}

// What reaches the process's own standard output and error while `body` runs.
std::pair<std::string, std::string> captured(const std::function<void()>& body) {
    TempDir tmp;
    // Flushes text buffered earlier while descriptors 1 and 2 still lead to the real output, or it
    // would end up in the captured files.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int out = ::open((tmp.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = ::open((tmp.path() / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // An exception from the body is held back until both descriptors are restored; otherwise the
    // test runner's later output would go to the files.
    std::exception_ptr failed;
    try {
        body();
    } catch (...) {
        failed = std::current_exception();
    }
    // Pushes out what the body left in the buffers before the descriptors are switched back, so
    // that it counts as captured.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    for (int fd : {saved_out, saved_err, out, err})
        ::close(fd);
    if (failed) std::rethrow_exception(failed);
    return {read_file(tmp.path() / "out"), read_file(tmp.path() / "err")};
}

TEST(WasiCli, StdoutAndStderrAreDiscardedAndStdinEndsAtOnce) {
    Driver d({});
    std::vector<Val> out, err;
    for (char c : std::string("written to stdout\n"))
        out.push_back(Val::u8(uint8_t(c)));
    for (char c : pattern(30000))  // more than one write of the guest's stream
        err.push_back(Val::u8(uint8_t(c)));
    // Declared outside the lambda because captured runs the body for its effect and returns only
    // the two texts.
    Val codes;
    const auto [host_out, host_err] = captured([&] {
        codes = d.call("stdio", {Val::list(out), Val::list(err)});
    });
    EXPECT_EQ(host_out, "");
    EXPECT_EQ(host_err, "");
    ASSERT_EQ(codes.items.size(), 4u);
    EXPECT_EQ(int32_t(codes.items[0].bits), kOk);  // stdout's future
    EXPECT_EQ(int32_t(codes.items[1].bits), kOk);  // stderr's future
    EXPECT_EQ(int32_t(codes.items[2].bits), 1);    // stdin: DROPPED, nothing read
    EXPECT_EQ(int32_t(codes.items[3].bits), kOk);  // stdin's future
}

TEST(WasiStreams, StreamsAndDescriptorsLeaveNoFileDescriptorOpen) {
    TempDir tmp;
    write_file(tmp.path() / "f", pattern(100000));
    fs::create_directory(tmp.path() / "sub");
    // Taken before the instance exists, for the final check after it is gone.
    const size_t fds = open_fds();
    {
        Driver d({{tmp.path().string(), "/", false}});
        // An ASSERT here leaves only the lambda, so later rounds still run after a failure.
        auto round = [&] {
            ASSERT_EQ(int32_t(d.call("abandon", {Val::u32(0), Val::string("f")}).bits), kOk);
            // Stops after 5000 of the 100000 bytes, so the stream is dropped with data still
            // unread.
            ASSERT_EQ(d.read("f", 0, 1000, 5000).code, kOk);
            ASSERT_EQ(d.read("f").total, 100000u);
            ASSERT_EQ(d.list("sub").code, kOk);
            ASSERT_EQ(d.write("g", "data", 0), kOk);
        };
        // Ends the guest drops as a call returns are let go at the loop's next run: the
        // count after a round stays the same, round after round.
        round();
        const size_t with_instance = open_fds();
        // A descriptor lost in each round would put the count ten above the baseline.
        for (int i = 0; i < 10; ++i)
            round();
        EXPECT_EQ(open_fds(), with_instance);
    }
    EXPECT_EQ(open_fds(), fds);
}

}  // namespace
}  // namespace orvane::plugin_host
