/*
 * Checks how a plug-in's protocol is chosen for a URI. The scheme is looked up among the protocols
 * in the manifest, in their listed order, and the factory is then asked for the id found there.
 * The fakes keep the manifest and the offered protocols apart, so that the two can disagree.
 */
#include "orvane/vfs/factory.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "orvane/vfs_types/streams.hpp"

namespace {

using orvane::vfs::FsError;
using orvane::vfs::MountTarget;
using orvane::vfs::OpenRequest;
using orvane::vfs::OpenSource;
using orvane::vfs::ProbeResult;
using orvane::vfs::ProtoInfo;
using orvane::vfs::VfsPluginFactory;
using orvane::vfs::VfsProto;
using orvane::vfs_types::ErrorCode;

// Only the id matters to these tests, which stop once a protocol is chosen, so probing and opening
// just refuse.
class FakeProto final : public VfsProto {
  public:
    explicit FakeProto(std::string id) : id_(std::move(id)) {}
    ProtoInfo proto_info() const override { return {id_}; }
    orvane::vfs::FsResult<ProbeResult> probe_open(std::string_view,
                                                  const OpenRequest&) const override {
        return std::unexpected(ErrorCode::NotSupported);
    }
    orvane::vfs::StreamPtr<orvane::vfs::OpenStatus> open(OpenSource, MountTarget) const override {
        return orvane::vfs_types::failed_open(ErrorCode::NotSupported);
    }

  private:
    std::string id_;
};

// Offers the protocols listed in `offered`, whatever the manifest declares.
class FakeFactory final : public VfsPluginFactory {
  public:
    FakeFactory(std::string manifest, std::vector<std::string> offered)
        : manifest_(std::move(manifest)) {
        for (auto& id : offered)
            protos_[id] = std::make_shared<FakeProto>(id);
    }
    std::string_view plugin_id() const override { return "fake"; }
    // Returns a view into the factory's own string, so it is valid only while the factory lives.
    std::string_view manifest_json() const override { return manifest_; }
    // An id that is not offered gives null, which the lookup turns into "not found".
    std::shared_ptr<const VfsProto> get_proto(std::string_view proto_id) const override {
        auto it = protos_.find(std::string(proto_id));
        return it == protos_.end() ? nullptr : it->second;
    }

  private:
    std::string manifest_;
    std::map<std::string, std::shared_ptr<const VfsProto>> protos_;
};

// Takes the text of a JSON array and closes the surrounding objects itself, so a caller passes
// only the protocol list.
std::string with_vfs(std::string_view protocols) {
    return std::string(
               R"({"id":"fake","name":"F","version":"1","required-grants":[],"vfs":{"protocols":)") +
           std::string(protocols) + R"(,"default-fs-kind":"virtual"}})";
}

// The chosen protocol's id, or the error's text.
std::string chosen(const VfsPluginFactory& factory, std::string_view uri) {
    auto proto = orvane::vfs::vfs_proto_for_uri(factory, uri);
    return proto ? (*proto)->proto_info().id : proto.error().to_string();
}

// Both protocols list git, and the earlier one gets it. Only the second lists tar, so tar goes
// there.
TEST(VfsProtoForUri, FirstMatchingProtocolDecides) {
    const std::string manifest = with_vfs(R"([
        {"proto-id":"first","name":"A","uri-schemes":["zip","git"]},
        {"proto-id":"second","name":"B","uri-schemes":["git","tar"]}])");
    const FakeFactory both(manifest, {"first", "second"});
    EXPECT_EQ(chosen(both, "git://repo:main"), "first");
    EXPECT_EQ(chosen(both, "tar://file-0/a.tar"), "second");
    EXPECT_EQ(chosen(both, "GIT://repo"), "not found");  // schemes compare exactly
    EXPECT_EQ(chosen(both, "sftp://host"), "not found");
    EXPECT_EQ(chosen(both, "://x"), "not found");
    // The first match decides even when the factory then offers nothing for it.
    const FakeFactory second_only(manifest, {"second"});
    // The manifest still sends git to "first", which this factory lacks. The search does not move
    // on to "second", although that one lists git as well.
    EXPECT_EQ(chosen(second_only, "git://repo"), "not found");
    EXPECT_EQ(chosen(second_only, "tar://x"), "second");
}

TEST(VfsProtoForUri, NeedsAVfsSection) {
    const FakeFactory none(R"({"id":"fake","name":"F","version":"1","required-grants":[]})",
                           {"git"});
    EXPECT_EQ(chosen(none, "git://repo"), "not found");
    // A manifest may also list bare schemes in place of protocols. The scheme then serves as the
    // protocol id, so git asks the factory for "git".
    const FakeFactory schemes(
        R"({"id":"fake","name":"F","version":"1","required-grants":[],"vfs":{"schemes":["git"],"default-fs-kind":"virtual"}})",
        {"git"});
    EXPECT_EQ(chosen(schemes, "git://repo"), "git");
}

// All threads share one factory that has not been used before, so its first use may happen in
// several of them at once.
TEST(VfsProtoForUri, SafeFromSeveralThreads) {
    const FakeFactory factory(with_vfs(R"([{"proto-id":"p","name":"P","uri-schemes":["p"]}])"),
                              {"p"});
    std::vector<std::thread> threads;
    // Must be atomic as every thread adds to it. Each hit adds 1, so 4 threads with 200 lookups
    // make 800.
    std::atomic<int> found{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                found += chosen(factory, "p://x") == "p";
        });
    }
    // The threads refer to locals of this test and must end before the count is read.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(found, 800);
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps the forked
// check away from the threaded test.
TEST(VfsPluginFactoryDeathTest, InvalidManifestStopsTheProgram) {
    const FakeFactory bad(R"({"id":"fake"})", {});
    EXPECT_DEATH(bad.manifest(), "plugin manifest.json is invalid");
}

}  // namespace
