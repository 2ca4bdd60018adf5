// The partial files copies write under: those of copies that died go with the next copy
// into their folder, with the space they held; those of live copies, in another process
// or in this one, are never touched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/transfer_local_fixture.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "preview_test_support.hpp"

namespace orvane::core::transfer::testing {
namespace {

constexpr std::uint64_t kBigSize = std::uint64_t{64} << 20;
constexpr std::string_view kPartialPrefix = ".orvane-partial-";

std::vector<std::string> partials_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const std::string& name : names_in(dir)) {
        if (name.starts_with(kPartialPrefix)) out.push_back(name);
    }
    return out;
}

// The bytes the folder's files hold on the disk, the folder itself left out.
std::uint64_t allocated_in(const fs::path& dir) {
    std::uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) == 0)
            total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    return total;
}

// The chunk of the held source before which its reads wait: a mebibyte is written by then.
constexpr std::size_t kHeldAt = 16;

// Waits until the run's read of the held source has reached its gate; false when the run
// ended instead. Held there, the run keeps its partial file as it is until the gate opens.
bool held_mid_file(const DetachedHandle& h, const preview::testing::ReadGate& gate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!gate.reached() && !h.is_finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const TransferSnapshot s = h.snapshot();
    return gate.reached() && !h.is_finished() && s.files_done == 0 && s.bytes_done > 0;
}

// A child process, killed at the latest when this goes.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
    Child& operator=(Child&&) = delete;
    ~Child() { kill(); }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_;
};

class transfer_partial_local : public LocalTransferTest {
  protected:
    void TearDown() override {
        held_.gate->open();
        LocalTransferTest::TearDown();
    }
    // A copy of the big file from a mount whose reads wait at kHeldAt: its run stays in the
    // middle of the file, with its partial file written that far, until the gate opens.
    TransferRequest held_request(const std::string& destination) {
        if (!held_.fs.exists("/big")) held_.fs.add_file("/big", std::string(kBigSize, 'h'));
        held_.gate->close(kHeldAt);
        TransferRequest r = request("src", destination);
        r.sources = {vfs::VPath::make("/big").value()};
        r.src_fs = held_.mount();
        r.preserve_owner = false;
        return r;
    }
    TransferRequest request(const std::string& source, const std::string& destination) const {
        TransferRequest r;
        r.kind = TransferKind::Copy;
        r.sources = {at(source)};
        r.destination = at(destination);
        r.src_fs = mount_;
        r.dst_fs = mount_;
        return r;
    }

    // Runs to the end, replacing what is there; the error, if any.
    std::optional<std::string> run(const TransferRequest& r) const {
        DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!h.is_finished() && std::chrono::steady_clock::now() < deadline) {
            if (h.snapshot().phase == TransferPhase::AwaitingDecision)
                h.resolve(ConflictDecision::ReplaceAll);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(h.is_finished()) << "the run did not end";
        std::optional<std::string> error = h.take_error();
        std::move(h).join();
        return error;
    }

    // A child process copying r (a held_request), held mid-file until it is killed; none
    // when the copy ended before it could be held.
    std::optional<Child> start_held_copy(const TransferRequest& r) const {
        int ready[2];
        if (::pipe(ready) != 0) return std::nullopt;
        const pid_t pid = ::fork();
        if (pid < 0) return std::nullopt;
        if (pid == 0) {
            ::close(ready[0]);
            DetachedHandle h = TransferHandle::spawn_worker(r, {}, false, false).detach();
            const char byte = held_mid_file(h, *held_.gate) ? 'p' : 'f';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
            for (;;)
                ::pause();
        }
        Child child(pid);
        ::close(ready[1]);
        struct pollfd p {
            ready[0], POLLIN, 0
        };
        char byte = 0;
        const bool answered = ::poll(&p, 1, 120000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (answered && byte == 'p') return child;
        return std::nullopt;
    }

    preview::testing::PluginFs held_;
};

// A copy of many small files killed while it runs leaves no partial file at all, and
// every file under its final name whole: small files are written unnamed.
TEST_F(transfer_partial_local, KilledCopyOfSmallFilesLeavesOnlyWholeFiles) {
    constexpr int kFiles = 3000;
    const std::string content(5000, 's');
    fs::create_directories(host("src/many"));
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(host("src/many/f" + std::to_string(i)), std::ios::binary) << content;
    fs::create_directories(host("dst"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        DetachedHandle h =
            TransferHandle::spawn_worker(request("src/many", "dst"), {}, false, false).detach();
        while (h.snapshot().files_done < 100 && !h.is_finished()) {
        }
        // Paused between two files, the run is still under way however long the kill takes
        // to come.
        h.pause_flag()->store(true);
        const char byte = h.is_finished() ? 'f' : 'r';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        for (;;)
            ::pause();
    }
    Child child(pid);
    ::close(ready[1]);
    struct pollfd p {
        ready[0], POLLIN, 0
    };
    char byte = 0;
    const bool answered = ::poll(&p, 1, 120000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    child.kill();
    ASSERT_TRUE(answered) << "the child's copy never got going";
    ASSERT_EQ(byte, 'r') << "the copy ended before it could be killed";
    const std::vector<std::string> left = names_in(host("dst/many"));
    EXPECT_EQ(partials_in(host("dst/many")), std::vector<std::string>{});
    EXPECT_LT(left.size(), static_cast<std::size_t>(kFiles)) << "killed before the end";
    for (const std::string& name : left) {
        std::ifstream in(host("dst/many/" + name), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << name;
    }
}

// Three copies killed mid-file each leave a partial file holding space; the next copy into
// that folder removes them all, and nothing but its own file is left there.
TEST_F(transfer_partial_local, KilledCopiesLeaveNothingOnceTheNextCopyRuns) {
    write_pattern(host("src/big"), kBigSize);
    fs::create_directories(host("dst"));
    const TransferRequest r = request("src/big", "dst");
    const TransferRequest held = held_request("dst");
    for (int i = 0; i < 3; ++i) {
        std::optional<Child> child = start_held_copy(held);
        ASSERT_TRUE(child) << "copy " << i << " ended before it could be killed";
        child->kill();
    }
    // Each copy but the first removed what the one before it left.
    ASSERT_EQ(partials_in(host("dst")).size(), 1u) << "the last killed copy left its file";
    EXPECT_GT(allocated_in(host("dst")), 0u);

    ASSERT_EQ(run(r), std::nullopt);
    EXPECT_EQ(names_in(host("dst")), std::vector<std::string>{"big"});
    EXPECT_EQ(fs::file_size(host("dst/big")), kBigSize);
    // The copy's own blocks, with a little room for the file system's bookkeeping.
    EXPECT_LE(allocated_in(host("dst")), kBigSize + (std::uint64_t{1} << 20))
        << "space still held in the folder";
}

// A partial file whose writer is alive, in another process or in another run of this one,
// stays while a copy into the same folder runs; once its process is gone it goes.
TEST_F(transfer_partial_local, LiveCopysPartialFileSurvivesAnotherCopy) {
    write_pattern(host("src/big"), kBigSize);
    write_file("src/small", "small");
    fs::create_directories(host("dst"));
    const TransferRequest big = held_request("dst");
    const TransferRequest small = request("src/small", "dst");

    // Another process.
    std::optional<Child> child = start_held_copy(big);
    ASSERT_TRUE(child) << "the copy ended before it could be held";
    const std::vector<std::string> held = partials_in(host("dst"));
    ASSERT_EQ(held.size(), 1u);
    const auto held_size = fs::file_size(host("dst") / held.front());
    ASSERT_EQ(run(small), std::nullopt);
    EXPECT_EQ(partials_in(host("dst")), held) << "the live process's partial file stays";
    EXPECT_EQ(fs::file_size(host("dst") / held.front()), held_size);

    // Another run of this process.
    DetachedHandle live = TransferHandle::spawn_worker(big, {}, false, false).detach();
    struct CancelOnExit {
        DetachedHandle& h;
        preview::testing::ReadGate& gate;
        ~CancelOnExit() {
            h.cancel();
            gate.open();
        }
    } cancel_on_exit{live, *held_.gate};
    ASSERT_TRUE(held_mid_file(live, *held_.gate)) << "the copy ended before it could be held";
    const std::vector<std::string> both = partials_in(host("dst"));
    ASSERT_EQ(both.size(), 2u);
    ASSERT_EQ(run(small), std::nullopt);
    EXPECT_EQ(partials_in(host("dst")), both) << "this process's live run keeps its file";

    child->kill();
    ASSERT_EQ(run(small), std::nullopt);
    std::vector<std::string> left = partials_in(host("dst"));
    EXPECT_EQ(left.size(), 1u) << "the killed process's file went, the live run's stayed";
    EXPECT_TRUE(left.empty() || left.front() != held.front());

    live.cancel();
    held_.gate->open();
    std::move(live).join();
    EXPECT_EQ(names_in(host("dst")), std::vector<std::string>{"small"})
        << "a cancelled copy removes its partial file";
}

// Under the partial prefix, only regular files are ever removed: a link (whatever it
// points to), a FIFO and a folder stay, and so does what the link points to.
TEST_F(transfer_partial_local, OnlyRegularFilesUnderThePrefixAreRemoved) {
    write_file("src/small", "small");
    write_file("victim", "keep");
    fs::create_directories(host("dst"));
    const std::string prefix(kPartialPrefix);
    fs::create_symlink(host("victim"), host("dst/" + prefix + "aaaaaaaaaaaa-1"));
    ASSERT_EQ(::mkfifo(host("dst/" + prefix + "bbbbbbbbbbbb-1").c_str(), 0644), 0);
    fs::create_directories(host("dst/" + prefix + "cccccccccccc-1"));
    write_file("dst/" + prefix + "dddddddddddd-1", "dead");
    ASSERT_EQ(run(request("src/small", "dst")), std::nullopt);
    EXPECT_EQ(names_in(host("dst")),
              (std::vector<std::string>{prefix + "aaaaaaaaaaaa-1", prefix + "bbbbbbbbbbbb-1",
                                        prefix + "cccccccccccc-1", "small"}));
    std::ifstream victim(host("victim"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
}

}  // namespace
}  // namespace orvane::core::transfer::testing
