#include "orvane/plugin_host/plugin_registry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "guest_files.hpp"
#include "temp_dir.hpp"

namespace orvane::plugin_host {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<RegisteredPlugin> registered(const fs::path& file, std::string id = "demo") {
    vfs::PluginManifest manifest;
    manifest.id = std::move(id);
    auto json = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'{', '}'});
    return RegisteredPlugin::make(std::move(manifest), file, json, host());
}

void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(RegisteredPlugin, AMissingFileFailsEveryTimeAndNothingIsKept) {
    TempDir tmp;
    const fs::path file = tmp.path() / "absent.wasm";
    auto plugin = registered(file);
    for (int i = 0; i < 2; ++i) {
        auto failed = plugin->ensure_compiled();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "read wasm plugin " + file.string());
        EXPECT_EQ(plugin->compiled_state(), nullptr);
    }
    EXPECT_EQ(plugin->ensure_compiled_state().error(), "read wasm plugin " + file.string());
}

TEST(RegisteredPlugin, AFailedCompilationIsRetriedAndASuccessIsNeverRepeated) {
    TempDir tmp;
    const fs::path file = tmp.path() / "demo.wasm";
    write_bytes(file, {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00});  // a core module
    auto plugin = registered(file);

    auto failed = plugin->ensure_compiled();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("load wasm component: ")) << failed.error();
    EXPECT_EQ(plugin->compiled_state(), nullptr);

    write_bytes(file, guest_bytes("world_full"));
    ASSERT_TRUE(plugin->ensure_compiled());
    auto state = plugin->compiled_state();
    ASSERT_NE(state, nullptr);

    // Kept for good: a broken or missing file no longer matters.
    write_bytes(file, {0x01});
    ASSERT_TRUE(plugin->ensure_compiled());
    fs::remove(file);
    auto again = plugin->ensure_compiled_state();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, state);
    EXPECT_EQ(plugin->compiled_state(), state);
}

TEST(RegisteredPlugin, TheCompiledStatesPoolMakesInstancesOnItsOwnLinker) {
    auto plugin = registered(guest_path("world_full"), "org.example.demo");
    auto state = plugin->ensure_compiled_state();
    ASSERT_TRUE(state) << state.error();
    CompiledState& s = **state;
    EXPECT_EQ(s.pool.compiled(), s.compiled);
    EXPECT_EQ(s.pool.host().engine(), host().engine());
    EXPECT_EQ(s.pool.entry_count(), 0u);
    EXPECT_FALSE(s.pool.host().linker_built());

    auto runtime = get_or_create_runtime(s.pool, {});
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ((*runtime)->plugin_id(), "org.example.demo");
    EXPECT_TRUE(s.pool.host().linker_built());
    // The registered plug-in's own host only compiles.
    EXPECT_FALSE(plugin->host().linker_built());
}

// The plug-in file is a named pipe whose bytes the test writes once: a second compilation
// would find no writer, so it is seen waiting on the pipe instead of reading.
class PipeFile {
  public:
    explicit PipeFile(fs::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~PipeFile() {
        if (writer_ >= 0) ::close(writer_);
    }

    // Opens the writing end once some reader has opened the pipe; false when none did
    // within the limit.
    bool wait_for_reader() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer_ >= 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Whether a reader has the pipe open right now.
    bool has_reader() const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    void write_and_close(const std::vector<uint8_t>& bytes) {
        ::fcntl(writer_, F_SETFL, 0);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(writer_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(writer_);
        writer_ = -1;
    }
    // Ends a reader still waiting, so that no thread of a failed test stays blocked.
    void release_readers() const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }

  private:
    fs::path path_;
    int writer_ = -1;
};

TEST(RegisteredPlugin, ConcurrentCallersWaitForTheOneCompilation) {
    TempDir tmp;
    PipeFile pipe(tmp.path() / "demo.wasm");
    auto plugin = registered(tmp.path() / "demo.wasm");

    using Result = std::expected<void, std::string>;
    auto first = std::async(std::launch::async, [&] { return plugin->ensure_compiled(); });
    ASSERT_TRUE(pipe.wait_for_reader());
    // The first caller now reads the file while it holds the compile slot.
    std::vector<std::future<Result>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::async(std::launch::async, [&] { return plugin->ensure_compiled(); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them queue on the slot
    pipe.write_and_close(guest_bytes("world_full"));

    const Result got = first.get();
    EXPECT_TRUE(got) << got.error();
    bool all_done = true;
    for (auto& other : others) {
        all_done &= other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    EXPECT_TRUE(all_done);
    EXPECT_FALSE(pipe.has_reader()) << "a second compilation opened the file";
    pipe.release_readers();
    for (auto& other : others) {
        const Result r = other.get();
        EXPECT_TRUE(r) << r.error();
    }
    EXPECT_NE(plugin->compiled_state(), nullptr);
}

}  // namespace
}  // namespace orvane::plugin_host
