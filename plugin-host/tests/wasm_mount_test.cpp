// A WebAssembly plug-in as a factory of the mount registry: a memfs URI connected and used
// through Mount, the probe cache, the open's failures, mount sessions and chrome titles.

#include <gtest/gtest.h>

#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/plugin_host/vfs/guest_mount.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs/scan.hpp"
#include "temp_dir.hpp"

namespace orvane::plugin_host::vfs {
namespace {

namespace ov = ::orvane::vfs;
using ov::FsError;
using ov::VPath;
using vfs_types::ErrorCode;

// The result is dereferenced without a check, so pass only literals that VPath accepts, such as
// the absolute paths used below.
VPath path(const char* text) {
    return *VPath::make(text);
}

// Reads the manifest out of the memfs guest, lets `edit` change it in memory and registers the
// plug-in with it. `file` replaces only the module to run: the manifest still comes from memfs, so
// a test can pair a valid manifest with a file that does not compile. An unreadable bundle throws,
// which fails the test that asked for it.
std::shared_ptr<RegisteredPlugin> memfs_plugin(
    const std::function<void(ov::PluginManifest&)>& edit = {},
    std::optional<std::filesystem::path> file = std::nullopt) {
    auto bundle = read_manifest_bundle_from_wasm_path(guest_path("memfs"));
    if (!bundle) throw std::runtime_error(bundle.error().chain());
    if (edit) edit(bundle->manifest);
    // Moving the manifest leaves manifest_json intact, as it is a separate member of the bundle.
    // That text is the one read from the guest: edits made above do not show in it.
    return RegisteredPlugin::make(std::move(bundle->manifest), file.value_or(guest_path("memfs")),
                                  bundle->manifest_json, host());
}

// A registry with one factory in it, and the session registry that the factory shares with the
// test, so that a test can look up by URI what a connect has registered. The member order matters:
// members are initialised as declared, and the factory needs `sessions` to be there already.
struct MemfsSetup {
    explicit MemfsSetup(std::shared_ptr<RegisteredPlugin> plugin = memfs_plugin())
        : sessions(MountSessionRegistry::make()),
          factory(*WasmPluginFactory::make(std::move(plugin), sessions)),
          registry(*ov::MountRegistry::make()) {
        registry.register_factory(factory);
    }
    std::shared_ptr<MountSessionRegistry> sessions;
    std::shared_ptr<WasmPluginFactory> factory;
    ov::MountRegistry registry;
};

// Drains a directory stream and gives the names in the order the guest lists them. It returns a
// value, so it cannot use ASSERT macros; after a failed expectation it returns what it has
// gathered so far.
std::vector<std::string> names(const ov::Mount& mount, const char* dir) {
    auto stream = mount.read_dir(path(dir));
    // The streamed text is evaluated only when the expectation fails, so error() is not touched on
    // a good stream.
    EXPECT_TRUE(stream) << stream.error().to_string();
    std::vector<std::string> out;
    if (!stream) return out;
    for (;;) {
        auto batch = (*stream)->next_batch(64);
        EXPECT_TRUE(batch);
        // An empty batch is the end of the listing, not a pause in it.
        if (!batch || batch->empty()) return out;
        for (const auto& e : *batch)
            out.push_back(e.name);
    }
}

// Reads a file to its end through a buffer smaller than the large test file: 10000 bytes need at
// least four reads of up to 3000. As in names(), a failure is reported and the bytes read so far
// are returned.
std::vector<uint8_t> read_all(const ov::Mount& mount, const char* file) {
    auto reader = mount.open_read(path(file));
    EXPECT_TRUE(reader) << reader.error().to_string();
    std::vector<uint8_t> out;
    if (!reader) return out;
    std::vector<uint8_t> buf(3000);
    for (;;) {
        auto got = reader->read(buf);
        EXPECT_TRUE(got);
        if (!got || *got == 0) return out;
        // A read may fill only part of the buffer, and the rest then still holds bytes of an
        // earlier read, so just the first *got bytes are taken.
        out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(*got));
    }
}

// The vfs section may be missing altogether or be there with an empty protocol list; both must
// give the same error when the factory is made, before any URI is tried.
TEST(WasmFactory, AManifestWithoutProtocolsIsRefused) {
    for (bool with_section : {false, true}) {
        auto plugin = memfs_plugin([&](ov::PluginManifest& m) {
            if (with_section)
                m.vfs->protocols.clear();
            else
                m.vfs.reset();
        });
        auto made = WasmPluginFactory::make(plugin, MountSessionRegistry::make());
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(),
                  FsError::invalid_argument("wasm plugin manifest has no vfs protocols"));
    }
}

TEST(WasmFactory, HandsOutOnlyDeclaredProtocols) {
    MemfsSetup s;
    EXPECT_EQ(s.factory->plugin_id(), "org.example.memfs");
    EXPECT_NE(s.factory->manifest_json().find("\"proto-id\":\"memfs\""), std::string::npos);
    auto proto = s.factory->get_proto("memfs");
    ASSERT_TRUE(proto);
    EXPECT_EQ(proto->proto_info().id, "memfs");
    // Ids are matched exactly, with their case, and an undeclared one gives null instead of an
    // error.
    EXPECT_EQ(s.factory->get_proto("MEMFS"), nullptr);
    EXPECT_EQ(s.factory->get_proto("other"), nullptr);
}

// The entry count tells a hit from a miss: it stays at 1 when the same probe is repeated and grows
// by one for a new path or a new request.
TEST(WasmFactory, ProbesAreCachedByProtocolPathAndRequest) {
    MemfsSetup s;
    auto proto = s.factory->get_proto("memfs");
    const ov::OpenRequest volume{ov::OpenIntent::Volume, std::nullopt, std::nullopt};
    const ov::OpenRequest empty_id{ov::OpenIntent::Volume, std::string(), std::nullopt};
    const ov::OpenRequest container{ov::OpenIntent::ContainerFile, "file-0", "/a.zip"};
    // The key joins the intent, the parent id and the parent path with bars, and an absent part is
    // written as empty text. That is why a missing and an empty parent id meet in one entry.
    EXPECT_EQ(probe_key(volume), "Volume||");
    EXPECT_EQ(probe_key(container), "ContainerFile|file-0|/a.zip");
    ASSERT_TRUE(proto->probe_open("memfs://one", volume));
    EXPECT_EQ(s.factory->cached_probes(), 1u);
    // An absent and an empty parent id are one entry.
    ASSERT_TRUE(proto->probe_open("memfs://one", empty_id));
    EXPECT_EQ(s.factory->cached_probes(), 1u);
    ASSERT_TRUE(proto->probe_open("memfs://two", volume));
    ASSERT_TRUE(proto->probe_open("memfs://one", container));
    // One entry from before, one for the other path and one for the other request on the first
    // path: 3.
    EXPECT_EQ(s.factory->cached_probes(), 3u);
}

// The factory checks an id against the manifest alone, so get_proto succeeds here, and the guest's
// refusal only shows at the probe. The failed probe leaves no cache entry, and a connect to the
// same URI fails too.
TEST(WasmFactory, ADeclaredProtocolTheGuestDoesNotServeFailsItsProbe) {
    MemfsSetup s(memfs_plugin([](ov::PluginManifest& m) {
        // A copy, so that the edits below leave the memfs entry as it was and the manifest ends
        // with two protocols.
        auto other = m.vfs->protocols.at(0);
        other.proto_id = "other";
        other.uri_schemes = {"other"};
        m.vfs->protocols.push_back(other);
    }));
    auto proto = s.factory->get_proto("other");
    ASSERT_TRUE(proto);
    auto probed = proto->probe_open("other://x", {});
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error(), ErrorCode::other("unknown proto-id other"));
    EXPECT_EQ(s.factory->cached_probes(), 0u);
    EXPECT_FALSE(s.registry.connect("other://x"));
}

TEST(WasmFactory, OpenFailuresComeAsOneFailedStatusAndRegisterNoSession) {
    // A file that does not compile fails the probe with the compiler's text.
    TempDir tmp;
    const auto bad = tmp.path() / "bad.wasm";
    std::ofstream(bad) << "not wasm";
    // Building the setup succeeds with the bad file; the failure appears only at connect.
    MemfsSetup broken(memfs_plugin({}, bad));
    auto not_compiled = broken.registry.connect("memfs://one");
    ASSERT_FALSE(not_compiled);
    EXPECT_EQ(not_compiled.error().kind(), FsError::Kind::Other);

    // The guest's own failure: its code, and no session.
    MemfsSetup s;
    // This path makes the guest fail its open, so the error has to travel from the guest through
    // the mount layer and still convert back to no-entry.
    auto failed = s.registry.connect("memfs://fail-open");
    ASSERT_FALSE(failed);
    EXPECT_EQ(ov::to_error_code(failed.error()).kind(), ErrorCode::NoEntry);
    EXPECT_EQ(s.sessions->find("memfs://fail-open"), nullptr);

    // A container source without a file.
    auto proto = s.factory->get_proto("memfs");
    // Called on the protocol directly, past the registry, to hand it a descriptor source that
    // holds null. The call still returns a stream; the error arrives as the stream's status once
    // it is driven.
    auto stream =
        proto->open(ov::OpenSource{ov::OpenSource::Descriptor{nullptr}}, {"memfs-9", "memfs://c"});
    auto opened = vfs_types::drive_open(*stream, {}, {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), ErrorCode::Invalid);
}

TEST(WasmFactory, AMountHoldsItsSessionAndAPoisonedPooledInstanceFailsTheNextOpen) {
    MemfsSetup s;
    auto mount = s.registry.connect("memfs://one");
    ASSERT_TRUE(mount) << mount.error().to_string();
    auto session = s.sessions->find("memfs://one");
    ASSERT_TRUE(session);
    // The cast is to a reference, so a root of another type throws and fails the test instead of
    // giving null.
    const auto& root = dynamic_cast<const GuestDescriptor&>(*(*mount)->root());
    EXPECT_EQ(root.session(), session);
    EXPECT_EQ(root.root_handle(), root.handle());
    EXPECT_EQ((*mount)->root()->chrome_title(), (vfs_types::ChromeTitle{"memfs", std::nullopt}));

    // The second mount shares the pooled instance, poisoned meanwhile.
    session->runtime->plugin()->mark_poisoned();
    // A title has no way to report an error, so a poisoned instance gives the plain fallback
    // "mount" where it gave "memfs" above.
    EXPECT_EQ((*mount)->root()->chrome_title(), (vfs_types::ChromeTitle{"mount", std::nullopt}));
    auto second = s.registry.connect("memfs://two");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), FsError::other("Io"));

    // Once the mount goes, so does the instance: the next open gets a fresh one.
    session.reset();
    // Assigning the error destroys the Mount held until now. The test's own session pointer had to
    // be dropped first, or it would still keep the poisoned instance alive. `root` must not be
    // used from here on.
    mount = std::unexpected(FsError::NotFound);
    auto fresh = s.registry.connect("memfs://three");
    EXPECT_TRUE(fresh) << fresh.error().to_string();
}

TEST(WasmMount, ListsStatsReadsAndWritesLikeADisk) {
    MemfsSetup s;
    auto mount = s.registry.connect("memfs://one");
    ASSERT_TRUE(mount) << mount.error().to_string();
    const ov::Mount& m = **mount;
    EXPECT_EQ(m.plugin_id(), std::optional<std::string>("org.example.memfs"));

    EXPECT_EQ(names(m, "/"),
              (std::vector<std::string>{"docs", "big.bin", "fail-read", "fail-listing", "empty"}));
    // Stats come later, through the listing's result.
    auto listing = m.read_dir_listing_at(path("/"));
    ASSERT_TRUE(listing);
    // The entries and their stats come separately: the result is a second object, and its stream
    // is drained below.
    ASSERT_TRUE(listing->result);
    auto stats = listing->result->read_stat_all(vfs_types::stat_mask::all);
    std::vector<vfs_types::DirectoryEntry> entries;
    // The loop ends at the first poll without an item, whatever the reason; the count of five
    // below shows that nothing was cut off.
    for (auto next = stats.stream->poll_next(vfs_types::Waker::idle()); next.has_item();
         next = stats.stream->poll_next(vfs_types::Waker::idle()))
        entries.push_back(std::move(next).take_item());
    ASSERT_EQ(entries.size(), 5u);
    // Index 1 is big.bin, as in the order of names checked above.
    ASSERT_TRUE(entries[1].stat);
    EXPECT_EQ(entries[1].stat->size, 10000u);

    auto big = m.stat(path("/big.bin"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size, 10000u);
    EXPECT_FALSE(big->is_dir);
    auto docs = m.stat(path("/docs"));
    ASSERT_TRUE(docs);
    EXPECT_TRUE(docs->is_dir);
    EXPECT_EQ(docs->size, std::nullopt);

    auto bytes = read_all(m, "/big.bin");
    ASSERT_EQ(bytes.size(), 10000u);
    // This byte cannot come from the first read, which brings at most 3000, so it also checks that
    // later reads go on from where the last one ended.
    EXPECT_EQ(bytes[4097], 1);

    // A time before the epoch is set and read back as it is.
    const vfs_types::Timestamp old{-86'400 * 400, 5};
    ASSERT_TRUE(m.set_metadata(path("/big.bin"), {.mode = 0600, .modified = old}));
    auto changed = m.stat(path("/big.bin"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->modified, old);
    // The mask drops any file type bits above the permissions. An absent mode becomes 0 and so
    // fails the comparison.
    EXPECT_EQ(changed->mode.value_or(0) & 07777, 0600u);

    // A write of many chunks, each flushed as its own write at the running offset.
    auto writer = m.open_write(path("/docs/new.bin"), {});
    ASSERT_TRUE(writer) << writer.error().to_string();
    std::vector<uint8_t> want;
    for (int i = 0; i < 30; ++i) {
        // Sizes grow from 700 to 2237 bytes, 44055 in all, and each chunk has its own fill value
        // (0, 7, up to 203). A chunk that is lost, repeated or written at a wrong offset therefore
        // changes the content.
        std::vector<uint8_t> part(700 + i * 53, uint8_t(i * 7));
        want.insert(want.end(), part.begin(), part.end());
        ASSERT_TRUE(writer->write(part));
        ASSERT_TRUE(writer->flush());
    }
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(read_all(m, "/docs/new.bin"), want);
    EXPECT_EQ(m.stat(path("/docs/new.bin"))->size, want.size());
}

TEST(WasmMount, MakesRenamesScansAndRemoves) {
    MemfsSetup s;
    auto mount = s.registry.connect("memfs://one");
    ASSERT_TRUE(mount);
    const ov::Mount& m = **mount;

    // /a does not exist yet, so without the flag for missing parents the call fails; with it, the
    // next call makes both levels.
    EXPECT_FALSE(m.create_dir(path("/a/b"), false, std::nullopt));
    ASSERT_TRUE(m.create_dir(path("/a/b"), true, std::nullopt));
    EXPECT_TRUE(m.stat(path("/a/b"))->is_dir);

    // Within a directory, then into a subdirectory of another.
    ASSERT_TRUE(m.rename(path("/docs/readme.txt"), path("/docs/notes.txt")));
    ASSERT_TRUE(m.rename(path("/docs/notes.txt"), path("/a/b/notes.txt")));
    EXPECT_EQ(names(m, "/docs"), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(names(m, "/a/b"), std::vector<std::string>{"notes.txt"});
    // A directory into itself is refused by the guest and nothing moves.
    EXPECT_FALSE(m.rename(path("/a"), path("/a/b/a")));
    EXPECT_TRUE(m.stat(path("/a"))->is_dir);

    auto scan = m.scan_sources(std::vector<VPath>{path("/a")}, false);
    ASSERT_TRUE(scan) << scan.error().to_string();
    std::vector<std::string> scanned;
    for (auto batch = (*scan)->next_batch(100); batch && !batch->empty();
         batch = (*scan)->next_batch(100))
        for (const auto& e : *batch)
            scanned.emplace_back(e.path.as_str());
    // The order of a scan is not what is tested here, so the paths are sorted before they are
    // compared.
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, (std::vector<std::string>{"/a", "/a/b", "/a/b/notes.txt"}));

    // /a still holds b and notes.txt, so a removal that is not recursive is refused and leaves the
    // tree for the recursive one.
    EXPECT_FALSE(m.remove(path("/a"), false));
    ASSERT_TRUE(m.remove(path("/a"), true));
    auto removed = m.stat(path("/a"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), ov::FsError::NotFound);
    // FileToRemove holds pointers to the paths, so both need names and must outlive the
    // remove_files call.
    const VPath first = path("/big.bin"), second = path("/fail-read");
    const ov::FileToRemove files[] = {{&first, false}, {&second, false}};
    ASSERT_TRUE(m.remove_files(files));
    EXPECT_EQ(names(m, "/"), (std::vector<std::string>{"docs", "fail-listing", "empty"}));
}

TEST(WasmMount, TwoThreadsListingTwoDirectoriesOfOneMountGetWholeListings) {
    MemfsSetup s;
    auto mount = s.registry.connect("memfs://one");
    ASSERT_TRUE(mount);
    const ov::Mount& m = **mount;
    for (int round = 0; round < 5; ++round) {
        std::vector<std::string> top, docs;
        // Each thread fills its own vector, and docs is read only after join(), so the test adds
        // no race of its own. Both listings go through the same mount and guest, and mixed or cut
        // batches would show in the names.
        std::thread other([&] { docs = names(m, "/docs"); });
        top = names(m, "/");
        other.join();
        EXPECT_EQ(top, (std::vector<std::string>{"docs", "big.bin", "fail-read", "fail-listing",
                                                 "empty"}));
        EXPECT_EQ(docs, (std::vector<std::string>{"readme.txt", "old.txt"}));
    }
}

}  // namespace
}  // namespace orvane::plugin_host::vfs
