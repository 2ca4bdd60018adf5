// Guest descriptors over the memfs guest: what each operation answers, the rename's
// target rule, a poisoned instance, a trap, drops deferred while a store is held, and a
// write whose data would need a call into the same instance.

#include "orvane/plugin_host/vfs/guest_mount.hpp"

#include <gtest/gtest.h>

#include "guest_files.hpp"
#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "orvane/vfs_types/streams.hpp"

namespace orvane::plugin_host::vfs {
namespace {

namespace gr = guest_runtime;
using vfs_types::block_on;
using vfs_types::ByteChunk;
using vfs_types::ErrorCode;
using vfs_types::Waker;

// Runs descriptors against a real memfs guest, from the first open to the release of the last
// handle. open_memfs makes an instance, asks it for its proto, opens a URI and drives the open
// pump until the ready status gives a root; open_at and create then reach nodes below that root.
// The other helpers drain streams, turn results into comparable text, or serve as write data that
// records what the write did to it. Tests make their own instances, because a trap or a poisoning
// lasts for the rest of an instance's life.
struct Mounted {
    std::shared_ptr<PluginInner> plugin;
    std::shared_ptr<const vfs_types::Descriptor> root;
};

// An open of uri on a fresh memfs instance, its ready status made into a root.
Mounted open_memfs(const std::string& uri) {
    // The host is shared by the whole run but the instance is new, so descriptors from two calls
    // belong to different instances; the rename test relies on that.
    auto made = new_plugin_instance(host(), compiled_guest("memfs"));
    if (!made) throw std::runtime_error(made.error().chain());
    Mounted m{*made, nullptr};
    std::optional<gr::ProtoHandle> proto;
    {
        // The guard has to go before blocking_proto_open below: that call locks the store itself,
        // and a thread that already holds a store is refused.
        auto guard = m.plugin->lock_store();
        auto got = gr::finish_get_proto(gr::run_get_proto(*guard, "memfs"));
        // Two layers are checked: the result fails when the run failed, and the optional inside it
        // is empty when the guest has no proto of that name.
        if (!got || !*got) throw std::runtime_error("no memfs proto");
        proto = **got;
    }
    auto stream = gr::blocking_proto_open(m.plugin, {proto->handle}, {wit::OpenSource::Uri{uri}},
                                          {"m1", uri});
    if (!stream) throw std::runtime_error("open failed");
    // Starts as an error, so that a store that cannot be acquired leaves a failed pump for the
    // check below.
    vfs_types::FsResult<vfs_types::StreamPtr<vfs_types::OpenStatus>> pump =
        std::unexpected(ErrorCode::Io);
    // The guard lives as long as this if statement: the pump is started under the store's lock,
    // and the lock is free again before drive_open polls, since the pump's loop takes it too.
    if (auto guard = m.plugin->acquire_store())
        pump = gr::start_open_pump(
            m.plugin->instance(), *stream, gr::pump_loop(m.plugin),
            [plugin = m.plugin](wit::Own<wit::FsDescriptorResource> d,
                                std::shared_ptr<MountSession> session) {
                // The captured plugin pointer keeps the instance alive for as long as the pump
                // holds this callback.
                return std::shared_ptr<const vfs_types::Descriptor>(
                    GuestDescriptor::make_root(d, plugin, session));
            },
            nullptr, nullptr);
    if (!pump) throw std::runtime_error("no open pump");
    auto ready = vfs_types::drive_open(**pump, {}, {});
    if (!ready) throw std::runtime_error("no ready status: " + ready.error().debug_string());
    m.root = ready->descriptor;
    return m;
}

// Opens a node for reading without the create flag. A failed open throws, so the test ends here
// and not later on a null descriptor.
std::shared_ptr<const vfs_types::Descriptor> open_at(const vfs_types::Descriptor& dir,
                                                     const std::string& path) {
    auto stream = dir.open_at(path, {}, {.read = true}, std::nullopt);
    auto ready = vfs_types::drive_open(*stream, {}, {});
    if (!ready) throw std::runtime_error("open " + path + ": " + ready.error().debug_string());
    return ready->descriptor;
}

// The cast is to a reference, so a descriptor of another class throws std::bad_cast instead of
// giving a null pointer.
const GuestDescriptor& guest(const std::shared_ptr<const vfs_types::Descriptor>& d) {
    return dynamic_cast<const GuestDescriptor&>(*d);
}

// Text makes a failed EXPECT_EQ print the error itself; a bare Io reads "Io".
std::string show(const vfs_types::FsResult<void>& r) {
    return r ? "success" : r.error().debug_string();
}

// Stops at the first poll without an item and does not ask why. A failed listing therefore just
// gives fewer names, and its error has to be read from the listing's result.
std::vector<std::string> names(vfs_types::Stream<vfs_types::DirectoryEntry>& stream) {
    std::vector<std::string> out;
    for (auto next = stream.poll_next(Waker::idle()); next.has_item();
         next = stream.poll_next(Waker::idle()))
        out.push_back(next.item().name);
    return out;
}

// Counts the polls of the data it hands a write.
class CountingStream final : public vfs_types::Stream<ByteChunk> {
  public:
    // The count lives with the test, because the stream itself is moved into the write; the int
    // must outlive the stream.
    explicit CountingStream(int* polls) : polls_(polls) {}
    vfs_types::StreamPoll<ByteChunk> poll_next(const Waker&) override {
        ++*polls_;
        return vfs_types::StreamPoll<ByteChunk>::ended();
    }

  private:
    int* polls_;
};

// The trap comes last here, since nothing after it can be answered by this instance.
TEST(GuestDescriptor, AnswersForTheRootAndANodeBelowIt) {
    auto m = open_memfs("memfs://one");
    EXPECT_EQ(m.root->host_path(), std::nullopt);
    // memfs gives the root its own name and a named directory icon, which is not kept.
    EXPECT_EQ(m.root->chrome_title(), (vfs_types::ChromeTitle{"memfs", std::nullopt}));
    EXPECT_EQ(*block_on(m.root->get_type()), vfs_types::DescriptorType::Directory);
    EXPECT_EQ(*block_on(m.root->get_flags()),
              (vfs_types::DescriptorFlags{.read = true, .write = true, .mutate_directory = true}));
    auto root_stat = block_on(m.root->stat());
    ASSERT_TRUE(root_stat);
    EXPECT_TRUE(root_stat->is_dir);
    // A directory's size is absent, not zero.
    EXPECT_EQ(root_stat->size, std::nullopt);

    // Two steps, so that the second open starts from a nested node; the root_handle check below
    // depends on it.
    auto docs = open_at(*m.root, "docs");
    auto readme = open_at(*docs, "readme.txt");
    EXPECT_EQ(readme->chrome_title().title, "readme.txt");
    EXPECT_EQ(*block_on(readme->get_type()), vfs_types::DescriptorType::RegularFile);
    // A node opened from a nested one still knows the mount's root.
    EXPECT_EQ(guest(readme).root_handle(), guest(m.root).handle());
    // Rules out that readme merely carries the root's own handle, which would make the line above
    // prove little.
    EXPECT_NE(guest(readme).handle(), guest(m.root).handle());

    EXPECT_EQ(block_on(m.root->stat_at("no/such")).error(), ErrorCode::NoEntry);
    // A trap fails the call with the runtime's text; the runtime keeps the instance shut,
    // but it is not poisoned: later calls fail with the runtime's text, not Io.
    auto trapped = block_on(m.root->stat_at("docs/trap"));
    ASSERT_FALSE(trapped);
    EXPECT_EQ(trapped.error().kind(), ErrorCode::Other);
    // An error without a message becomes an empty text here, so the search finds nothing and the
    // check fails cleanly.
    EXPECT_NE(trapped.error().message().value_or("").find("unreachable"), std::string::npos);
    EXPECT_FALSE(m.plugin->poisoned());
    // big.bin exists in memfs, so this failure comes from the state of the instance and not from
    // the path.
    auto after = block_on(m.root->stat_at("big.bin"));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind(), ErrorCode::Other);
}

// A listing comes in stages: a stream of names, then a result, and from that result a second
// stream with the stats and a completion of its own. Each stage can fail separately.
TEST(GuestDescriptor, ListsWithStatsDeferredToTheListingsResult) {
    auto m = open_memfs("memfs://one");
    auto listing = m.root->read_directory_at("", vfs_types::stat_mask::all);
    EXPECT_EQ(names(*listing.stream),
              (std::vector<std::string>{"docs", "big.bin", "fail-read", "fail-listing", "empty"}));
    auto result = block_on(*listing.result);
    ASSERT_TRUE(result) << result.error().debug_string();
    auto stats = (*result)->read_stat_all(vfs_types::stat_mask::all);
    std::vector<vfs_types::DirectoryEntry> got;
    for (auto next = stats.stream->poll_next(Waker::idle()); next.has_item();
         next = stats.stream->poll_next(Waker::idle()))
        got.push_back(std::move(next).take_item());
    // Guards the indexing below. The order is that of the names above, so index 1 is big.bin with
    // its 10000 bytes.
    ASSERT_EQ(got.size(), 5u);
    ASSERT_TRUE(got[1].stat);
    EXPECT_EQ(got[1].stat->size, 10000u);
    EXPECT_EQ(show(block_on(*stats.completion)), "success");

    auto missing = m.root->read_directory_at("no/such", vfs_types::stat_mask::all);
    // The stream of a missing directory simply ends, as an empty directory's would; the result is
    // what tells the two apart.
    EXPECT_TRUE(names(*missing.stream).empty());
    EXPECT_EQ(block_on(*missing.result).error(), ErrorCode::NoEntry);
}

TEST(GuestDescriptor, RenamesRelativeToATargetOfTheSameInstanceOnly) {
    auto m = open_memfs("memfs://one");
    // The same guest in a second instance, so the refusal turns on the instance and not on the
    // plug-in.
    auto other = open_memfs("memfs://two");
    auto docs = open_at(*m.root, "docs");
    // The root as target: the new path is from the root.
    EXPECT_EQ(show(block_on(m.root->rename_at("docs/readme.txt", *m.root, "moved.txt"))),
              "success");
    // A subdirectory as target: the new path is from there, not from the root.
    EXPECT_EQ(show(block_on(m.root->rename_at("moved.txt", *docs, "back.txt"))), "success");
    EXPECT_TRUE(block_on(m.root->stat_at("docs/back.txt")));
    EXPECT_FALSE(block_on(m.root->stat_at("back.txt")));
    // Another instance's node: refused before the guest is asked, nothing moves.
    auto refused = block_on(m.root->rename_at("docs/back.txt", *other.root, "x.txt"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ErrorCode::other("rename across mounts"));
    EXPECT_TRUE(block_on(m.root->stat_at("docs/back.txt")));
    EXPECT_FALSE(block_on(other.root->stat_at("x.txt")));
}

TEST(GuestDescriptor, APoisonedInstanceFailsWithIoAndReleasesNothing) {
    auto m = open_memfs("memfs://one");
    auto file = open_at(*m.root, "big.bin");
    // Sets directly the state that a throwing host import leaves behind.
    m.plugin->mark_poisoned();
    // chrome_title has no way to report an error, so a poisoned instance shows the stock title
    // "mount" in place of the guest's "memfs".
    EXPECT_EQ(m.root->chrome_title(), (vfs_types::ChromeTitle{"mount", std::nullopt}));
    EXPECT_EQ(block_on(m.root->stat()).error(), ErrorCode::Io);
    EXPECT_EQ(block_on(m.root->create_directory_at("x", false, std::nullopt)).error(),
              ErrorCode::Io);
    // The read does not fail at the call: it gives a stream without items, and the Io arrives
    // through the completion.
    auto read = file->read_stream(0);
    EXPECT_FALSE(read.stream->poll_next(Waker::idle()).has_item());
    EXPECT_EQ(show(block_on(*read.completion)), "Io");
    EXPECT_EQ(block_on(*m.root->read_directory_at("", {}).result).error(), ErrorCode::Io);
    int polls = 0;
    EXPECT_EQ(show(block_on(file->write_stream(std::make_unique<CountingStream>(&polls), 0))),
              "Io");
    // Zero polls: the write fails before it touches the caller's data.
    EXPECT_EQ(polls, 0);
    // No drop is queued. A poisoned instance is never locked again, so nothing would ever empty
    // the queue.
    file.reset();
    EXPECT_EQ(m.plugin->pending_drops(), 0u);
}

// The count of pending drops goes 1 while the store is held, still 1 once the guard is gone, and 0
// after the next call: letting the lock go releases nothing, taking it does.
TEST(GuestDescriptor, ALastHandleDroppedWhileTheStoreIsHeldGoesAtTheNextLock) {
    auto m = open_memfs("memfs://one");
    auto file = open_at(*m.root, "big.bin");
    // Noted before the reset, since the bare number is the one way left to ask for the node
    // afterwards.
    const uint32_t handle = guest(file).handle();
    {
        auto guard = m.plugin->acquire_store();
        ASSERT_TRUE(guard);
        file.reset();  // would wait for ever on its own store's lock
        EXPECT_EQ(m.plugin->pending_drops(), 1u);
    }
    EXPECT_EQ(m.plugin->pending_drops(), 1u);
    EXPECT_TRUE(block_on(m.root->stat()));
    EXPECT_EQ(m.plugin->pending_drops(), 0u);
    // The guest's side went with it.
    auto gone = gr::blocking_stat(m.plugin, {handle});
    EXPECT_FALSE(gone);
}

// Data that asks the same instance something before each chunk.
class AskingStream final : public vfs_types::Stream<ByteChunk> {
  public:
    // The answer is written from inside the write, so the pointer's target must outlive the
    // stream.
    AskingStream(std::shared_ptr<const vfs_types::Descriptor> dir,
                 vfs_types::FsResult<vfs_types::DescriptorStat>* asked)
        : dir_(std::move(dir)), asked_(asked) {}
    vfs_types::StreamPoll<ByteChunk> poll_next(const Waker&) override {
        if (done_) return vfs_types::StreamPoll<ByteChunk>::ended();
        done_ = true;
        *asked_ = block_on(dir_->stat());
        // The chunk is handed over even when the question failed. The stream reports no error of
        // its own, so a failed write can be laid to the nested call.
        return vfs_types::StreamPoll<ByteChunk>::item(ByteChunk::copy_of(std::vector<uint8_t>(9)));
    }

  private:
    std::shared_ptr<const vfs_types::Descriptor> dir_;
    vfs_types::FsResult<vfs_types::DescriptorStat>* asked_;
    bool done_ = false;
};

std::shared_ptr<const vfs_types::Descriptor> create(const vfs_types::Descriptor& dir,
                                                    const std::string& path) {
    auto opened = dir.open_at(path, {.create = true}, {.read = true, .write = true}, std::nullopt);
    auto ready = vfs_types::drive_open(*opened, {}, {});
    if (!ready) throw std::runtime_error("create " + path + ": " + ready.error().debug_string());
    return ready->descriptor;
}

// The completion is checked after the stream, because a read that broke off ends its stream just
// as a whole one does. The check is an EXPECT: it marks the test as failed and still returns the
// bytes so far.
std::vector<uint8_t> read_all(const vfs_types::Descriptor& file) {
    auto read = file.read_stream(0);
    std::vector<uint8_t> back;
    for (auto next = read.stream->poll_next(Waker::idle()); next.has_item();
         next = read.stream->poll_next(Waker::idle()))
        back.insert(back.end(), next.item().bytes().begin(), next.item().bytes().end());
    EXPECT_EQ(show(block_on(*read.completion)), "success");
    return back;
}

// The write polls its data while this thread holds the store, so the stat made from there is
// nested. The refusal reaches both the inner call and the write around it.
TEST(GuestDescriptor, AWriteWhoseDataCallsTheSameInstanceIsRefused) {
    auto m = open_memfs("memfs://one");
    auto target = create(*m.root, "copy.bin");
    // Starts as Io, so data that was never polled cannot pass for a refused question.
    vfs_types::FsResult<vfs_types::DescriptorStat> asked = std::unexpected(ErrorCode::Io);
    auto wrote = block_on(target->write_stream(std::make_unique<AskingStream>(m.root, &asked), 0));
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), ErrorCode::other("nested plug-in call refused"));
    EXPECT_EQ(asked.error(), ErrorCode::other("nested plug-in call refused"));
    // Only the call went; the instance serves the next one.
    EXPECT_FALSE(m.plugin->poisoned());
    EXPECT_TRUE(block_on(m.root->stat_at("big.bin")));
}

TEST(GuestDescriptor, ACopyBetweenTwoFilesOfOneInstanceGoesThroughTheSameLoop) {
    // The reader's chunks are written by the loop that the write runs: its pump finds them
    // queued and needs no call of its own.
    auto m = open_memfs("memfs://one");
    auto source = open_at(*m.root, "big.bin");
    auto target = create(*m.root, "copy.bin");
    // The two halves of the read part ways here: the stream is moved into the write, the
    // completion stays behind to be awaited.
    auto read = source->read_stream(0);
    EXPECT_EQ(show(block_on(target->write_stream(std::move(read.stream), 0))), "success");
    EXPECT_EQ(show(block_on(*read.completion)), "success");
    // read_all also checks both completions, so two reads cut short at the same place would not
    // pass as equal.
    EXPECT_EQ(read_all(*target), read_all(*source));
}

TEST(GuestDescriptor, AWriteOfManyChunksReadsBackWhole) {
    auto m = open_memfs("memfs://one");
    auto file = create(*m.root, "docs/new.bin");
    std::vector<ByteChunk> chunks;
    std::vector<uint8_t> want;
    for (int i = 0; i < 40; ++i) {
        // Sizes run from 1000 to 2443 bytes, 68860 in all, and each chunk is filled with its own
        // number, so a lost, repeated or swapped chunk shows in the comparison.
        std::vector<uint8_t> part(1000 + i * 37, uint8_t(i));
        want.insert(want.end(), part.begin(), part.end());
        chunks.push_back(ByteChunk::copy_of(part));
    }
    EXPECT_EQ(show(block_on(file->write_stream(vfs_types::vector_stream(std::move(chunks)), 0))),
              "success");
    EXPECT_EQ(read_all(*file), want);
}

}  // namespace
}  // namespace orvane::plugin_host::vfs
