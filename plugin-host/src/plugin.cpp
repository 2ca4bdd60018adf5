// Plug-in instances: the world's exports looked up in their order before anything runs,
// then the world instantiated in a fresh store and its 30 functions bound.

#include "orvane/plugin_host/plugin.hpp"

#include <fmt/format.h>

#include <exception>

#include "orvane/plugin_host/vfs/guest_runtime.hpp"
#include "orvane/plugin_host/wit/world.hpp"
#include "orvane/vfs/transfer_profile.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host {
namespace {

// The store this thread holds, and whether a nested call was refused meanwhile.
struct HeldStore {
    const PluginInner* inner = nullptr;
    bool refused = false;
};
thread_local HeldStore t_held;

// The members of the bindings in the order of wit::world_exports().
std::vector<component::Func*> binding_slots(WorldBindings& b) {
    auto& f = b.filesystem;
    auto& v = b.vfs_plugin;
    auto& u = b.ui_plugin;
    return {&f.read_stat_all,
            &f.chrome_title,
            &f.get_type,
            &f.get_flags,
            &f.remove,
            &f.stat,
            &f.set_stat,
            &f.sync,
            &f.read_stream,
            &f.write_stream,
            &f.remove_at,
            &f.remove_all,
            &f.rename_at,
            &f.open_at,
            &f.stat_at,
            &f.set_stat_at,
            &f.create_directory_at,
            &f.read_directory_at,
            &f.scan_directories_at,
            &v.get_proto,
            &v.proto_info,
            &v.probe_open,
            &v.open,
            &u.request_activate,
            &u.activate,
            &u.applies_to,
            &u.render_panel_chrome,
            &u.decorate_listing,
            &u.handle_action,
            &u.handle_dialog_event};
}

}  // namespace

const char* store_lock_text(StoreLockFailure failure) {
    switch (failure) {
        case StoreLockFailure::Poisoned:
            return "plugin host poisoned";
        case StoreLockFailure::Nested:
            return "nested plug-in call refused";
        case StoreLockFailure::Busy:
            return "plugin instance busy";
    }
    return "plugin host poisoned";
}

::orvane::vfs::FsError store_lock_error(StoreLockFailure failure) {
    return ::orvane::vfs::FsError::io(
        ::orvane::vfs::IoError(vfs_types::IoErrorKind::Other, store_lock_text(failure)));
}

PluginInner::StoreGuard::StoreGuard(PluginInner& inner)
    : inner_(&inner), uncaught_(std::uncaught_exceptions()) {
    // A stackful guest task runs on a thread of its own: it holds the store there too.
    static const bool carried = [] {
        component::carry_thread_state(
            [] { return std::function<void()>([held = t_held] { t_held = held; }); });
        return true;
    }();
    (void)carried;
    t_held = {inner_, false};
    // Only this thread uses the store while the lock is held: it stays entered, so the
    // calls under the lock skip the engine's per-thread set-up.
    if (inner_->instance_) inner_->instance_->store().enter();
}

PluginInner::StoreGuard::StoreGuard(StoreGuard&& other) noexcept
    : inner_(std::exchange(other.inner_, nullptr)), uncaught_(other.uncaught_) {}

PluginInner::StoreGuard::~StoreGuard() {
    if (!inner_) return;
    if (std::uncaught_exceptions() > uncaught_) inner_->poisoned_ = true;
    if (inner_->instance_) inner_->instance_->store().leave();
    t_held = {};
    inner_->store_mutex_.unlock();
}

bool PluginInner::StoreGuard::nested_refused() const {
    return t_held.inner == inner_ && t_held.refused;
}

bool PluginInner::thread_holds_store() {
    return t_held.inner != nullptr;
}

std::expected<PluginInner::StoreGuard, StoreLockFailure> PluginInner::acquire_store(
    std::optional<std::chrono::nanoseconds> limit) {
    // The lock is not re-entrant, and a guest call inside another would wait on a loop that
    // cannot run: refuse, and let the outer call know.
    if (t_held.inner) {
        t_held.refused = true;
        return std::unexpected(StoreLockFailure::Nested);
    }
    if (limit) {
        if (!store_mutex_.try_lock_for(*limit)) return std::unexpected(StoreLockFailure::Busy);
    } else {
        store_mutex_.lock();
    }
    if (poisoned_) {
        store_mutex_.unlock();
        return std::unexpected(StoreLockFailure::Poisoned);
    }
    StoreGuard guard(*this);
    drain_pending_drops();
    return guard;
}

void PluginInner::drain_pending_drops() {
    // A handle added after this look waits for the next section, as one added after the swap.
    if (!has_pending_drops_.load(std::memory_order_acquire)) return;
    std::vector<uint32_t> drops;
    {
        std::lock_guard lock(pending_mutex_);
        drops.swap(pending_drops_);
        has_pending_drops_.store(false, std::memory_order_relaxed);
    }
    // A failed drop leaves the guest's side as it was; nothing else depends on it.
    for (uint32_t handle : drops)
        (void)instance_->drop(handle);
}

void PluginInner::release_resource(uint32_t handle) {
    if (t_held.inner) {
        std::lock_guard lock(pending_mutex_);
        pending_drops_.push_back(handle);
        has_pending_drops_.store(true, std::memory_order_release);
        return;
    }
    auto guard = acquire_store();
    if (!guard) return;
    (void)instance_->drop(handle);
}

size_t PluginInner::pending_drops() const {
    std::lock_guard lock(pending_mutex_);
    return pending_drops_.size();
}

::orvane::vfs::FsExpected<PluginInner::StoreGuard> PluginInner::lock_store(CallClass call_class) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::nanoseconds> limit;
    if (call_class == CallClass::Ui) limit = budgets_.ui;
    auto guard = acquire_store(limit);
    if (!guard) return std::unexpected(store_lock_error(guard.error()));
    if (::orvane::vfs::transfer_profile::enabled()) {
        ::orvane::vfs::transfer_profile::record(::orvane::vfs::ProfileBucket::WasmMutexWait,
                                                std::chrono::steady_clock::now() - started);
    }
    return std::move(*guard);
}

std::expected<void, Error> check_world_exports(const CompiledPlugin& plugin) {
    for (const wit::InterfaceDesc& want : wit::world_exports()) {
        const component::InstanceView* found = nullptr;
        for (const auto& view : plugin.instances()) {
            if (!view.imported && view.name == want.name) found = &view;
        }
        if (!found)
            return std::unexpected(
                Error(fmt::format("no exported instance named `{}`", want.name)));
        for (const wit::FunctionDesc& f : want.functions) {
            const component::FunctionView* have = nullptr;
            for (const auto& g : found->functions) {
                if (g.name == f.name) have = &g;
            }
            if (!have) {
                return std::unexpected(Error(fmt::format(
                    "instance export `{}` does not have export `{}`", want.name, f.name)));
            }
            // Sync and async types are both taken; the shape must be the world's.
            component::FunctionType type{have->params, have->result, have->async};
            component::FunctionType expected{f.params, f.result, f.async};
            if (!component::same_structure(type, expected)) {
                return std::unexpected(Error(fmt::format(
                    "instance export `{}` export `{}` has the wrong type: expected {}, found {}",
                    want.name, f.name, expected.to_string(), type.to_string())));
            }
        }
    }
    return {};
}

std::expected<std::shared_ptr<PluginInner>, Error> new_plugin_instance(
    const PluginHost& host, const std::shared_ptr<const CompiledPlugin>& plugin,
    const std::vector<PreopenEntry>& preopens) {
    return new_plugin_instance(host, host.linker(), plugin, preopens);
}

std::expected<std::shared_ptr<PluginInner>, Error> new_plugin_instance(
    const PluginHost& host, const component::Linker& linker,
    const std::shared_ptr<const CompiledPlugin>& plugin,
    const std::vector<PreopenEntry>& preopens) {
    auto failed = [](const Error& e) {
        return std::unexpected(Error(fmt::format("instantiate wasm plugin: {}", e.message()), e));
    };
    if (auto linked = component::Instance::check_imports(plugin->component(), linker); !linked)
        return failed(linked.error());
    if (auto exports = check_world_exports(*plugin); !exports) return failed(exports.error());

    auto inner = std::make_shared<PluginInner>();
    inner->budgets_ = host.call_budgets();
    // A directory that cannot be opened is the caller's to fix, so its text stands alone.
    auto wasi = WasiContext::make(preopens);
    if (!wasi) return std::unexpected(wasi.error());
    inner->state_.wasi = std::move(*wasi);
    auto store = host.engine()->new_store();
    if (!store) return failed(store.error());
    // Start functions run guest code, and a host function they call may throw; the store
    // is not shared yet, so there is nothing to poison.
    std::expected<std::unique_ptr<component::Instance>, Error> instance;
    try {
        instance = vfs::guest_runtime::run_instantiate(plugin->shared_component(), linker,
                                                       std::move(*store), inner->state_.table,
                                                       &inner->state_);
    } catch (const std::exception& e) {
        return failed(Error(e.what()));
    }
    if (!instance) return failed(instance.error());
    inner->instance_ = std::move(*instance);

    auto slots = binding_slots(inner->bindings_);
    size_t next = 0;
    for (const wit::InterfaceDesc& i : wit::world_exports()) {
        for (const wit::FunctionDesc& f : i.functions) {
            auto func = inner->instance_->func(i.name, f.name);
            if (!func) {
                return failed(Error(
                    fmt::format("instance export `{}` does not have export `{}`", i.name, f.name)));
            }
            *slots.at(next++) = *func;
        }
    }
    return inner;
}

}  // namespace orvane::plugin_host
