/*
 * Builds a plugin factory from a manifest, with a scripted protocol behind each proto id the
 * manifest lists. A test sets refusals, hooks and open scripts on a protocol; probes and opens
 * record their arguments and answer from what is set at that moment. An open turns its script into
 * a list of statuses, which a stream then replays on its own. The protocol's mutex guards script,
 * refusal, hook and records, while dropped streams are counted in a shared atomic.
 */
#include "orvane/vfs/testing/fake_factory.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvane/vfs/manifest.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"

namespace orvane::vfs::testing {

using namespace vfs_types;

namespace {

// Replays a fixed list of statuses. With pending_before_each a pending poll comes before each item
// and before the end: two items take six polls, namely pending, first, pending, second, pending,
// ended.
class ScriptedOpenStream final : public Stream<OpenStatus> {
  public:
    ScriptedOpenStream(std::vector<OpenStatus> items, bool pending_before_each,
                       std::shared_ptr<std::atomic<std::size_t>> dropped)
        : items_(std::move(items)), pending_(pending_before_each), dropped_(std::move(dropped)) {}
    // The counter is shared with the protocol, so a stream that outlives it still has something to
    // count into.
    ~ScriptedOpenStream() override { dropped_->fetch_add(1); }

    StreamPoll<OpenStatus> poll_next(const Waker& waker) override {
        if (pending_ && !waited_) {
            waited_ = true;
            // Wakes before answering pending; otherwise a caller that waits for the waker would
            // not poll again.
            waker.wake();
            return StreamPoll<OpenStatus>::pending();
        }
        waited_ = false;
        if (next_ == items_.size()) return StreamPoll<OpenStatus>::ended();
        // The item is moved out, as next_ steps past it and does not come back.
        return StreamPoll<OpenStatus>::item(std::move(items_[next_++]));
    }

  private:
    std::vector<OpenStatus> items_;
    std::size_t next_ = 0;
    bool pending_;
    bool waited_ = false;
    std::shared_ptr<std::atomic<std::size_t>> dropped_;
};

// Aborts the whole test program, after a line on stderr, instead of throwing into the code under
// test.
[[noreturn]] void test_mistake(const std::string& what) {
    std::fprintf(stderr, "FakeFactory: %s\n", what.c_str());
    std::abort();
}

}  // namespace

// A null root is allowed: open then puts the root of a new, empty MemoryFs in its place.
OpenScript OpenScript::ready(std::shared_ptr<const Descriptor> root) {
    OpenScript s;
    s.root = std::move(root);
    return s;
}

OpenScript OpenScript::ready_without_fs_info() {
    OpenScript s;
    s.fs_info.reset();
    return s;
}

OpenScript OpenScript::failed(ErrorCode code) {
    OpenScript s;
    s.outcome = Outcome::Failed;
    s.failure = std::move(code);
    return s;
}

OpenScript OpenScript::cancelled() {
    OpenScript s;
    s.outcome = Outcome::Cancelled;
    return s;
}

// The stream ends right after the progress items, with no final status.
OpenScript OpenScript::ended() {
    OpenScript s;
    s.outcome = Outcome::Ended;
    return s;
}

FakeProto::FakeProto(std::string proto_id)
    : proto_id_(std::move(proto_id)), dropped_(std::make_shared<std::atomic<std::size_t>>(0)) {}

void FakeProto::accept_probes() {
    std::lock_guard lock(mutex_);
    refusal_.reset();
}

void FakeProto::refuse_probes(ErrorCode code) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(code);
}

void FakeProto::script_open(OpenScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void FakeProto::on_probe(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    probe_hook_ = std::move(hook);
}

std::vector<FakeProto::ProbeCall> FakeProto::probe_calls() const {
    std::lock_guard lock(mutex_);
    return probes_;
}

std::vector<FakeProto::OpenCall> FakeProto::open_calls() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

std::size_t FakeProto::streams_dropped() const {
    // Needs no lock, as the counter is atomic and the pointer to it is set in the constructor.
    return dropped_->load();
}

ProtoInfo FakeProto::proto_info() const {
    return {proto_id_};
}

// The call is recorded before the hook runs and before the refusal is looked at, so refused probes
// are in probe_calls too.
FsResult<ProbeResult> FakeProto::probe_open(std::string_view uri,
                                            const OpenRequest& request) const {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        probes_.push_back(ProbeCall{std::string(uri), request});
        hook = probe_hook_;
    }
    // Runs on a copy and without the mutex, so the hook may call back into this object. The
    // refusal is read afterwards: a hook that calls refuse_probes refuses this very probe.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (refusal_) return std::unexpected(*refusal_);
    return ProbeResult{};
}

StreamPtr<OpenStatus> FakeProto::open(OpenSource source, MountTarget target) const {
    OpenScript script;
    {
        std::lock_guard lock(mutex_);
        opens_.push_back(OpenCall{std::move(source), std::move(target)});
        // A copy: a later script_open changes the next open, not the streams already handed out.
        script = script_;
    }
    std::vector<OpenStatus> items;
    for (auto& p : script.progress)
        items.push_back(OpenStatus{std::move(p)});
    switch (script.outcome) {
        case OpenScript::Outcome::Ready: {
            // The MemoryFs is a temporary, but its root descriptor shares ownership of the state
            // and keeps it alive.
            auto root = script.root ? script.root : MemoryFs().root();
            items.push_back(OpenStatus{OpenStatus::Ready{std::move(root), script.fs_info}});
            break;
        }
        case OpenScript::Outcome::Failed:
            items.push_back(OpenStatus{OpenStatus::Failed{script.failure}});
            break;
        case OpenScript::Outcome::Cancelled:
            items.push_back(OpenStatus{OpenStatus::Cancelled{}});
            break;
        case OpenScript::Outcome::Ended:
            break;
    }
    return std::make_unique<ScriptedOpenStream>(std::move(items), script.pending_before_each,
                                                dropped_);
}

std::shared_ptr<FakeFactory> FakeFactory::make(std::string manifest_json) {
    auto manifest = parse_plugin_manifest_json(manifest_json);
    if (!manifest) test_mistake("manifest does not parse: " + manifest.error().message);
    std::shared_ptr<FakeFactory> factory(new FakeFactory());
    factory->plugin_id_ = manifest->id;
    factory->manifest_json_ = std::move(manifest_json);
    // A manifest without a vfs section gives a factory with no protocols.
    if (manifest->vfs) {
        for (const auto& protocol : manifest->vfs->protocols) {
            // For a proto id listed twice the first entry stays.
            factory->protos_.try_emplace(protocol.proto_id,
                                         std::make_shared<FakeProto>(protocol.proto_id));
        }
    }
    return factory;
}

std::shared_ptr<FakeFactory> FakeFactory::with_protocols(
    std::string_view plugin_id, const std::vector<FakeProtocol>& protocols) {
    return make(fake_manifest_json(plugin_id, protocols));
}

// Ignores withholding, so a test can still script and inspect a protocol that get_proto denies. An
// unknown id aborts.
std::shared_ptr<FakeProto> FakeFactory::proto(std::string_view proto_id) const {
    const auto it = protos_.find(proto_id);
    if (it == protos_.end()) test_mistake("no protocol " + std::string(proto_id));
    return it->second;
}

void FakeFactory::withhold_proto(std::string_view proto_id) {
    std::lock_guard lock(mutex_);
    withheld_.emplace_back(proto_id);
}

// Null stands for both an unknown id and a withheld one. protos_ is filled in make before the
// factory is handed out, so it is read without the mutex that guards withheld_.
std::shared_ptr<const VfsProto> FakeFactory::get_proto(std::string_view proto_id) const {
    {
        std::lock_guard lock(mutex_);
        if (std::find(withheld_.begin(), withheld_.end(), proto_id) != withheld_.end()) {
            return nullptr;
        }
    }
    const auto it = protos_.find(proto_id);
    return it == protos_.end() ? nullptr : it->second;
}

// Builds the text that make parses; the ordered JSON type keeps the keys in the order written
// here, and ids serve as names too.
std::string fake_manifest_json(std::string_view plugin_id,
                               std::span<const FakeProtocol> protocols) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FakeProtocol& p : protocols) {
        nlohmann::ordered_json entry = {
            {"proto-id", p.proto_id},
            {"name", p.proto_id},
            {"uri-schemes", p.uri_schemes},
            {"file-extensions", p.file_extensions},
        };
        // Left unset, the key is absent from the entry, not null.
        if (p.volume_connect) entry["volume-connect"] = *p.volume_connect;
        list.push_back(std::move(entry));
    }
    const nlohmann::ordered_json manifest = {
        {"id", plugin_id},
        {"name", plugin_id},
        {"version", "1.0.0"},
        {"required-grants", nlohmann::ordered_json::array()},
        {"vfs", {{"protocols", std::move(list)}, {"default-fs-kind", "virtual"}}},
    };
    return manifest.dump();
}

}  // namespace orvane::vfs::testing
