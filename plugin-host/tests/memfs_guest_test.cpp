// The memfs test guest through the component runtime and the pumps, with no plug-in host
// around it: an open, listings with their stats, reads in chunks, a write of many chunks
// read back, and the failure modes its path names choose.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/vfs/pump.hpp"

namespace orvane::plugin_host::vfs::guest_runtime {
namespace {

using component::TypeKind;
using component::Val;
using vfs_types::Waker;

constexpr const char* kFs = "orvane:vfs/filesystem";
constexpr const char* kVfs = "orvane:vfs/vfs-plugin";

template <class T>
T lifted(const std::expected<std::optional<Val>, Error>& got) {
    // Turns a guest call's result into a host value. A failed call or a value of the wrong shape
    // throws, which ends the test. The function called must return a value, since the optional is
    // dereferenced unchecked. An error code returned by the guest is no failure here: it arrives
    // inside T when T is an expected.
    if (!got) throw std::runtime_error(got.error().message());
    auto value = wit::Wit<T>::from_val(**got);
    if (!value) throw std::runtime_error(value.error().message());
    return std::move(*value);
}

Val borrow(uint32_t handle) {
    // A borrow lends the handle for one call and leaves ownership where it was, so the same root
    // can be passed to call after call.
    return Val::handle(TypeKind::Borrow, handle);
}

// Stands in for the plug-in's listing result; the test keeps the handle itself.
class HeldListing final : public vfs_types::ReadDirectoryResult {
  public:
    // Returns an empty pair, because the tests call read-stat-all on the guest's handle directly.
    vfs_types::DirStreamPair read_stat_all(vfs_types::StatMask) const override { return {}; }
};

// One instance of the guest with a store and a handle table of its own, so that each object starts
// from a fresh tree. The methods call the exports and hand the returned streams to the host's
// pumps, which drive the instance through loop(). The mutex member makes the object impossible to
// copy or move, so the pointer that loop() captures stays valid for as long as the object lives.
struct Memfs {
    Memfs() {
        // The plug-in world's linker: memfs imports only its types.
        auto store = host().engine()->new_store();
        if (!store) throw std::runtime_error(store.error().message());
        auto made = component::Instance::make(compiled_guest("memfs")->shared_component(),
                                              host().linker(), std::move(*store), table);
        if (!made) throw std::runtime_error(made.error().chain());
        instance = std::move(*made);
    }

    // Calls an export by interface and name. A missing export throws, but a trap stays in the
    // returned value so that a test can inspect it. This does not take the store mutex, so no
    // other thread may be driving the instance during a call.
    std::expected<std::optional<Val>, Error> call(const char* iface, const char* name,
                                                  std::vector<Val> args) {
        auto f = instance->func(iface, name);
        if (!f) throw std::runtime_error(std::string("no export ") + name);
        return instance->call(*f, args);
    }

    RunLoop loop() {
        // The pumps run this when they need the guest to make progress. It captures this, so
        // streams made with it must not be polled after the object is gone.
        return [this](const std::function<bool()>& done) -> vfs_types::FsResult<void> {
            // Held for the whole run, so two threads that drain different streams take turns in
            // the one instance.
            std::lock_guard lock(store);
            auto ran = instance->run_until(done);
            // A trap in the middle of a stream reaches its reader as an ordinary error code
            // instead of an exception.
            if (!ran) return std::unexpected(ErrorCode::other(ran.error().message()));
            return {};
        };
    }

    // The statuses of an open stream, with the handles of the ready descriptors.
    std::vector<vfs_types::OpenStatus> statuses(uint32_t stream, std::vector<uint32_t>& ready) {
        // The callback that would normally wrap a ready descriptor only records its handle and
        // returns null. The tests go on to use the raw handle, so no host object is needed.
        auto pump = start_open_pump(
            *instance, {stream}, loop(),
            [&](wit::Own<wit::FsDescriptorResource> d, std::shared_ptr<MountSession>) {
                ready.push_back(d.handle);
                return std::shared_ptr<const vfs_types::Descriptor>();
            },
            nullptr, nullptr);
        if (!pump) throw std::runtime_error(pump.error().debug_string());
        std::vector<vfs_types::OpenStatus> out;
        for (;;) {
            auto next = (*pump)->poll_next(Waker::idle());
            // The first poll without an item is taken as the end. The pump also fills ready while
            // it is being polled, so the handles are complete only after this return.
            if (!next.has_item()) return out;
            out.push_back(std::move(next).take_item());
        }
    }

    // The root of a fresh open of uri, or the open's failure.
    std::expected<uint32_t, ErrorCode> open(const std::string& uri) {
        auto proto = lifted<std::optional<wit::Own<wit::ProtoResource>>>(
            call(kVfs, "get-proto", {Val::string("memfs")}));
        if (!proto) throw std::runtime_error("no memfs proto");
        auto stream = lifted<wit::Stream<wit::OpenStatus>>(call(
            kVfs, "[method]proto.open",
            {borrow(proto->handle), wit::Wit<wit::OpenSource>::to_val({wit::OpenSource::Uri{uri}}),
             wit::Wit<wit::MountTarget>::to_val({"m1", uri})}));
        std::vector<uint32_t> ready;
        auto got = statuses(stream.handle, ready);
        EXPECT_EQ(got.size(), 2u);
        // at() throws on an empty list. The count check above only records a failure and would let
        // the code run on.
        EXPECT_TRUE(std::holds_alternative<vfs_types::OpenStatus::InProgress>(got.at(0).value));
        // Returned before the checks on Ready, so a test can expect the failure without any of
        // them being recorded.
        if (auto* failed = std::get_if<vfs_types::OpenStatus::Failed>(&got.back().value))
            return std::unexpected(failed->code);
        auto* r = std::get_if<vfs_types::OpenStatus::Ready>(&got.back().value);
        EXPECT_TRUE(r && r->fs_info);
        // The expectation above does not stop the function, so the fields are read only if they
        // are there.
        if (r && r->fs_info) {
            EXPECT_EQ(r->fs_info->kind, vfs_types::FsKind::Virtual);
            EXPECT_FALSE(r->fs_info->capabilities.trash);
            EXPECT_EQ(r->fs_info->hints,
                      (std::vector<vfs_types::FsHint>{vfs_types::FsHint::LazyMetadata,
                                                      vfs_types::FsHint::RandomAccess}));
        }
        // Throws if no descriptor was delivered, instead of handing out an invalid handle.
        return ready.at(0);
    }

    uint32_t open_at(uint32_t dir, const std::string& path, bool create = false) {
        // Creating changes the open flags alone; the descriptor flags are the same in both cases.
        wit::OpenFlags flags{create ? wit::OpenFlags::create : 0u};
        auto stream = lifted<wit::Stream<wit::OpenStatus>>(
            call(kFs, "[method]descriptor.open-at",
                 {borrow(dir), Val::string(path), wit::Wit<wit::OpenFlags>::to_val(flags),
                  wit::Wit<wit::DescriptorFlags>::to_val({wit::DescriptorFlags::read}),
                  wit::Wit<std::optional<wit::StatChange>>::to_val(std::nullopt)}));
        std::vector<uint32_t> ready;
        statuses(stream.handle, ready);
        // The statuses themselves are dropped here. A refused open shows as a missing handle, and
        // the exception names the path.
        if (ready.size() != 1) throw std::runtime_error("open-at " + path + " failed");
        return ready[0];
    }

    vfs_types::ReadDirectoryPair list(uint32_t dir, const std::string& path,
                                      std::vector<uint32_t>& listings) {
        // Starts a listing and returns its entry stream with the future of its result. Entries
        // arrive as the stream is polled.
        auto [entries, listing] =
            lifted<std::tuple<wit::Stream<wit::DirectoryEntry>, wit::Future<GuestListing>>>(
                call(kFs, "[method]descriptor.read-directory-at",
                     {borrow(dir), Val::string(path), wit::Wit<wit::StatFields>::to_val({0x7F})}));
        // The callback keeps a reference to the caller's vector and may run while the listing is
        // drained, so the vector has to outlive the returned pair. HeldListing merely fills the
        // place of the result object.
        auto pair = start_read_dir_pump(*instance, entries, listing, loop(),
                                        [&](wit::Own<wit::ReadDirectoryResultResource> r) {
                                            listings.push_back(r.handle);
                                            return std::make_shared<HeldListing>();
                                        });
        if (!pair) throw std::runtime_error(pair.error().debug_string());
        return std::move(*pair);
    }

    vfs_types::ByteStreamPair read(uint32_t file, uint64_t offset) {
        // The guest answers with two ends: the bytes, and a future telling how the reading ended.
        // A read that fails midway still delivers the bytes before the failure, so a test has to
        // look at both.
        auto [bytes, done] = lifted<std::tuple<wit::Stream<uint8_t>, wit::Future<GuestTerm>>>(
            call(kFs, "[method]descriptor.read-stream", {borrow(file), Val::u64(offset)}));
        auto pair = start_byte_pump(*instance, bytes, done, loop());
        if (!pair) throw std::runtime_error(pair.error().debug_string());
        return std::move(*pair);
    }

    // Declared before the instance, so it is constructed first and destroyed last; the instance is
    // made with it.
    component::HandleTable table;
    std::unique_ptr<component::Instance> instance;
    std::mutex store;
};

std::vector<std::string> names(vfs_types::Stream<vfs_types::DirectoryEntry>& stream) {
    std::vector<std::string> out;
    for (;;) {
        auto next = stream.poll_next(Waker::idle());
        // Ends at the first poll without an item. An error does not show here, as it travels in
        // the listing's separate result.
        if (!next.has_item()) return out;
        out.push_back(next.item().name);
    }
}

std::vector<size_t> chunk_sizes(vfs_types::Stream<ByteChunk>& stream, std::vector<uint8_t>* all) {
    std::vector<size_t> out;
    for (;;) {
        auto next = stream.poll_next(Waker::idle());
        if (!next.has_item()) return out;
        out.push_back(next.item().size());
        // Null when only the sizes matter; otherwise the chunks are joined in order of arrival.
        if (all) all->insert(all->end(), next.item().bytes().begin(), next.item().bytes().end());
    }
}

std::string show(const TermValue& t) {
    // Reduces a completion to text, so that an unexpected error is readable in the failure
    // message: "success", or for example "Io".
    return t ? "success" : t.error().debug_string();
}

TEST(MemfsGuest, CarriesAManifestForItsScheme) {
    auto bundle = read_manifest_bundle_from_wasm_path(guest_path("memfs"));
    ASSERT_TRUE(bundle) << bundle.error().chain();
    EXPECT_EQ(bundle->manifest.id, "org.example.memfs");
    EXPECT_EQ(bundle->manifest.primary_scheme(), "memfs");
    // It binds every export of the plug-in world.
    auto plugin = new_plugin_instance(host(), compiled_guest("memfs"));
    // Unlike the Memfs fixture, which looks up exports one at a time, this has to bind them all.
    ASSERT_TRUE(plugin) << plugin.error().chain();
}

TEST(MemfsGuest, OpensListsWithDeferredStatsAndReadsInChunks) {
    Memfs m;
    auto root = m.open("memfs://one");
    ASSERT_TRUE(root) << root.error().debug_string();

    std::vector<uint32_t> listings;
    auto listing = m.list(*root, "", listings);
    // The order is the guest's own, not sorted: "docs" comes before "big.bin".
    EXPECT_EQ(names(*listing.stream),
              (std::vector<std::string>{"docs", "big.bin", "fail-read", "fail-listing", "empty"}));
    ASSERT_TRUE(vfs_types::block_on(*listing.result));
    // The result's handle was recorded while the listing was read; the stat call below borrows it.
    ASSERT_EQ(listings.size(), 1u);

    // The listing's stats come later, through its result resource.
    auto [entries, done] =
        lifted<std::tuple<wit::Stream<wit::DirectoryEntry>, wit::Future<GuestTerm>>>(
            m.call(kFs, "[method]read-directory-result.read-stat-all",
                   {borrow(listings[0]), wit::Wit<wit::StatFields>::to_val({0x7F})}));
    // A plain directory pump fits here, since this stream ends in a bare completion and not in
    // another result resource.
    auto stats = start_dir_pump(*m.instance, entries, done, m.loop());
    ASSERT_TRUE(stats);
    std::vector<vfs_types::DirectoryEntry> got;
    for (auto next = stats->stream->poll_next(Waker::idle()); next.has_item();
         next = stats->stream->poll_next(Waker::idle()))
        got.push_back(std::move(next).take_item());
    // Has to stop the test, because the next lines index into the vector.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[0].is_dir);
    ASSERT_TRUE(got[1].stat);
    EXPECT_EQ(got[1].stat->size, 10000u);
    // The mode carries the file type as well: 0100000 for a regular file plus the permissions
    // 0644.
    EXPECT_EQ(got[1].stat->chmod, 0100644u);
    EXPECT_EQ(show(vfs_types::block_on(*stats->completion)), "success");

    // A time before the epoch arrives as it is.
    auto old =
        lifted<std::expected<std::tuple<wit::DescriptorType, wit::FileStat>, wit::ErrorCode>>(
            m.call(kFs, "[method]descriptor.stat-at",
                   {borrow(*root), Val::string("docs/old.txt")}));
    ASSERT_TRUE(old);
    auto stat = convert::descriptor_stat_from_guest(std::get<1>(*old), false);
    // Negative seconds with nanoseconds counted forward: a quarter of a second after -15778800,
    // not before it.
    EXPECT_EQ(stat.mtime, (vfs_types::Timestamp{-15778800, 250000000}));

    std::vector<uint8_t> bytes;
    auto big = m.read(m.open_at(*root, "big.bin"), 0);
    // 10000 bytes fit in one 64 KiB page, so they come as a single chunk.
    EXPECT_EQ(chunk_sizes(*big.stream, &bytes), std::vector<size_t>{10000});
    EXPECT_EQ(show(vfs_types::block_on(*big.completion)), "success");
    ASSERT_EQ(bytes.size(), 10000u);
    EXPECT_EQ(bytes[4097], 1);
    auto tail = m.read(m.open_at(*root, "big.bin"), 9000);
    // Reading from offset 9000 of 10000 leaves 1000 bytes.
    EXPECT_EQ(chunk_sizes(*tail.stream, nullptr), std::vector<size_t>{1000});
    EXPECT_EQ(show(vfs_types::block_on(*tail.completion)), "success");
}

TEST(MemfsGuest, AWriteOfManyChunksReadsBackWhole) {
    Memfs m;
    auto root = m.open("memfs://one");
    ASSERT_TRUE(root);
    const uint32_t file = m.open_at(*root, "docs/new.bin", true);
    std::vector<ByteChunk> chunks;
    std::vector<uint8_t> want;
    for (int i = 0; i < 40; ++i) {
        // Chunk i holds 1000 + 37 * i bytes of value i, from 1000 up to 2443 bytes. Differing
        // sizes and values make a lost or reordered chunk visible when the content is compared.
        std::vector<uint8_t> part(1000 + i * 37, uint8_t(i));
        want.insert(want.end(), part.begin(), part.end());
        chunks.push_back(ByteChunk::copy_of(part));
    }
    // Makes a stream whose writing end is fed by the host from the prepared chunks. The result is
    // a handle, which the call below passes to the guest.
    auto data = m.instance->produce(
        component::ValueType::stream(component::ValueType::primitive(TypeKind::U8)),
        byte_chunk_producer(
            std::make_shared<ByteChunkProducer>(vfs_types::vector_stream(std::move(chunks)))));
    ASSERT_TRUE(data);
    // The call returns a future, not the outcome: the data is written as the guest pulls it from
    // the stream.
    auto done = lifted<wit::Future<GuestTerm>>(
        m.call(kFs, "[method]descriptor.write-stream",
               {borrow(file), Val::handle(TypeKind::Stream, *data), Val::u64(0)}));
    // Drives the instance until the future resolves. Reading back before that could find a partly
    // written file.
    EXPECT_EQ(show(await_write_completion(*m.instance, done)), "success");

    // A chunk is the rest of a 64 KiB page at most.
    ASSERT_EQ(want.size(), 68860u);
    std::vector<uint8_t> back;
    auto read = m.read(file, 0);
    // One full page of 65536 bytes, then the remaining 3324. The forty chunks written leave no
    // trace in how the file is read.
    EXPECT_EQ(chunk_sizes(*read.stream, &back), (std::vector<size_t>{65536, 3324}));
    EXPECT_EQ(show(vfs_types::block_on(*read.completion)), "success");
    EXPECT_EQ(back, want);
    auto across = m.read(file, 60000);
    // Pages are counted from the file's start, not from the offset: from 60000 to the page's end
    // at 65536 is 5536 bytes, then the same 3324 follow.
    EXPECT_EQ(chunk_sizes(*across.stream, nullptr), (std::vector<size_t>{5536, 3324}));
    EXPECT_EQ(show(vfs_types::block_on(*across.completion)), "success");
}

TEST(MemfsGuest, TwoThreadsListingTwoDirectoriesGetWholeListings) {
    // Whichever thread runs the loop also fills the other listing's queue.
    for (int round = 0; round < 5; ++round) {
        // A fresh instance each round gives the two threads another chance to interleave
        // differently.
        Memfs m;
        auto root = m.open("memfs://one");
        ASSERT_TRUE(root);
        // One vector each: each listing's result reaches it on the thread draining that listing.
        std::vector<uint32_t> top_listings, docs_listings;
        // Both listings are started before the second thread exists, because starting one calls
        // the guest without the store mutex.
        auto top = m.list(*root, "", top_listings);
        auto docs = m.list(*root, "docs", docs_listings);
        std::vector<std::string> top_names, docs_names;
        // Each thread drains one stream and writes one vector of names. They share only the
        // instance, which loop() guards.
        std::thread other([&] { docs_names = names(*docs.stream); });
        top_names = names(*top.stream);
        // docs_names may be read only after this, as the other thread writes it without a lock.
        other.join();
        EXPECT_EQ(top_names, (std::vector<std::string>{"docs", "big.bin", "fail-read",
                                                       "fail-listing", "empty"}));
        EXPECT_EQ(docs_names, (std::vector<std::string>{"readme.txt", "old.txt"}));
        EXPECT_TRUE(vfs_types::block_on(*top.result));
        EXPECT_TRUE(vfs_types::block_on(*docs.result));
    }
}

using GuestUnit = std::expected<void, wit::ErrorCode>;
using GuestStat = std::expected<std::tuple<wit::DescriptorType, wit::FileStat>, wit::ErrorCode>;

TEST(MemfsGuest, AStatChangeBeforeTheEpochRoundTrips) {
    Memfs m;
    auto root = m.open("memfs://one");
    ASSERT_TRUE(root);
    vfs_types::StatChange change;
    // 400 days before the epoch, or -34,560,000 seconds, with the nanoseconds counted forward from
    // there: the moment is about -34,559,999.877. An unsigned or truncating conversion on either
    // side would change it.
    change.mtime = vfs_types::NewTimestamp::at({-86'400 * 400, 123'456'789});
    change.chmod = 0600;
    auto set = lifted<GuestUnit>(
        m.call(kFs, "[method]descriptor.set-stat-at",
               {borrow(*root), Val::string("big.bin"),
                wit::Wit<wit::StatChange>::to_val(convert::stat_change_to_guest(change))}));
    ASSERT_TRUE(set);
    auto got = lifted<GuestStat>(
        m.call(kFs, "[method]descriptor.stat-at", {borrow(*root), Val::string("big.bin")}));
    ASSERT_TRUE(got);
    const auto stat = convert::descriptor_stat_from_guest(std::get<1>(*got), false);
    EXPECT_EQ(stat.mtime, (vfs_types::Timestamp{-86'400 * 400, 123'456'789}));
    // The change carried permissions alone; the regular-file type bits (0100000) come back with
    // them.
    EXPECT_EQ(stat.chmod, 0100600u);
}

TEST(MemfsGuest, DirectoriesAreMadeRenamedAndRemovedAndScanned) {
    // The steps below build on one another in a single tree, so their order matters.
    Memfs m;
    auto root = m.open("memfs://one");
    ASSERT_TRUE(root);
    const auto none = wit::Wit<std::optional<wit::StatChange>>::to_val(std::nullopt);
    // Puts the root in front as the method's receiver, so the callers list only the remaining
    // arguments. The guest's error code is returned for comparison, while a trap throws.
    auto unit = [&](const char* name, std::vector<Val> args) {
        args.insert(args.begin(), borrow(*root));
        return lifted<GuestUnit>(m.call(kFs, name, std::move(args)));
    };
    const auto no_entry = wit::ErrorCode{wit::ErrorCode::NoEntry{}};
    // The flag asks for missing parents to be made. Without it "a/b" fails because "a" does not
    // exist yet; with it both directories are created.
    EXPECT_EQ(unit("[method]descriptor.create-directory-at",
                   {Val::string("a/b"), Val::boolean(false), none}),
              std::unexpected(no_entry));
    EXPECT_TRUE(unit("[method]descriptor.create-directory-at",
                     {Val::string("a/b"), Val::boolean(true), none}));
    // Within a directory, then into a subdirectory of another.
    EXPECT_TRUE(unit("[method]descriptor.rename-at", {Val::string("docs/readme.txt"), borrow(*root),
                                                      Val::string("docs/notes.txt")}));
    EXPECT_TRUE(unit("[method]descriptor.rename-at",
                     {Val::string("docs/notes.txt"), borrow(*root), Val::string("a/b/notes.txt")}));
    const auto not_empty = wit::ErrorCode{wit::ErrorCode::NotEmpty{}};
    // No flags means not recursive, and "a" still holds "b", so the removal is refused and the
    // tree stays as it was for the scan.
    EXPECT_EQ(unit("[method]descriptor.remove-at",
                   {Val::string("a"), wit::Wit<wit::RemoveFlags>::to_val({})}),
              std::unexpected(not_empty));

    auto [entries, done] =
        lifted<std::tuple<wit::Stream<wit::DirectoryEntry>, wit::Future<GuestTerm>>>(
            m.call(kFs, "[method]descriptor.scan-directories-at",
                   {borrow(*root),
                    wit::Wit<std::vector<std::string>>::to_val({"docs", "a/b", "fail-listing"}),
                    wit::Wit<wit::StatFields>::to_val({0x7F})}));
    auto scan = start_dir_pump(*m.instance, entries, done, m.loop());
    ASSERT_TRUE(scan);
    // The entries of the three directories come as one flat stream in the order asked for. After
    // the renames "docs" has only old.txt left and "a/b" holds notes.txt; the last three are from
    // "fail-listing", which a scan reads to its end without an error.
    EXPECT_EQ(names(*scan->stream),
              (std::vector<std::string>{"old.txt", "notes.txt", "one", "two", "three"}));
    EXPECT_EQ(show(vfs_types::block_on(*scan->completion)), "success");

    EXPECT_TRUE(unit("[method]descriptor.remove-all",
                     {wit::Wit<std::vector<std::string>>::to_val({"a", "docs"}),
                      wit::Wit<wit::RemoveFlags>::to_val({wit::RemoveFlags::recursive})}));
    std::vector<uint32_t> listings;
    auto listing = m.list(*root, "", listings);
    // Removing both directories recursively leaves the other root entries in their former order.
    EXPECT_EQ(names(*listing.stream),
              (std::vector<std::string>{"big.bin", "fail-read", "fail-listing", "empty"}));
    EXPECT_TRUE(vfs_types::block_on(*listing.result));
}

TEST(MemfsGuest, PathNamesChooseTheFailures) {
    Memfs m;
    EXPECT_EQ(m.open("memfs://fail-open"), std::unexpected(ErrorCode::NoEntry));

    // A second instance, since the first never got a root to work with.
    Memfs n;
    auto root = n.open("memfs://two");
    ASSERT_TRUE(root);
    auto failing = n.read(n.open_at(*root, "fail-read"), 0);
    // The 5000 bytes before the failure still arrive as a chunk; the error comes only through the
    // completion.
    EXPECT_EQ(chunk_sizes(*failing.stream, nullptr), std::vector<size_t>{5000});
    EXPECT_EQ(show(vfs_types::block_on(*failing.completion)), "Io");

    std::vector<uint32_t> listings;
    auto listing = n.list(*root, "fail-listing", listings);
    // Two of the three entries are delivered before the listing fails, so a caller that looked at
    // the names alone would take it for complete.
    EXPECT_EQ(names(*listing.stream), (std::vector<std::string>{"one", "two"}));
    auto result = vfs_types::block_on(*listing.result);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ErrorCode::NoEntry);

    auto missing = n.list(*root, "no/such", listings);
    // A path that does not exist gives an empty stream, the same as an empty directory would. Only
    // the result tells them apart.
    EXPECT_TRUE(names(*missing.stream).empty());
    EXPECT_EQ(vfs_types::block_on(*missing.result).error(), ErrorCode::NoEntry);

    // Kept for last, because a component instance that has trapped cannot be entered again.
    auto trapped =
        n.call(kFs, "[method]descriptor.stat-at", {borrow(*root), Val::string("docs/trap")});
    // A trap fails the call itself, so it is seen on the outer result and not as an error code
    // from the guest. Its text names the WebAssembly instruction that was hit.
    ASSERT_FALSE(trapped);
    EXPECT_NE(trapped.error().message().find("unreachable"), std::string::npos);
}

}  // namespace
}  // namespace orvane::plugin_host::vfs::guest_runtime
