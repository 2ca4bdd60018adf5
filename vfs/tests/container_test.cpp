/*
 * Opens files inside a mount as mounts of their own and checks the ids, URIs and errors that come
 * out. The fixture connects a parent mount, and each test then goes through one of two routes: a
 * single open_container call, or a session that is begun, polled, finished and committed step by
 * step. Both routes share the registry's cache, keyed by container URI, and its mount counter.
 * Because the parent takes number 1, the first container opened is zip-2, and the ids in the tests
 * depend on exactly which earlier attempts used up a number.
 */
#include "orvane/vfs/container.hpp"

#include <gtest/gtest.h>

#include "orvane/vfs/registry.hpp"
#include "orvane/vfs/testing/fake_factory.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"

namespace orvane::vfs {
namespace {

using namespace vfs_types;
using testing::FakeFactory;
using testing::FakeProtocol;
using testing::MemoryFs;
using testing::OpenScript;

// The text must be a valid path, because the result is dereferenced without looking at the error.
VPath vp(std::string_view s) {
    return *VPath::make(s);
}

std::string outcome(const FsExpected<std::shared_ptr<const Mount>>& m) {
    return m ? (*m)->id() + " " + (*m)->uri() : "error " + m.error().to_string();
}

// A registry with an archive plug-in (zip files, nested URIs) and a parent mount "mem-1"
// holding /a.zip, connected through a plug-in of its own so that it can be found by id.
class ContainerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = MountRegistry::make();
        ASSERT_TRUE(made) << made.error();
        registry_.emplace(std::move(*made));
        // A protocol entry lists its id, its URI schemes, the file extensions it claims and a
        // flag. Only an entry with that flag set to false, and with at least one extension, counts
        // as a nested container protocol further down.
        archives_ = FakeFactory::with_protocols("archives", {{"zip", {"zip"}, {"zip"}, false}});
        ASSERT_TRUE(registry_->register_factory(archives_));
        disk_.add_file("/a.zip", "PK-content");
        auto memfs = FakeFactory::with_protocols("memfs", {{"mem", {"mem"}, {}, true}});
        memfs->proto("mem")->script_open(OpenScript::ready(disk_.root()));
        ASSERT_TRUE(registry_->register_factory(memfs));
        auto parent = registry_->connect("mem://disk");
        ASSERT_TRUE(parent) << parent.error();
        // Later tests spell out mem-1 in their URIs and count on the next number being 2, so a
        // different id must stop the test here.
        ASSERT_EQ((*parent)->id(), "mem-1");
        parent_ = *parent;
    }
    MountRegistry& registry() { return *registry_; }
    std::shared_ptr<testing::FakeProto> zip() { return archives_->proto("zip"); }
    // Needs a registered plug-in that claims .zip, as the result is dereferenced unchecked. A test
    // that unregisters the archives plug-in must not call this afterwards.
    ResolvedProto zip_proto() { return *registry().resolve_proto_for_container("a.zip"); }

    std::optional<MountRegistry> registry_;
    std::shared_ptr<FakeFactory> archives_;
    MemoryFs disk_;
    // Held for the whole test, as the container URIs name this mount by its id.
    std::shared_ptr<const Mount> parent_;
};

// Follows one open from end to end: the plug-in is probed with the container URI, then opened with
// a target that carries the new id, and is given the parent's file to read from.
TEST_F(ContainerTest, OpensAFileAsAMount) {
    auto m = registry().open_container(*parent_, vp("/a.zip"), zip_proto());
    ASSERT_EQ(outcome(m), "zip-2 zip://mem-1/a.zip");
    EXPECT_EQ((*m)->plugin_id(), "archives");

    const auto probes = zip()->probe_calls();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].uri, "zip://mem-1/a.zip");
    // The parent path reaches the plug-in without its leading slash: /a.zip in the mount becomes
    // a.zip in the request.
    EXPECT_EQ(probes[0].request,
              (OpenRequest{OpenIntent::ContainerFile, std::string("mem-1"), std::string("a.zip")}));
    const auto opens = zip()->open_calls();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].target, (MountTarget{"zip-2", "zip://mem-1/a.zip"}));
    // The plug-in must receive the already opened file, not just a path, so any other kind of
    // source gives null here.
    const auto* source = std::get_if<OpenSource::Descriptor>(&opens[0].source.value);
    ASSERT_NE(source, nullptr);
    // "PK-content" is 10 bytes long, which shows that the descriptor belongs to the file in the
    // parent mount.
    EXPECT_EQ(source->file->stat_size(), FsResult<std::uint64_t>(10));
    BlockingRead reader = byte_stream_to_read(source->file->read_stream(0));
    std::string content;
    ASSERT_TRUE(reader.read_to_string(content));
    EXPECT_EQ(content, "PK-content");
}

// While somebody holds the mount, opening the same file again returns the same object.
TEST_F(ContainerTest, ALiveContainerMountIsReusedWithoutANewNumber) {
    auto first = registry().open_container(*parent_, vp("/a.zip"), zip_proto());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(registry().cached_container_mount(*parent_, vp("/a.zip"), zip_proto()), *first);
    auto again = registry().open_container(*parent_, vp("/a.zip"), zip_proto());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get());
    // Still one probe after two opens: the second was answered from the cache before the plug-in
    // was asked.
    EXPECT_EQ(zip()->probe_calls().size(), 1u);
    EXPECT_EQ(registry().mount_by_id("zip-2"), *first);

    // Once nobody holds it, the next open takes a new number.
    first = std::unexpected(FsError::NotFound);
    // Both results share ownership, so both must be overwritten before the mount dies. The
    // registry does not keep it alive, which is why the lookup below finds nothing, and number 2
    // is not handed out again.
    again = std::unexpected(FsError::NotFound);
    EXPECT_EQ(registry().cached_container_mount(*parent_, vp("/a.zip"), zip_proto()), nullptr);
    EXPECT_EQ(outcome(registry().open_container(*parent_, vp("/a.zip"), zip_proto())),
              "zip-3 zip://mem-1/a.zip");
}

// Walks the route a caller takes to show progress. The session only produces a mount; storing it
// is a separate commit, so a caller that leaves out the commit gets no reuse.
TEST_F(ContainerTest, StepwiseOpenReportsProgressThenCommits) {
    OpenScript script = OpenScript::ready();
    script.progress = {{0.25f, "reading index"}, {0.75f, std::nullopt}};
    // Puts an empty poll before each progress step and before the final status, which accounts for
    // the three "nothing" entries expected below.
    script.pending_before_each = true;
    zip()->script_open(script);
    auto session = registry().begin_container_open(*parent_, vp("/a.zip"), zip_proto());
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->container_uri(), "zip://mem-1/a.zip");
    // The number is taken when the session begins, so the id is known before the plug-in has
    // finished.
    EXPECT_EQ(session->target(), (MountTarget{"zip-2", "zip://mem-1/a.zip"}));
    EXPECT_EQ(session->plugin_id(), "archives");
    // Nothing is stored before the commit.
    EXPECT_EQ(registry().cached_container_mount(*parent_, vp("/a.zip"), zip_proto()), nullptr);

    std::vector<std::string> seen;
    std::optional<OpenStatus::Ready> ready;
    // The limit of 100 polls turns a stream that never becomes ready into a failed test instead of
    // a hang.
    for (int polls = 0; polls < 100 && !ready; ++polls) {
        auto status = session->poll();
        if (!status) {
            seen.push_back("nothing");
            continue;
        }
        if (auto* p = std::get_if<OpenStatus::InProgress>(&status->value)) {
            // The cast truncates, but 0.25 and 0.75 are exact in binary, so the results are
            // exactly 25 and 75. Other fractions could come out one lower.
            seen.push_back(std::to_string(int(p->progress * 100)) + " " +
                           p->text_status.value_or("-"));
        } else if (auto* r = std::get_if<OpenStatus::Ready>(&status->value)) {
            ready = std::move(*r);
        }
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(seen, (std::vector<std::string>{"nothing", "25 reading index", "nothing", "75 -",
                                              "nothing"}));
    // Once the final status has been delivered, further polls yield nothing.
    EXPECT_FALSE(session->poll());

    // Finishing consumes the session, hence the move. It needs the Ready value that the loop took
    // out of the last status.
    auto mount = std::move(*session).finish(std::move(*ready));
    ASSERT_TRUE(mount) << mount.error();
    EXPECT_EQ(mount->id(), "zip-2");
    auto shared = std::make_shared<const Mount>(std::move(*mount));
    registry().commit_container_mount("zip://mem-1/a.zip", shared);
    EXPECT_EQ(registry().cached_container_mount(*parent_, vp("/a.zip"), zip_proto()), shared);
    // A later commit under the same URI leaves the live one in place.
    auto other =
        std::make_shared<const Mount>("zip-9", "zip://mem-1/a.zip", MemoryFs().root(), FsInfo{});
    // The second mount has another id, zip-9, but the same URI. Replacing the first would leave
    // two live mounts competing for one container, so the lookup must still return the first.
    registry().commit_container_mount("zip://mem-1/a.zip", other);
    EXPECT_EQ(registry().cached_container_mount(*parent_, vp("/a.zip"), zip_proto()), shared);
}

// The inner block decides when the session dies, and with it the plug-in's stream.
TEST_F(ContainerTest, SessionPollingEndsAndDroppingItDropsTheStream) {
    zip()->script_open(OpenScript::ended());
    {
        auto session = registry().begin_container_open(*parent_, vp("/a.zip"), zip_proto());
        ASSERT_TRUE(session) << session.error();
        // A stream that ends without a final status gives empty polls, however often it is asked,
        // and the stream is kept until the session goes.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(session->poll()) << "poll " << i;
        EXPECT_EQ(zip()->streams_dropped(), 0u);
    }
    EXPECT_EQ(zip()->streams_dropped(), 1u);

    zip()->script_open(OpenScript::failed(ErrorCode::Io));
    auto failing = registry().begin_container_open(*parent_, vp("/a.zip"), zip_proto());
    ASSERT_TRUE(failing);
    // A failure arrives as a status of its own, once, and not as an empty poll. Callers can
    // therefore tell it from a stream that has nothing yet.
    auto final_status = failing->poll();
    ASSERT_TRUE(final_status);
    EXPECT_TRUE(std::holds_alternative<OpenStatus::Failed>(final_status->value));
    EXPECT_FALSE(failing->poll());
}

// The steps run in a fixed order, because the id at the end counts which failures used up a
// number.
TEST_F(ContainerTest, OpenFailures) {
    // Resolved once up front and reused, so that the last step can show a protocol that was
    // resolved earlier but is no longer offered.
    auto proto = zip_proto();
    zip()->refuse_probes(ErrorCode::NotPermitted);
    EXPECT_EQ(outcome(registry().open_container(*parent_, vp("/a.zip"), proto)),
              "error permission denied");
    zip()->accept_probes();
    // The file is opened before a number is taken.
    EXPECT_EQ(outcome(registry().open_container(*parent_, vp("/gone.zip"), proto)),
              "error not found");
    zip()->script_open(OpenScript::cancelled());
    EXPECT_EQ(outcome(registry().open_container(*parent_, vp("/a.zip"), proto)),
              "error Interrupted");
    zip()->script_open(OpenScript::ready_without_fs_info());
    EXPECT_EQ(outcome(registry().open_container(*parent_, vp("/a.zip"), proto)),
              "error invalid argument: mount open missing fs-info");
    // The stepwise route reports the same missing fs-info, but only on finish: the poll still
    // yields a Ready status.
    auto session = registry().begin_container_open(*parent_, vp("/a.zip"), proto);
    ASSERT_TRUE(session);
    auto status = session->poll();
    ASSERT_TRUE(status);
    auto finished =
        std::move(*session).finish(std::get<OpenStatus::Ready>(std::move(status->value)));
    EXPECT_EQ(finished.error().to_string(), "invalid argument: mount open missing fs-info");
    zip()->script_open(OpenScript::ready());
    // Number 5 follows from the steps above. The refused probe and the missing file took none, the
    // cancelled open took 2, the open without fs-info 3 and the session 4.
    EXPECT_EQ(outcome(registry().open_container(*parent_, vp("/a.zip"), proto)),
              "zip-5 zip://mem-1/a.zip");

    // The plug-in stays registered but no longer hands out the protocol, so beginning an open with
    // the earlier result gives NotFound.
    archives_->withhold_proto("zip");
    EXPECT_EQ(registry().begin_container_open(*parent_, vp("/a.zip"), proto).error(),
              FsError::NotFound);
}

// Resolving goes by extension alone, so b.tar finds its protocol. Opening then fails because the
// container URI starts with a scheme and there is none to use.
TEST_F(ContainerTest, AProtocolWithoutUriSchemesCannotOpen) {
    ASSERT_TRUE(registry().register_factory(
        FakeFactory::with_protocols("schemeless", {{"tar", {}, {"tar"}, false}})));
    disk_.add_file("/b.tar", "");
    auto proto = registry().resolve_proto_for_container("b.tar");
    ASSERT_TRUE(proto);
    EXPECT_EQ(proto->protocol.proto_id, "tar");
    const FsError expected = FsError::invalid_argument("protocol has no uri scheme");
    EXPECT_EQ(registry().open_container(*parent_, vp("/b.tar"), *proto).error(), expected);
    EXPECT_EQ(registry().begin_container_open(*parent_, vp("/b.tar"), *proto).error(), expected);
    // The lookup has no error to return, so a protocol without a scheme is simply a miss.
    EXPECT_EQ(registry().cached_container_mount(*parent_, vp("/b.tar"), *proto), nullptr);
}

TEST_F(ContainerTest, ProtocolsAreResolvedByFileName) {
    ASSERT_TRUE(registry().register_factory(FakeFactory::with_protocols(
        "more", {{"gz", {"gz"}, {"tar.gz"}, false}, {"zip2", {"zip2"}, {"zip"}, false}})));
    struct Case {
        const char* name;
        const char* proto;
    };
    // Extensions match without regard to case, may have several parts such as tar.gz, and must end
    // the name after a dot. Hence a.zip.part and a bare "zip" match nothing.
    const Case cases[] = {
        {"a.zip", "zip"},       {"A.ZIP", "zip"}, {"Backup.TAR.GZ", "gz"},
        {"a.zip.part", "none"}, {"zip", "none"},  {"notes.txt", "none"},
    };
    for (const Case& c : cases) {
        auto p = registry().resolve_proto_for_container(c.name);
        EXPECT_EQ(p ? p->protocol.proto_id : "none", c.proto) << c.name;
    }
    // The first factory in registration order wins, with its own handle.
    EXPECT_EQ(registry().resolve_proto_for_container("a.zip")->factory, archives_);
}

TEST_F(ContainerTest, RecognisesNestedContainerUris) {
    // Three near misses: arc leaves the flag unset, vol claims no file extension, and tv sets the
    // flag to true. None of them may count as a container scheme.
    ASSERT_TRUE(registry().register_factory(
        FakeFactory::with_protocols("kinds", {{"arc", {"arc"}, {"arc"}, std::nullopt},
                                              {"vol", {"vol"}, {}, false},
                                              {"tv", {"tv"}, {"tv"}, true}})));
    struct Case {
        const char* uri;
        bool nested;
    };
    const Case cases[] = {
        {"zip://file-0/a.zip", true},
        {"zip://file-0/", true},
        {"zip://file-0", false},
        {"zip:/file-0/a.zip", false},
        {"ZIP://file-0/a", false},
        {"://file-0/a", false},
        {"arc://file-0/a.arc", false},
        {"vol://x/y", false},
        {"tv://x/y.tv", false},
        {"mem://disk/a", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(registry().is_nested_container_uri(c.uri), c.nested) << c.uri;
}

TEST_F(ContainerTest, ReopensContainerUris) {
    struct Case {
        const char* uri;
        std::string expected;
    };
    // The first five rows fail on the text of the URI. In the next two, notes.txt has no protocol
    // that claims it and zip-9 names no live mount. None of them uses a number, so the first
    // success is still zip-2.
    const Case cases[] = {
        {"://mem-1/a.zip", "error invalid argument: mount URI missing scheme: ://mem-1/a.zip"},
        {"zipfile", "error invalid argument: invalid container URI: zipfile"},
        {"zip://mem-1/", "error invalid argument: container URI missing file path: zip://mem-1/"},
        {"zip://mem-1", "error invalid argument: container URI missing file path: zip://mem-1"},
        {"zip://mem-1/x/../a.zip", "error invalid path: path must not contain '..'"},
        {"zip://mem-1/notes.txt", "error not found"},
        {"zip://zip-9/inner.zip", "error not found"},
        {"zip://mem-1/a.zip", "zip-2 zip://mem-1/a.zip"},
        {"zip://mem-1//a.zip", "zip-2 zip://mem-1/a.zip"},
    };
    // Keeps the first a.zip mount alive for the last row. Its doubled slash normalises to the same
    // URI, so it must give zip-2 again; without a holder it would be zip-3.
    std::vector<std::shared_ptr<const Mount>> held;
    for (const Case& c : cases) {
        auto m = registry().reopen_container_from_uri(c.uri);
        EXPECT_EQ(outcome(m), c.expected) << c.uri;
        if (m) held.push_back(*m);
    }
}

TEST_F(ContainerTest, ReopeningFormatsWithTheResolvedProtocolsScheme) {
    ASSERT_TRUE(registry().unregister_factory("archives"));
    ASSERT_TRUE(registry().register_factory(
        FakeFactory::with_protocols("archives2", {{"any", {"archive", "zip"}, {"zip"}, false}})));
    EXPECT_EQ(outcome(registry().reopen_container_from_uri("zip://mem-1/a.zip")),
              "archive-2 archive://mem-1/a.zip");
}

// The outer container serves a file system with another archive in it, so the outer mount's id
// becomes the parent part of the inner URI.
TEST_F(ContainerTest, ContainersNestAndTheirSchemeCanBeEvicted) {
    MemoryFs inside;
    inside.add_file("/inner.zip", "PK2");
    zip()->script_open(OpenScript::ready(inside.root()));
    auto outer = registry().open_container(*parent_, vp("/a.zip"), zip_proto());
    ASSERT_EQ(outcome(outer), "zip-2 zip://mem-1/a.zip");
    auto inner = registry().reopen_container_from_uri("zip://zip-2/inner.zip");
    ASSERT_EQ(outcome(inner), "zip-3 zip://zip-2/inner.zip");
    EXPECT_EQ(zip()->probe_calls().back().request.parent_mount_id, "zip-2");

    // Eviction only makes the registry forget. Both containers are still held here, yet neither
    // the cache nor the id lookup finds them, while the mount of another scheme stays.
    registry().evict_live_mounts_for_scheme("zip");
    EXPECT_EQ(registry().cached_container_mount(**outer, vp("/inner.zip"), zip_proto()), nullptr);
    EXPECT_EQ(registry().mount_by_id("zip-2"), nullptr);
    EXPECT_EQ(registry().mount_by_id("mem-1"), parent_);
}

}  // namespace
}  // namespace orvane::vfs
