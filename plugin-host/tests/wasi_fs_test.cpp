/*
 * Runs a guest component inside a plug-in instance and checks the host's WASI answers against what
 * the host itself sees: the disk, the clocks and its own open descriptors. Most tests fill a
 * temporary folder, pass it to the driver as a preopen, ask the guest for an operation by name,
 * then compare both the answered code and the folder. The guest is told a directory by its index
 * in the preopen list, so the order of that list decides what a call reaches. Failures of the call
 * itself, such as a trap, travel apart from the error codes the guest answers. The wait test
 * builds its own instance from the linker, and the errno test needs no guest.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "guest_files.hpp"
#include "orvane/plugin_host/grant_policy.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/wasi.hpp"
#include "wasi_support.hpp"

namespace orvane::plugin_host {
namespace {

namespace fs = std::filesystem;
using component::TypeKind;
using component::Val;
using wasi_testing::open_fds;
using wasi_testing::read_file;
using wasi_testing::TempDir;
using wasi_testing::write_file;
using wit::ErrorCode;
using wit::Wit;

// Driver looks up its exports in this interface, so the string must match the one the guest was
// built with.
const char* const kDriver = "test:wasi-fs/driver";

// The error-code case indexes the driver answers; -1 is success.
constexpr int kOk = -1, kExist = 6, kInvalid = 11, kNoEntry = 19, kNotEmpty = 24,
              kNotPermitted = 30;

// Everything under a folder: kind, size, mtime, contents and link targets.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by path relative to the root, so the order in which the iterator visits entries does
    // not affect a comparison.
    std::map<std::string, std::string> out;
    // The iterator does not descend into symlinked folders by default, so a link leading out of
    // the root is recorded but not walked. The root itself is not an entry.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // lstat describes the link and not its target, so dangling and outward links are recorded
        // as they stand.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // The link count shows a hard link made elsewhere, and the nanoseconds show a rewrite that
        // left the same contents. The access time is left out because reading the files here may
        // change it.
        std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " ";
        // The symlink test has to come first: is_regular_file follows links, so a link to a file
        // would otherwise be recorded by its target's contents.
        if (e.is_symlink())
            v += fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            v += read_file(e.path());
        out[fs::relative(e.path(), root).string()] = v;
    }
    return out;
}

// Owns one plug-in instance and turns its exports into plain C++ calls. Only raw hands a failed
// call back to the test; the other calling methods throw, so a trap can't pass for an error code.
struct Driver {
    std::shared_ptr<PluginInner> plugin;

    // A failed instantiation throws here, so a test that expects one has to call
    // new_plugin_instance itself.
    explicit Driver(const std::vector<PreopenEntry>& preopens) {
        auto made = new_plugin_instance(host(), compiled_guest("wasi_fs"), preopens);
        if (!made) throw std::runtime_error(made.error().chain());
        plugin = *made;
    }
    // The lookup result is dereferenced unchecked, so the name must be one that the interface
    // exports.
    component::Func func(const char* name) const { return *plugin->instance().func(kDriver, name); }

    // The outer expected fails when the call does not complete, as after a trap or an exit. A WASI
    // error is an ordinary value inside a completed call.
    std::expected<std::optional<Val>, Error> raw(const char* name, std::vector<Val> args) {
        return plugin->instance().call(func(name), args);
    }
    // The guest export takes four arguments whatever the operation, so those that need a single
    // path send an empty second one.
    int op(const std::string& name, uint32_t dir, const std::string& path,
           const std::string& other = "") {
        auto got =
            raw("op", {Val::string(name), Val::u32(dir), Val::string(path), Val::string(other)});
        if (!got) throw std::runtime_error(name + ": " + got.error().message());
        // Keeps the low 32 bits and reads them as signed, so success comes out as -1 and not as
        // 4294967295.
        return int(int32_t((*got)->bits));
    }
    std::vector<std::string> preopen_names() {
        auto got = raw("preopen-names", {});
        if (!got) throw std::runtime_error(got.error().message());
        return *Wit<std::vector<std::string>>::from_val(**got);
    }
    // The stat's type case and size, or the error's case.
    std::expected<std::pair<uint32_t, uint64_t>, uint32_t> stat(uint32_t dir,
                                                                const std::string& path,
                                                                bool follow = true) {
        // With follow false, a symlink in the last place is described itself; with true, its
        // target is.
        auto got = raw("stat", {Val::u32(dir), Val::string(path), Val::boolean(follow)});
        if (!got) throw std::runtime_error(got.error().message());
        const Val& r = **got;
        // Case 1 is the error arm of the result, and the case index of its payload is the error
        // code.
        if (r.case_index() == 1) return std::unexpected(r.payload()->case_index());
        // Fields are taken by position, item 0 for the type and item 2 for the size, so this
        // depends on the field order of the stat record.
        return std::pair{r.payload()->items[0].case_index(), r.payload()->items[2].bits};
    }
    // Gives the link's text as stored, or the error's case when the result is in its error arm.
    std::expected<std::string, uint32_t> readlink(uint32_t dir, const std::string& path) {
        auto got = raw("readlink", {Val::u32(dir), Val::string(path)});
        if (!got) throw std::runtime_error(got.error().message());
        const Val& r = **got;
        if (r.case_index() == 1) return std::unexpected(r.payload()->case_index());
        return r.payload()->text;
    }
};

// Case indexes of the descriptor type, a numbering separate from the error codes above.
constexpr uint32_t kRegularFile = 5, kDirectory = 2, kSymbolicLink = 4;

TEST(WasiFs, AReadWritePreopenChangesTheDiskAsAsked) {
    TempDir tmp;
    const fs::path root = tmp.path();
    write_file(root / "a.txt", "hello world");
    Driver d({{root.string(), "/", false}});

    EXPECT_EQ(d.stat(0, "a.txt"), (std::pair<uint32_t, uint64_t>{kRegularFile, 11}));
    EXPECT_EQ(d.stat(0, ".")->first, kDirectory);
    EXPECT_EQ(d.stat(0, "missing"), std::unexpected(uint32_t(kNoEntry)));

    EXPECT_EQ(d.op("mkdir", 0, "sub"), kOk);
    EXPECT_TRUE(fs::is_directory(root / "sub"));
    EXPECT_EQ(d.op("mkdir", 0, "sub"), kExist);
    EXPECT_EQ(d.op("create", 0, "sub/new"), kOk);
    EXPECT_TRUE(fs::is_regular_file(root / "sub/new"));
    EXPECT_EQ(d.op("create", 0, "sub/new"), kExist);
    // The second path is taken from the first, so the new folder is sub/deeper.
    EXPECT_EQ(d.op("mkdir-below", 0, "sub", "deeper"), kOk);
    EXPECT_TRUE(fs::is_directory(root / "sub/deeper"));

    // The guest picks the size, as the call carries none: 11 bytes shrink to the first 3, "hel".
    EXPECT_EQ(d.op("set-size", 0, "a.txt"), kOk);
    EXPECT_EQ(read_file(root / "a.txt"), "hel");
    EXPECT_EQ(d.op("set-times", 0, "a.txt"), kOk);
    struct stat st {};
    ::stat((root / "a.txt").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(d.op("set-times-at", 0, "sub/new"), kOk);
    ::stat((root / "sub/new").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // The half second shows that the fraction reaches the disk and is not cut to whole seconds.
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);

    EXPECT_EQ(d.op("rename", 0, "a.txt", "sub/b.txt"), kOk);
    EXPECT_FALSE(fs::exists(root / "a.txt"));
    EXPECT_EQ(read_file(root / "sub/b.txt"), "hel");
    EXPECT_EQ(d.op("link", 0, "sub/b.txt", "c.txt"), kOk);
    // sub/b.txt and c.txt are now two names of one inode, which later steps rely on.
    EXPECT_EQ(fs::hard_link_count(root / "c.txt"), 2u);
    EXPECT_EQ(d.op("symlink", 0, "sub/b.txt", "s"), kOk);
    EXPECT_EQ(fs::read_symlink(root / "s"), "sub/b.txt");
    // The stored text comes back unresolved, although s resolves to a file.
    EXPECT_EQ(d.readlink(0, "s"), "sub/b.txt");
    EXPECT_EQ(d.stat(0, "s", false)->first, kSymbolicLink);
    EXPECT_EQ(d.stat(0, "s", true)->first, kRegularFile);
    // Following s leads to sub/b.txt, so via-link becomes the third name of that inode. Without
    // following, the symlink itself would be linked and the count would stay at 2.
    EXPECT_EQ(d.op("link-follow", 0, "s", "via-link"), kOk);
    EXPECT_EQ(fs::hard_link_count(root / "c.txt"), 3u);
    EXPECT_FALSE(fs::is_symlink(root / "via-link"));

    // Emptying the file through c.txt empties sub/b.txt as well, since both name the same inode.
    EXPECT_EQ(d.op("truncate", 0, "c.txt"), kOk);
    EXPECT_EQ(fs::file_size(root / "sub/b.txt"), 0u);
    EXPECT_EQ(d.op("unlink", 0, "c.txt"), kOk);
    EXPECT_FALSE(fs::exists(root / "c.txt"));
    // sub still holds b.txt, new and deeper. The empty folder deeper can go right after.
    EXPECT_EQ(d.op("rmdir", 0, "sub"), kNotEmpty);
    EXPECT_EQ(d.op("rmdir", 0, "sub/deeper"), kOk);
    EXPECT_FALSE(fs::exists(root / "sub/deeper"));
}

TEST(WasiFs, AReadOnlyPreopenReadsAndRefusesEveryChange) {
    TempDir tmp;
    const fs::path root = tmp.path();
    write_file(root / "f", "data");
    fs::create_directory(root / "dir");
    fs::create_directory_symlink("dir", root / "link");
    // The third field of a preopen is its read-only flag.
    Driver d({{root.string(), "/", true}});

    EXPECT_EQ(d.stat(0, "f"), (std::pair<uint32_t, uint64_t>{kRegularFile, 4}));
    EXPECT_EQ(d.op("open", 0, "f"), kOk);
    EXPECT_EQ(d.op("open-dir", 0, "dir"), kOk);
    EXPECT_EQ(d.readlink(0, "link"), "dir");

    // Taken after the permitted reads, so only the refused changes lie between the two snapshots.
    const auto before = snapshot(root);
    // Each row is an operation, its path and a second path or "". The sources f and dir exist
    // while g and new do not, so a missing source or a name already taken can't explain a refusal.
    const std::vector<std::array<const char*, 3>> changes = {
        {"mkdir", "new", ""},    {"rmdir", "dir", ""},       {"unlink", "f", ""},
        {"rename", "f", "g"},    {"link", "f", "g"},         {"link-follow", "f", "g"},
        {"symlink", "f", "g"},   {"create", "g", ""},        {"truncate", "f", ""},
        {"open-write", "f", ""}, {"open-mutate", "dir", ""}, {"set-times-at", "f", ""},
        {"set-times", "f", ""},  {"set-size", "f", ""},      {"mkdir-below", "dir", "new"},
    };
    for (const auto& [op, path, other] : changes)
        EXPECT_EQ(d.op(op, 0, path, other), kNotPermitted) << op;
    // The codes alone would not show an operation that altered something before it was refused.
    EXPECT_EQ(snapshot(root), before);
}

TEST(WasiFs, EveryEscapeIsRefusedAndNothingOutsideIsTouched) {
    TempDir tmp;
    // outside is a sibling of root, so one ".." above the preopen is enough to reach it.
    const fs::path root = tmp.path() / "root", outside = tmp.path() / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    write_file(outside / "secret", "s3cret");
    write_file(root / "f", "inside");
    fs::create_directory_symlink("../outside", root / "out");
    fs::create_symlink("../outside/secret", root / "secret-link");
    // chain1 leads to chain2, whose text enters sub, goes back up to root and then above it. The
    // escape shows only once the second link is resolved.
    fs::create_symlink("chain2", root / "chain1");
    fs::create_symlink("sub/../../outside/secret", root / "chain2");
    // Held open until the last call, so that the link through /proc/self/fd has a live target
    // while the guest tries it.
    const int held = ::open((outside / "secret").c_str(), O_RDONLY | O_CLOEXEC);
    fs::create_symlink("/proc/self/fd/" + std::to_string(held), root / "magic");
    Driver d({{root.string(), "/", false}});

    const auto inside = snapshot(root), before = snapshot(outside);
    // The preopen is writable, so these refusals can't come from a read-only flag. In some rows
    // the second path is the one that leaves, as in linking f to ../outside/linked. In the symlink
    // row the name abs lies inside and the absolute target is what gets refused.
    const std::vector<std::array<const char*, 3>> escapes = {
        {"open", "..", ""},
        {"stat", "../outside/secret", ""},
        {"open", "sub/../../outside/secret", ""},
        {"open", "/etc/passwd", ""},
        {"stat", "/", ""},
        {"open", "secret-link", ""},
        {"open", "out/secret", ""},
        {"open", "chain1", ""},
        {"open", "magic", ""},
        {"create", "out/new", ""},
        {"truncate", "secret-link", ""},
        {"mkdir", "../outside/new", ""},
        {"mkdir", "out/new", ""},
        {"unlink", "out/secret", ""},
        {"rmdir", "..", ""},
        {"link", "f", "../outside/linked"},
        {"link", "out/secret", "stolen"},
        {"link-follow", "secret-link", "stolen"},
        {"rename", "f", "../outside/moved"},
        {"rename", "out/secret", "stolen"},
        {"symlink", "/etc/passwd", "abs"},
        {"set-times-at", "out/secret", ""},
    };
    for (const auto& [op, path, other] : escapes)
        EXPECT_EQ(d.op(op, 0, path, other), kNotPermitted) << op << " " << path << " " << other;
    EXPECT_EQ(d.stat(0, "/etc"), std::unexpected(uint32_t(kNotPermitted)));
    EXPECT_EQ(d.readlink(0, "/etc"), std::unexpected(uint32_t(kNotPermitted)));
    // Nothing named x exists in outside, yet the answer is not kNoEntry: the way through out is
    // refused before the name can be reported missing.
    EXPECT_EQ(d.readlink(0, "out/x"), std::unexpected(uint32_t(kNotPermitted)));
    // The explicit length 3 keeps the zero byte and the x. Without it the string would end at "f",
    // which names an existing file.
    EXPECT_EQ(d.op("open", 0, std::string("f\0x", 3)), kInvalid);
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_EQ(snapshot(root), inside);
    ::close(held);
}

TEST(WasiFs, MagicLinksBelowAPreopenAreRefused) {
    // A preopen of this process's /proc entry: its links lead anywhere.
    Driver d({{"/proc/self", "/", true}});
    // root/etc/passwd crosses such a link midway, while fd/0 reaches one through the real folder
    // fd.
    for (const char* path : {"root", "cwd", "exe", "root/etc/passwd", "fd/0"})
        EXPECT_EQ(d.op("open", 0, path), kNotPermitted) << path;
    // An ordinary file below the same preopen still opens, so it is the links that are refused and
    // not the whole tree.
    EXPECT_EQ(d.op("open", 0, "status"), kOk);
}

TEST(WasiFs, PreopensAppearInListOrderAndAMissingOneFailsTheInstance) {
    TempDir a, b;
    write_file(b.path() / "only-in-b", "");
    {
        // Both folders carry the same guest name, so only the index tells them apart: 0 is the
        // writable a, 1 the read-only b.
        Driver d({{a.path().string(), "/", false}, {b.path().string(), "/", true}});
        EXPECT_EQ(d.preopen_names(), (std::vector<std::string>{"/", "/"}));
        EXPECT_EQ(d.stat(0, "only-in-b"), std::unexpected(uint32_t(kNoEntry)));
        EXPECT_EQ(d.stat(1, "only-in-b")->first, kRegularFile);
        // The same mkdir fails at index 1 and succeeds at index 0, so the read-only flag belongs
        // to each preopen and not to the instance.
        EXPECT_EQ(d.op("mkdir", 1, "x"), kNotPermitted);
        EXPECT_EQ(d.op("mkdir", 0, "x"), kOk);
    }
    EXPECT_TRUE(Driver({}).preopen_names().empty());

    // Counted after the earlier drivers are gone, so only the failed instantiation can alter the
    // number.
    const size_t fds = open_fds();
    const std::string missing = (a.path() / "missing").string();
    // The valid entry comes first, so a folder already opened for it has to be closed again when
    // the second entry fails.
    auto failed = new_plugin_instance(host(), compiled_guest("wasi_fs"),
                                      {{a.path().string(), "/a", false}, {missing, "/m", false}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "wasi preopen " + missing + ": No such file or directory");
    EXPECT_EQ(open_fds(), fds);
}

TEST(WasiFs, WithoutAPreopenThereIsNoDirectoryAndAMadeUpHandleTraps) {
    TempDir tmp;
    const auto before = snapshot(tmp.path());
    Driver d({});
    EXPECT_TRUE(d.preopen_names().empty());
    // Goes through raw because op would throw on the trap and the test could not look at the
    // error.
    auto trapped =
        d.raw("op", {Val::string("mkdir"), Val::u32(0), Val::string("x"), Val::string("")});
    ASSERT_FALSE(trapped);
    EXPECT_NE(trapped.error().chain().find("unknown handle index 57005"), std::string::npos)
        << trapped.error().chain();
    // After a trap the instance stays locked.
    EXPECT_TRUE(d.plugin->instance().locked());
    EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST(WasiFs, DroppedDescriptorsAndInstancesLeaveNoFileDescriptorOpen) {
    TempDir tmp;
    write_file(tmp.path() / "f", "x");
    // The baseline precedes the instance, so the last check also covers the descriptors held for
    // its preopens.
    const size_t fds = open_fds();
    {
        // One folder given twice counts as two preopens, each with its own flag.
        Driver d({{tmp.path().string(), "/", false}, {tmp.path().string(), "/ro", true}});
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(d.op("open", 0, "f"), kOk);
        EXPECT_EQ(d.preopen_names().size(), 2u);
    }
    EXPECT_EQ(open_fds(), fds);
}

// Takes the raw bits of each item, so it serves lists of any unsigned integer width, bytes
// included.
std::vector<uint64_t> u64s(const Val& list) {
    std::vector<uint64_t> out;
    for (const Val& v : list.items)
        out.push_back(v.bits);
    return out;
}

TEST(WasiClocks, TheClocksAreTheHostsWithPositiveResolutions) {
    Driver d({});
    auto got = d.raw("clocks", {});
    ASSERT_TRUE(got) << got.error().chain();
    // As the checks read them, items 0 and 1 are successive monotonic readings, 3 and 4 the system
    // clock's seconds and nanoseconds, and 2 and 5 the resolutions.
    const auto c = u64s(**got);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_GT(c[0], 0u);
    // Two readings in a row may be equal when the clock ticks coarsely, so this one is not strict.
    EXPECT_GE(c[1], c[0]);
    EXPECT_GT(c[2], 0u);
    EXPECT_GT(c[5], 0u);
    const auto host_now = std::chrono::system_clock::now().time_since_epoch();
    // Joins the two parts, so 5 seconds and 250000000 nanoseconds make 5.25. The one-second
    // tolerance covers the time between the guest's reading and the host's.
    const double guest = double(c[3]) + double(c[4]) / 1e9;
    EXPECT_NEAR(guest, std::chrono::duration<double>(host_now).count(), 1.0);
    // A full second has to be carried into the seconds, so the fraction stays below 1000000000.
    EXPECT_LT(c[4], 1000000000u);

    auto again = d.raw("clocks", {});
    ASSERT_TRUE(again);
    EXPECT_GT(u64s(**again)[0], c[1]) << "the monotonic clock advances";
}

TEST(WasiClocks, AWaitIsAPendingSubtaskWhileAnotherTaskRuns) {
    // A guest of the clock alone, against the plug-in linker's own host functions.
    const auto linker = build_plugin_linker();
    // The instance is given this state's table and address, so the state is declared first and
    // destroyed after it.
    HostState state;
    auto store = host().engine()->new_store();
    ASSERT_TRUE(store);
    auto made = component::Instance::make(compiled_guest("wasi_wait")->shared_component(), *linker,
                                          std::move(*store), state.table, &state);
    ASSERT_TRUE(made) << made.error().chain();
    component::Instance& guest = **made;
    auto call = [&](const char* name, std::vector<Val> args = {}) {
        auto got = guest.call(*guest.func(name), args);
        if (!got) throw std::runtime_error(std::string(name) + ": " + got.error().chain());
        return *got;
    };

    constexpr uint64_t kWait = 40'000'000;  // ns
    const auto began = std::chrono::steady_clock::now();
    // start gives back a task handle and does not wait for the result, which lets other calls
    // enter the guest while the nap is pending.
    auto nap = guest.start(*guest.func("nap"), std::vector<Val>{Val::u64(kWait)});
    ASSERT_TRUE(nap) << nap.error().message();
    EXPECT_FALSE(nap->done());
    EXPECT_EQ(call("status")->bits, 1u);  // STARTED: the wait went on as a subtask
    call("mark");                         // runs while the nap waits
    EXPECT_FALSE(nap->done());
    // Drives the guest's loop until the nap is done; its result is read only after that.
    ASSERT_TRUE(guest.run_until(*nap));
    auto slept = nap->result();
    ASSERT_TRUE(slept) << slept.error().message();
    // Only lower bounds are checked, by the guest's figure here and by the host's clock next,
    // because a busy machine may wake the task late.
    EXPECT_GE((*slept)->bits, kWait);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::nanoseconds(kWait));
    EXPECT_EQ(call("trace")->bits, 12u);       // the mark came before the nap ended
    EXPECT_GE(guest.loop_stats().sleeps, 1u);  // the loop slept on the timer, not spun
}

// Two instances are kept side by side so that draws can be compared both within one and between
// them.
TEST(WasiRandom, DrawsDifferAndEachContextHasItsOwnSeed) {
    Driver a({}), b({});
    auto draw = [](Driver& d, bool secure, uint64_t n) {
        auto got = d.raw("random-bytes", {Val::boolean(secure), Val::u64(n)});
        if (!got) throw std::runtime_error(got.error().message());
        return u64s(**got);
    };
    for (bool secure : {true, false}) {
        const auto x = draw(a, secure, 64), y = draw(a, secure, 64);
        EXPECT_EQ(x.size(), 64u);
        // Two honest draws of 64 bytes match with a chance of 2 to the power of -512, so equality
        // means a repeated stream.
        EXPECT_NE(x, y) << secure;
    }
    EXPECT_NE(draw(a, false, 64), draw(b, false, 64));
    auto seed = [](Driver& d) {
        return *Wit<std::tuple<uint64_t, uint64_t>>::from_val(**d.raw("insecure-seed", {}));
    };
    // The seed is fixed for an instance: asking again gives the same pair, while another instance
    // has a different one.
    EXPECT_EQ(seed(a), seed(a));
    EXPECT_NE(seed(a), seed(b));
}

TEST(WasiCli, TheGuestHasNoEnvironmentArgumentsCwdOrTerminal) {
    Driver d({});
    auto got = d.raw("cli", {});
    ASSERT_TRUE(got) << got.error().chain();
    // Each of the six answers is zero when the guest finds nothing of that kind.
    EXPECT_EQ(u64s(**got), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0}));
}

TEST(WasiCli, ExitEndsTheCallWithItsStatusAndLocksTheInstance) {
    Driver d({});
    // An exit does not return to the caller, so it surfaces as a failed call and the status is
    // found in the error text.
    auto exited = d.raw("exit", {Val::u8(3)});
    ASSERT_FALSE(exited);
    EXPECT_NE(exited.error().chain().find("guest exited with code 3"), std::string::npos)
        << exited.error().chain();
    EXPECT_TRUE(d.plugin->instance().locked());
}

// Without any grant: no directory, no network; the clocks and random sources answer all the
// same, since they need none. A network grant, even declared and approved, configures
// nothing: only directories reach an instance, as its preopens.
TEST(WasiGrants, WithoutAGrantOnlyTheUngatedCapabilitiesAnswer) {
    for (bool network_granted : {false, true}) {
        SCOPED_TRACE(network_granted ? "network grant declared and approved" : "no grant");
        vfs::PluginManifest manifest;
        manifest.id = "p";
        if (network_granted) {
            manifest.required_grants = {{vfs::GrantDeclaration::Network{{"example.org"}, {}}}};
            const grant_policy::GrantRequest request{
                "net", std::nullopt, "example.org", std::nullopt, std::nullopt, false, false};
            // Makes sure the request passes against the manifest, so the second round covers an
            // approved grant and not one that was turned down.
            ASSERT_TRUE(grant_policy::validate_request(manifest, {&request, 1}));
        }
        // The driver receives the empty preopen list and nothing of the manifest or the request.
        Driver d({});
        constexpr uint64_t kAccessDenied = 0;
        // An ASSERT inside a check leaves only that function, so the remaining rows still run.
        struct Row {
            const char* capability;
            std::function<void()> check;
        };
        // The checks capture d by reference, so they must not outlive this round of the loop.
        const std::vector<Row> rows = {
            {"file system", [&] { EXPECT_TRUE(d.preopen_names().empty()); }},
            {"network",
             [&] {
                 auto got = d.raw("network", {});
                 ASSERT_TRUE(got) << got.error().chain();
                 EXPECT_EQ(u64s(**got),
                           (std::vector<uint64_t>{kAccessDenied, kAccessDenied, kAccessDenied}));
             }},
            {"clocks",
             [&] {
                 auto got = d.raw("clocks", {});
                 ASSERT_TRUE(got) << got.error().chain();
                 EXPECT_GT(u64s(**got)[0], 0u);
                 EXPECT_GT(u64s(**got)[3], 0u);  // the system clock's seconds
             }},
            {"random",
             [&] {
                 for (bool secure : {true, false}) {
                     auto got = d.raw("random-bytes", {Val::boolean(secure), Val::u64(16)});
                     ASSERT_TRUE(got) << got.error().chain();
                     EXPECT_EQ((*got)->items.size(), 16u);
                 }
                 EXPECT_TRUE(d.raw("insecure-seed", {}));
             }},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.capability);
            row.check();
        }
    }
}

TEST(WasiFs, ErrnoValuesMapToTheirErrorCodes) {
    const std::vector<std::pair<int, ErrorCode>> table = {
        {EACCES, {ErrorCode::Access{}}},
        {ENOENT, {ErrorCode::NoEntry{}}},
        {EEXIST, {ErrorCode::Exist{}}},
        {ENOTDIR, {ErrorCode::NotDirectory{}}},
        {EISDIR, {ErrorCode::IsDirectory{}}},
        {ENOTEMPTY, {ErrorCode::NotEmpty{}}},
        {ELOOP, {ErrorCode::Loop{}}},
        {EPERM, {ErrorCode::NotPermitted{}}},
        {EXDEV, {ErrorCode::CrossDevice{}}},
        {EROFS, {ErrorCode::ReadOnly{}}},
        {ENOSPC, {ErrorCode::InsufficientSpace{}}},
        {EBADF, {ErrorCode::BadDescriptor{}}},
        {ENAMETOOLONG, {ErrorCode::NameTooLong{}}},
        {EINVAL, {ErrorCode::Invalid{}}},
    };
    for (const auto& [err, code] : table)
        EXPECT_EQ(wasi_error_from_errno(err), code) << err;
    // EHOSTDOWN is not in the table and falls to the catch-all case. Only the alternative is
    // tested, not anything it may carry.
    EXPECT_TRUE(std::holds_alternative<ErrorCode::Other>(wasi_error_from_errno(EHOSTDOWN).value));
}

}  // namespace
}  // namespace orvane::plugin_host
