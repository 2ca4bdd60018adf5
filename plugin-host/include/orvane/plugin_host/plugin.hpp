#pragma once

// One running plug-in: the plug-in world instantiated against the host's linker, with a
// handle for each of the 30 functions the world exports.
//
// Threads: a PluginInner is shared by everyone calling into the plug-in; every call takes
// its store lock first (`lock_store`, or the blocking calls of vfs/guest_runtime.hpp), so the
// instance is used by one thread at a time. A thread that holds a store lock takes no other:
// that would be a guest call nested in another, and it is refused.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/error.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/host_state.hpp"
#include "orvane/plugin_host/wasi.hpp"
#include "orvane/vfs/error.hpp"

namespace orvane::plugin_host {

// The linker of the plug-in world: WASI 0.3.0, the type-only interfaces, the host's
// plug-in interface and the container file, in that order. Stops the program when a
// definition fails, which only a programming error can cause.
std::unique_ptr<component::Linker> build_plugin_linker();

// The world's exports, in the order the host looks them up.
struct FilesystemExports {
    component::Func read_stat_all, chrome_title, get_type, get_flags, remove, stat, set_stat, sync,
        read_stream, write_stream, remove_at, remove_all, rename_at, open_at, stat_at, set_stat_at,
        create_directory_at, read_directory_at, scan_directories_at;
};
struct VfsPluginExports {
    component::Func get_proto, proto_info, probe_open, open;
};
struct UiPluginExports {
    component::Func request_activate, activate, applies_to, render_panel_chrome, decorate_listing,
        handle_action, handle_dialog_event;
};
struct WorldBindings {
    FilesystemExports filesystem;
    VfsPluginExports vfs_plugin;
    UiPluginExports ui_plugin;
};

// Looks the world's exports up in a compiled plug-in, in order, before anything runs:
// "no exported instance named `orvane:vfs/filesystem`", "instance export
// `orvane:ui/ui-plugin` does not have export `[method]instance.handle-dialog-event`".
std::expected<void, Error> check_world_exports(const CompiledPlugin& plugin);

// Why the store lock was not taken.
enum class StoreLockFailure {
    Poisoned,  // "plugin host poisoned"
    Nested,    // "nested plug-in call refused"
    Busy,      // "plugin instance busy": a UI-class wait ran out
};
const char* store_lock_text(StoreLockFailure failure);
// The failure as the file-system side reports it: Io holding a general I/O error.
::orvane::vfs::FsError store_lock_error(StoreLockFailure failure);

class PluginInner : public std::enable_shared_from_this<PluginInner> {
  public:
    // Exclusive use of the store while it lives, on the thread that took it (it marks that
    // thread as holding a store). Released while an exception unwinds through it that was
    // not yet unwinding when it locked, it poisons the instance.
    class StoreGuard {
      public:
        StoreGuard(StoreGuard&& other) noexcept;
        StoreGuard& operator=(StoreGuard&&) = delete;
        ~StoreGuard();

        PluginInner& plugin() const { return *inner_; }
        // Whether a nested call was refused on this thread while the guard was held: the
        // work done under it is cut short then.
        bool nested_refused() const;
        // Marks the instance poisoned now: a failure that was caught before it unwound.
        void poison() const { inner_->poisoned_ = true; }

      private:
        friend class PluginInner;
        explicit StoreGuard(PluginInner& inner);
        PluginInner* inner_;
        int uncaught_;
    };

    PluginInner() = default;
    PluginInner(const PluginInner&) = delete;
    PluginInner& operator=(const PluginInner&) = delete;

    const WorldBindings& bindings() const { return bindings_; }
    component::Instance& instance() { return *instance_; }
    HostState& state() { return state_; }

    // The timed store lock of the file-system and UI callers. A UI-class caller waits for a
    // busy lock no longer than the UI budget. The wait goes to the transfer profile's
    // "wasm_mutex_wait". Fails with FsError::Io "plugin host poisoned", "nested plug-in call
    // refused" or "plugin instance busy".
    ::orvane::vfs::FsExpected<StoreGuard> lock_store(CallClass call_class = CallClass::FileSystem);
    // The lock itself, untimed and unprofiled; waits at most `limit` when one is given.
    std::expected<StoreGuard, StoreLockFailure> acquire_store(
        std::optional<std::chrono::nanoseconds> limit = std::nullopt);
    // Whether this thread holds a store lock (of any instance).
    static bool thread_holds_store();

    // Drops a guest resource of the store (its handle in the host's table). A thread that
    // holds a store already (inside a host import, say) cannot take this lock: the drop
    // waits on a list that the instance's next locked section drains. A poisoned instance
    // releases nothing.
    void release_resource(uint32_t handle);
    // Handles waiting for the next locked section.
    size_t pending_drops() const;

    bool poisoned() const { return poisoned_; }
    // For good: every later call into the instance fails at once.
    void mark_poisoned() { poisoned_ = true; }

    // The budgets and the id are set before the instance is shared.
    const CallBudgets& call_budgets() const { return budgets_; }
    void set_call_budgets(CallBudgets budgets) { budgets_ = budgets; }
    std::chrono::milliseconds budget(CallClass call_class) const {
        return call_class == CallClass::Ui ? budgets_.ui : budgets_.file_system;
    }
    // The manifest id of the plug-in, for messages; empty for a bare instance.
    const std::string& plugin_id() const { return plugin_id_; }
    void set_plugin_id(std::string id) { plugin_id_ = std::move(id); }

  private:
    friend std::expected<std::shared_ptr<PluginInner>, Error> new_plugin_instance(
        const PluginHost& host, const component::Linker& linker,
        const std::shared_ptr<const CompiledPlugin>& plugin,
        const std::vector<PreopenEntry>& preopens);

    void drain_pending_drops();

    std::timed_mutex store_mutex_;
    mutable std::mutex pending_mutex_;
    std::vector<uint32_t> pending_drops_;
    // Set with the list's first handle: a locked section with nothing to drop skips the mutex.
    std::atomic<bool> has_pending_drops_{false};
    std::atomic<bool> poisoned_{false};
    CallBudgets budgets_;
    std::string plugin_id_;
    HostState state_;  // outlives the instance, whose host handles it holds
    std::unique_ptr<component::Instance> instance_;
    WorldBindings bindings_;
};

// Instantiates the plug-in world: the imports checked against the host's linker (built on
// first use), the exports looked up, then every core instance made in a fresh store.
// The WASI context gets `preopens` in list order; a directory that cannot be opened fails
// with "wasi preopen <path>: <why>".
// Fails with "instantiate wasm plugin: <why>"; nothing of the instance remains then.
std::expected<std::shared_ptr<PluginInner>, Error> new_plugin_instance(
    const PluginHost& host, const std::shared_ptr<const CompiledPlugin>& plugin,
    const std::vector<PreopenEntry>& preopens = {});
// The same with a linker of the caller's: the world's (build_plugin_linker) with more
// imports beside it, which a test guest may use.
std::expected<std::shared_ptr<PluginInner>, Error> new_plugin_instance(
    const PluginHost& host, const component::Linker& linker,
    const std::shared_ptr<const CompiledPlugin>& plugin,
    const std::vector<PreopenEntry>& preopens = {});

}  // namespace orvane::plugin_host
