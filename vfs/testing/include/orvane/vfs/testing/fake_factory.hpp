#pragma once

// A scriptable file-system plug-in for tests: FakeFactory takes its manifest from text and
// offers one FakeProto per declared protocol. A FakeProto accepts or refuses probes and
// answers opens with a scripted stream; it records what it was asked and when its
// streams are dropped.
//
// Thread safety: every call may come from any thread; each fake guards its records with
// its own mutex. Hooks run on the calling thread without that mutex held.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs/factory.hpp"
#include "orvane/vfs_types/types.hpp"

namespace orvane::vfs::testing {

// What an open stream yields: the progress items in order, then the outcome.
struct OpenScript {
    enum class Outcome { Ready, Failed, Cancelled, Ended };

    std::vector<vfs_types::OpenStatus::InProgress> progress;
    Outcome outcome = Outcome::Ready;
    // Ready: the root (null: a fresh, empty in-memory file system) and the FsInfo (none:
    // a ready item without it).
    std::shared_ptr<const vfs_types::Descriptor> root;
    std::optional<vfs_types::FsInfo> fs_info =
        vfs_types::FsInfo{vfs_types::FsKind::Virtual, vfs_types::FsCapabilities::all(), {}};
    // Failed: the code of the failed item.
    vfs_types::ErrorCode failure = vfs_types::ErrorCode::Io;
    // Set: pending once before each item and before the end, waking the waker at once.
    bool pending_before_each = false;

    static OpenScript ready(std::shared_ptr<const vfs_types::Descriptor> root = nullptr);
    static OpenScript ready_without_fs_info();
    static OpenScript failed(vfs_types::ErrorCode code);
    static OpenScript cancelled();
    // Ends without a final item.
    static OpenScript ended();
};

class FakeProto final : public VfsProto {
  public:
    explicit FakeProto(std::string proto_id);

    // --- Scripting ------------------------------------------------------------------

    // Probes succeed (the default) or fail with the code.
    void accept_probes();
    void refuse_probes(vfs_types::ErrorCode code);
    // The script of every later open; the default is OpenScript::ready().
    void script_open(OpenScript script);
    // Called at the start of every probe, e.g. to make two threads meet.
    void on_probe(std::function<void()> hook);

    // --- Records ---------------------------------------------------------------------

    struct ProbeCall {
        std::string uri;
        OpenRequest request;
    };
    struct OpenCall {
        OpenSource source;
        MountTarget target;
    };
    std::vector<ProbeCall> probe_calls() const;
    std::vector<OpenCall> open_calls() const;
    // Open streams destroyed so far, whether read to their end or not.
    std::size_t streams_dropped() const;

    // --- VfsProto ----------------------------------------------------------------------

    ProtoInfo proto_info() const override;
    FsResult<ProbeResult> probe_open(std::string_view uri,
                                     const OpenRequest& request) const override;
    StreamPtr<OpenStatus> open(OpenSource source, MountTarget target) const override;

  private:
    std::string proto_id_;
    mutable std::mutex mutex_;
    std::optional<vfs_types::ErrorCode> refusal_;
    OpenScript script_;
    std::function<void()> probe_hook_;
    mutable std::vector<ProbeCall> probes_;
    mutable std::vector<OpenCall> opens_;
    // Counted by the streams themselves, which may outlive the protocol.
    std::shared_ptr<std::atomic<std::size_t>> dropped_;
};

// One protocol of a manifest written by fake_manifest_json.
struct FakeProtocol {
    std::string proto_id;
    std::vector<std::string> uri_schemes;
    std::vector<std::string> file_extensions;
    std::optional<bool> volume_connect;
};

// A valid manifest document of the plug-in with a vfs section holding the protocols.
std::string fake_manifest_json(std::string_view plugin_id, std::span<const FakeProtocol> protocols);

class FakeFactory final : public VfsPluginFactory {
  public:
    // Aborts with the parse error when the manifest text does not parse (a mistake in the
    // test). The plug-in id is the manifest's id.
    static std::shared_ptr<FakeFactory> make(std::string manifest_json);
    // The factory of fake_manifest_json's document.
    static std::shared_ptr<FakeFactory> with_protocols(std::string_view plugin_id,
                                                       const std::vector<FakeProtocol>& protocols);

    // The fake of a declared protocol; aborts for an id the manifest does not declare.
    std::shared_ptr<FakeProto> proto(std::string_view proto_id) const;
    // get_proto answers none for the id from now on.
    void withhold_proto(std::string_view proto_id);

    std::string_view plugin_id() const override { return plugin_id_; }
    std::string_view manifest_json() const override { return manifest_json_; }
    std::shared_ptr<const VfsProto> get_proto(std::string_view proto_id) const override;

  private:
    FakeFactory() = default;

    std::string plugin_id_;
    std::string manifest_json_;
    std::map<std::string, std::shared_ptr<FakeProto>, std::less<>> protos_;
    mutable std::mutex mutex_;
    std::vector<std::string> withheld_;
};

}  // namespace orvane::vfs::testing
