// Blocking guest calls: the store lock, one run of the instance's loop per call under the
// watchdog, and the mapping of outcomes into ErrorCode and FsError.

#include "orvane/plugin_host/vfs/guest_runtime.hpp"

#include <fmt/format.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "orvane/plugin_host/vfs/convert.hpp"
#include "orvane/plugin_host/vfs/typed_lift.hpp"
#include "orvane/plugin_host/wasm/budget_clock.hpp"
#include "orvane/vfs/transfer_profile.hpp"

namespace orvane::plugin_host::vfs::guest_runtime {

using component::Val;
using wit::Wit;

namespace {

constexpr const char* kExceeded = "plugin call exceeded its time budget";

FsError io_error(std::string text) {
    return FsError::io(vfs_types::IoError(vfs_types::IoErrorKind::Other, std::move(text)));
}

[[gnu::cold, gnu::noinline]] void report_exceeded(const PluginInner& plugin,
                                                 std::chrono::milliseconds budget) {
    std::fprintf(stderr, "wasm plugin %s stopped: call exceeded its time budget of %lld ms\n",
                 plugin.plugin_id().c_str(), static_cast<long long>(budget.count()));
}

// Whether this process may order all its threads' memory from one of them: the rare side of
// a flag pair can then pay for the barrier the frequent side leaves out.
bool register_process_barrier() {
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// A full barrier on every running thread of the process, or false if there was none.
bool process_barrier() {
    return syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace

// ---- the watchdog

// One blocking call under the watchdog: its clock, its budget and whether it ran out.
struct ArmedCall {
    PluginInner* plugin = nullptr;
    std::chrono::nanoseconds budget{};
    wasm::BudgetClock clock;
    bool expired = false;  // under the watchdog's mutex
    // Its place among the armed calls, under the watchdog's mutex: a call in a row arms
    // without allocating.
    ArmedCall* prev = nullptr;
    ArmedCall* next = nullptr;
};

// A thread's own place for its outermost call, armed and ended without the watchdog's
// mutex. The watchdog takes an armed call to Looking while it reads its clock, so the call
// neither ends nor goes meanwhile; an end that finds Looking waits for the look to finish.
struct CallSlot {
    enum State : uint32_t { Idle, Armed, Looking, Expired };
    std::atomic<uint32_t> state{Idle};
    ArmedCall* call = nullptr;  // written by its thread while Idle
    CallSlot* next = nullptr;   // under the watchdog's mutex
};

class SharedRuntime {
  public:
    SharedRuntime() : thread_([this] { watch(); }) {}

    // Arming, expiry and the call's end are decided under one mutex, so an interrupt
    // reaches only the call it was meant for.
    void arm(ArmedCall& call) {
        bool sooner;
        {
            std::lock_guard lock(mutex_);
            call.prev = nullptr;
            call.next = armed_;
            if (armed_) armed_->prev = &call;
            armed_ = &call;
            ++armed_count_;
            // The watchdog need only wake early for a call that could run out before its
            // next look; calls in a row mostly need no wake-up at all.
            sooner = Clock::now() + call.budget < next_look_;
        }
        if (sooner) cv_.notify_one();
    }
    // Gives whether the call ran out of time.
    bool end(ArmedCall& call) {
        std::lock_guard lock(mutex_);
        (call.prev ? call.prev->next : armed_) = call.next;
        if (call.next) call.next->prev = call.prev;
        call.prev = call.next = nullptr;
        --armed_count_;
        return call.expired;
    }

    // The same through the thread's slot. The watchdog never sleeps longer than the
    // shortest budget a slot has armed, so only a shorter one, or a watchdog that waits for
    // no call at all, needs the mutex.
    //
    // The slot's Armed and the watchdog's idle_ are a pair of flags each side sets and then
    // reads the other's: at least one side must see the other's, or a call would go
    // unwatched. With the process barrier the watchdog, going idle far less often than calls
    // arm, orders both sides: a thread whose load of idle_ comes before the barrier's point
    // on it stored Armed before that point too, and the watchdog's look after the barrier
    // sees it; a load after that point sees idle_ set. The arming side then need only keep
    // the compiler from swapping its store and load. Without the barrier both sides are
    // sequentially consistent.
    void arm(CallSlot& slot, ArmedCall& call) {
        slot.call = &call;
        if (barrier_) [[likely]] {
            // Release: the watchdog that takes the slot to Looking reads slot.call.
            slot.state.store(CallSlot::Armed, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            slot.state.store(CallSlot::Armed, std::memory_order_seq_cst);
        }
        if (idle_.load(std::memory_order_seq_cst) ||
            call.budget.count() < shortest_.load(std::memory_order_relaxed)) [[unlikely]] {
            wake_for(call.budget);
        }
    }
    bool end(CallSlot& slot) {
        for (;;) {
            uint32_t state = CallSlot::Armed;
            if (slot.state.compare_exchange_strong(state, CallSlot::Idle,
                                                   std::memory_order_acq_rel)) {
                return false;
            }
            if (state == CallSlot::Expired) {
                slot.state.store(CallSlot::Idle, std::memory_order_relaxed);
                return true;
            }
            slot.state.wait(CallSlot::Looking, std::memory_order_acquire);
        }
    }
    void add(CallSlot& slot) {
        std::lock_guard lock(mutex_);
        slot.next = slots_;
        slots_ = &slot;
    }
    void remove(CallSlot& slot) {
        std::lock_guard lock(mutex_);
        for (CallSlot** at = &slots_; *at; at = &(*at)->next) {
            if (*at != &slot) continue;
            *at = slot.next;
            break;
        }
    }

    size_t armed() {
        std::lock_guard lock(mutex_);
        size_t n = armed_count_;
        for (CallSlot* slot = slots_; slot; slot = slot->next) {
            const uint32_t state = slot->state.load(std::memory_order_acquire);
            if (state == CallSlot::Armed || state == CallSlot::Looking) ++n;
        }
        return n;
    }

  private:
    using Nanos = std::chrono::nanoseconds;

    [[gnu::noinline]] void wake_for(Nanos budget) {
        {
            std::lock_guard lock(mutex_);
            idle_.store(false, std::memory_order_relaxed);
            if (budget.count() < shortest_.load(std::memory_order_relaxed))
                shortest_.store(budget.count(), std::memory_order_relaxed);
        }
        cv_.notify_one();
    }

    // Whether the call has run out; marks it and interrupts its instance if so. Else lowers
    // `next` to the time it has left.
    static void look(ArmedCall& call, Nanos& next) {
        const auto used = call.clock.used();
        if (used >= call.budget) {
            call.expired = true;
            call.plugin->mark_poisoned();
            call.plugin->instance().interrupt();
            return;
        }
        next = std::min(next, std::chrono::duration_cast<Nanos>(call.budget - used));
    }
    // Looks at the slots' armed calls.
    void look_at_slots(Nanos& next) {
        for (CallSlot* slot = slots_; slot; slot = slot->next) {
            uint32_t state = CallSlot::Armed;
            if (!slot->state.compare_exchange_strong(state, CallSlot::Looking,
                                                     std::memory_order_acq_rel)) {
                continue;
            }
            ArmedCall& call = *slot->call;
            look(call, next);
            slot->state.store(call.expired ? CallSlot::Expired : CallSlot::Armed,
                              std::memory_order_release);
            slot->state.notify_all();
        }
    }

    void watch() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The soonest any call could run out: its remaining budget, as if it ran now.
            auto next = Nanos::max();
            look_at_slots(next);
            for (ArmedCall* call = armed_; call; call = call->next) {
                if (!call->expired) look(*call, next);
            }
            if (next == Nanos::max()) {
                // A slot armed meanwhile either sees the flag or is seen by this look.
                idle_.store(true, std::memory_order_seq_cst);
                if (barrier_ && !process_barrier()) [[unlikely]] {
                    // Never seen after a registration that took. An arming thread may then
                    // miss the flag: stay awake, looking at least every shortest budget.
                    idle_.store(false, std::memory_order_relaxed);
                    next = Nanos(shortest_.load(std::memory_order_relaxed));
                }
                look_at_slots(next);
                if (next != Nanos::max()) idle_.store(false, std::memory_order_relaxed);
            }
            if (next == Nanos::max()) {
                next_look_ = Clock::time_point::max();
                cv_.wait(lock);
            } else {
                next = std::min(next, Nanos(shortest_.load(std::memory_order_relaxed)));
                next_look_ = Clock::now() + next + std::chrono::microseconds(100);
                cv_.wait_until(lock, next_look_);
            }
            idle_.store(false, std::memory_order_relaxed);
        }
    }

    using Clock = std::chrono::steady_clock;
    std::mutex mutex_;
    std::condition_variable cv_;
    ArmedCall* armed_ = nullptr;  // the newest first
    size_t armed_count_ = 0;
    Clock::time_point next_look_ = Clock::time_point::max();
    CallSlot* slots_ = nullptr;
    // The watchdog waits for no call at all; the shortest budget armed in a slot so far.
    std::atomic<bool> idle_{false};
    std::atomic<Nanos::rep> shortest_{Nanos::max().count()};
    // Whether the watchdog's process barrier orders the slots' arming (see arm).
    const bool barrier_ = register_process_barrier();
    std::thread thread_;
};

namespace {

// The once slot: filled by the first creation that succeeds; a failed one leaves it empty
// for the next call to try again.
std::mutex g_build_mutex;
std::atomic<SharedRuntime*> g_runtime{nullptr};
std::atomic<int> g_refused_builds{0};

// This thread's slot, among the watchdog's while the thread lives; `busy` while a call of
// the thread has it, and for good once the thread's slots have ended (a call from the
// destructor of a static), so that such a call arms through the mutex instead.
struct ThreadSlot {
    CallSlot slot;
    SharedRuntime* rt = nullptr;
    bool busy = false;
    ~ThreadSlot() {
        if (rt) rt->remove(slot);
        rt = nullptr;
        busy = true;
    }
};
thread_local ThreadSlot t_slot;

// Arms the watchdog for one call on this thread and installs its clock; `end` disarms.
class Armed {
  public:
    Armed(SharedRuntime& rt, PluginInner& plugin, std::chrono::nanoseconds budget) : rt_(rt) {
        call_.plugin = &plugin;
        call_.budget = budget;
        before_ = wasm::install_budget_clock(&call_.clock);
        ThreadSlot& mine = t_slot;
        if (!mine.busy) {
            if (!mine.rt) {
                rt_.add(mine.slot);
                mine.rt = &rt_;
            }
            mine.busy = true;
            slot_ = &mine;
            rt_.arm(mine.slot, call_);
        } else {
            rt_.arm(call_);
        }
    }
    ~Armed() { end(); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

    // Gives whether the call ran out of its budget.
    bool end() {
        if (!ended_) {
            ended_ = true;
            if (slot_) {
                expired_ = rt_.end(slot_->slot);
                slot_->busy = false;
            } else {
                expired_ = rt_.end(call_);
            }
            wasm::install_budget_clock(before_);
        }
        return expired_;
    }

  private:
    SharedRuntime& rt_;
    ArmedCall call_;
    ThreadSlot* slot_ = nullptr;
    wasm::BudgetClock* before_ = nullptr;
    bool ended_ = false;
    bool expired_ = false;
};

}  // namespace

std::expected<SharedRuntime*, Error> shared_runtime() {
    if (SharedRuntime* rt = g_runtime.load(std::memory_order_acquire)) return rt;
    std::lock_guard lock(g_build_mutex);
    if (SharedRuntime* rt = g_runtime.load(std::memory_order_relaxed)) return rt;
    try {
        if (g_refused_builds > 0) {
            --g_refused_builds;
            throw std::runtime_error("refused for a test");
        }
        g_runtime.store(new SharedRuntime(), std::memory_order_release);
    } catch (const std::exception& e) {
        return std::unexpected(Error(fmt::format("shared guest runtime: {}", e.what())));
    }
    return g_runtime.load(std::memory_order_relaxed);
}

void refuse_runtime_builds_for_test(int count) {
    g_refused_builds = count;
}

size_t armed_calls() {
    auto rt = shared_runtime();
    return rt ? (*rt)->armed() : 0;
}

namespace {

// ---- the guest-call future and its run

// One call of an export inside the instance's loop: started at the first poll, done when
// the guest has given its results. It holds the instance for as long as it lives.
class GuestCall {
  public:
    // `func` outlives the call, which ends within run_call.
    GuestCall(std::shared_ptr<PluginInner> plugin, const component::Func& func,
              std::vector<Val> args, std::shared_ptr<component::ResultReader> reader)
        : plugin_(std::move(plugin)),
          func_(func),
          args_(std::move(args)),
          reader_(std::move(reader)) {}

    // Polls once: starts the call, or looks whether its results are in.
    std::optional<std::expected<std::optional<Val>, Error>> poll() {
        if (!pending_) {
            auto started =
                plugin_->instance().start_taking(func_, std::move(args_), std::move(reader_));
            if (!started) return std::unexpected(started.error());
            pending_ = std::move(*started);
        }
        if (!pending_->done()) return std::nullopt;
        return pending_->take_result();
    }
    const component::PendingCall* pending() const { return pending_ ? &*pending_ : nullptr; }

  private:
    std::shared_ptr<PluginInner> plugin_;
    const component::Func& func_;
    std::vector<Val> args_;
    std::shared_ptr<component::ResultReader> reader_;
    std::optional<component::PendingCall> pending_;
};

// The argument list a thread's straight calls gave back, for its next call's.
thread_local std::vector<Val> t_spare_args;

// Runs the call to its results in the instance's loop, on this thread, under `guard` and the
// watchdog. The time-budget failure and the nested-call refusal win over any other outcome.
std::expected<std::optional<Val>, Error> run_call(
    Guard& guard, CallClass call_class, const component::Func& func, std::vector<Val> args,
    const std::shared_ptr<component::ResultReader>& reader = {}) {
    PluginInner& plugin = guard.plugin();
    auto rt = shared_runtime();
    if (!rt) [[unlikely]] {
        guard.poison();
        return std::unexpected(rt.error());
    }
    Armed armed(**rt, plugin, plugin.budget(call_class));
    std::expected<std::optional<Val>, Error> outcome;
    if (plugin.instance().runs_direct(func)) {
        // A sync export ends within the call, with no future to keep and no loop to run; it
        // only reads the arguments, so their list serves the thread's next call.
        outcome = plugin.instance().call_direct(func, args, reader);
        args.clear();
        t_spare_args = std::move(args);
    } else {
        // The future's own handle of the instance; the guard's owner holds another.
        GuestCall call(plugin.shared_from_this(), func, std::move(args), reader);
        auto first = call.poll();
        if (first) {
            outcome = std::move(*first);
        } else {
            auto ran = plugin.instance().run_until(*call.pending());
            auto done = ran ? call.poll() : std::nullopt;
            if (!ran) {
                outcome = std::unexpected(ran.error());
            } else if (done) {
                outcome = std::move(*done);
            } else {
                outcome =
                    std::unexpected(Error("the loop stopped before the call had its results"));
            }
        }
    }
    if (armed.end()) [[unlikely]] {
        report_exceeded(plugin, plugin.budget(call_class));
        return std::unexpected(Error(kExceeded));
    }
    if (guard.nested_refused()) [[unlikely]]
        return std::unexpected(Error(store_lock_text(StoreLockFailure::Nested)));
    return outcome;
}

template <class R>
std::expected<R, Error> lift(const std::optional<Val>& value) {
    if (!value) return std::unexpected(Error("the export gave no result"));
    return Wit<R>::from_val(*value);
}

template <class... A>
std::vector<Val> lower(const A&... args) {
    // Built in place: a list from braces would copy each value once more.
    std::vector<Val> vals = std::move(t_spare_args);
    vals.clear();
    vals.reserve(sizeof...(A));
    (vals.push_back(Wit<A>::to_val(args)), ...);
    return vals;
}

// The reader of one call of this thread: the thread's last one again once no task holds it
// any more. The call borrows it by reference, taking no count of it; a call made within
// that one (into another instance, say) finds it lent and has a reader of its own.
template <class R>
class CallReader {
  public:
    CallReader() : spare_(spare()) {
        if (spare_.lent) [[unlikely]] {
            auto own = std::make_shared<typed_lift::Reader<R>>();
            typed_ = own.get();
            own_ = std::move(own);
            reader_ = &own_;
            return;
        }
        if (!spare_.reader || spare_.reader.use_count() != 1) {
            auto fresh = std::make_shared<typed_lift::Reader<R>>();
            spare_.typed = fresh.get();
            spare_.reader = std::move(fresh);
        }
        spare_.typed->value().reset();
        spare_.lent = true;
        typed_ = spare_.typed;
        reader_ = &spare_.reader;
    }
    ~CallReader() {
        if (reader_ == &spare_.reader) spare_.lent = false;
    }
    CallReader(const CallReader&) = delete;
    CallReader& operator=(const CallReader&) = delete;

    const std::shared_ptr<component::ResultReader>& reader() const { return *reader_; }
    std::optional<R>& value() const { return typed_->value(); }

  private:
    struct Spare {
        std::shared_ptr<component::ResultReader> reader;
        typed_lift::Reader<R>* typed = nullptr;
        bool lent = false;
    };
    static Spare& spare() {
        thread_local Spare s;
        return s;
    }

    Spare& spare_;
    std::shared_ptr<component::ResultReader> own_;
    const std::shared_ptr<component::ResultReader>* reader_ = nullptr;
    typed_lift::Reader<R>* typed_ = nullptr;
};

// The results of a call the reader did not take, lifted from the value.
template <class R>
Outcome<R> finish_lift(const std::optional<Val>& got, const UnderStore<R>& then) {
    auto value = lift<R>(got);
    if (!value) return std::unexpected(ErrorCode::other(value.error().message()));
    if (then) then(*value);
    return std::move(*value);
}

// A self-locking call; `then` runs on its results before the store is let go.
template <class R>
Outcome<R> blocking_call(const std::shared_ptr<PluginInner>& plugin, const component::Func& func,
                         std::vector<Val> args, const UnderStore<R>& then = {}) {
    try {
        auto guard = plugin->acquire_store();
        if (!guard) [[unlikely]] {
            if (guard.error() == StoreLockFailure::Poisoned) return std::unexpected(ErrorCode::Io);
            return std::unexpected(ErrorCode::other(store_lock_text(guard.error())));
        }
        if constexpr (typed_lift::kReads<R>) {
            CallReader<R> reader;
            auto got =
                run_call(*guard, CallClass::FileSystem, func, std::move(args), reader.reader());
            if (!got) [[unlikely]]
                return std::unexpected(ErrorCode::other(got.error().message()));
            if (auto& value = reader.value()) {
                if (then) then(*value);
                return std::move(*value);
            }
            return finish_lift<R>(*got, then);
        } else {
            auto got = run_call(*guard, CallClass::FileSystem, func, std::move(args));
            if (!got) [[unlikely]]
                return std::unexpected(ErrorCode::other(got.error().message()));
            return finish_lift<R>(*got, then);
        }
    } catch (const std::exception&) {
        // The guard went while the exception unwound: the instance is poisoned.
        return std::unexpected(ErrorCode::Io);
    } catch (...) {
        return std::unexpected(ErrorCode::Io);
    }
}

template <class R>
Outcome<R> blocking(const std::shared_ptr<PluginInner>& plugin,
                    const component::Func FilesystemExports::*export_, std::vector<Val> args,
                    const UnderStore<R>& then = {}) {
    return blocking_call<R>(plugin, plugin->bindings().filesystem.*export_, std::move(args), then);
}

// A call under the caller's guard.
template <class R>
RunResult<R> run(Guard& guard, CallClass call_class, const component::Func& func,
                 std::vector<Val> args) {
    try {
        auto got = run_call(guard, call_class, func, std::move(args));
        if (!got) return std::unexpected(got.error());
        return lift<R>(*got);
    } catch (const std::exception& e) {
        guard.poison();
        return std::unexpected(Error(store_lock_text(StoreLockFailure::Poisoned)));
    } catch (...) {
        guard.poison();
        return std::unexpected(Error(store_lock_text(StoreLockFailure::Poisoned)));
    }
}

const WorldBindings& bindings(Guard& guard) {
    return guard.plugin().bindings();
}

}  // namespace

// ---- self-locking file-system calls

using FS = FilesystemExports;

Outcome<GuestResult<wit::DescriptorType>> blocking_get_type(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self) {
    return blocking<GuestResult<wit::DescriptorType>>(plugin, &FS::get_type, lower(self));
}
Outcome<GuestResult<wit::DescriptorFlags>> blocking_get_flags(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self) {
    return blocking<GuestResult<wit::DescriptorFlags>>(plugin, &FS::get_flags, lower(self));
}
Outcome<TypedStat> blocking_stat(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self) {
    return blocking<TypedStat>(plugin, &FS::stat, lower(self));
}
Outcome<TypedStat> blocking_stat_at(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                    std::string path) {
    return blocking<TypedStat>(plugin, &FS::stat_at, lower(self, path));
}
Outcome<Unit> blocking_remove_all(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                  std::vector<std::string> names, wit::RemoveFlags flags) {
    return blocking<Unit>(plugin, &FS::remove_all, lower(self, names, flags));
}
Outcome<Unit> blocking_set_stat_at(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                   std::string path, wit::StatChange change) {
    return blocking<Unit>(plugin, &FS::set_stat_at, lower(self, path, change));
}
Outcome<Unit> blocking_create_directory_at(const std::shared_ptr<PluginInner>& plugin,
                                           DescriptorRef self, std::string path, bool recursive,
                                           std::optional<wit::StatChange> change) {
    return blocking<Unit>(plugin, &FS::create_directory_at, lower(self, path, recursive, change));
}
Outcome<Unit> blocking_sync(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self) {
    return blocking<Unit>(plugin, &FS::sync, lower(self));
}
Outcome<Unit> blocking_remove(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                              wit::RemoveFlags flags) {
    return blocking<Unit>(plugin, &FS::remove, lower(self, flags));
}
Outcome<Unit> blocking_set_stat(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                wit::StatChange change) {
    return blocking<Unit>(plugin, &FS::set_stat, lower(self, change));
}
Outcome<Unit> blocking_remove_at(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                 std::string path, wit::RemoveFlags flags) {
    return blocking<Unit>(plugin, &FS::remove_at, lower(self, path, flags));
}
Outcome<Unit> blocking_rename_at(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                 std::string old_path, DescriptorRef new_dir,
                                 std::string new_path) {
    return blocking<Unit>(plugin, &FS::rename_at, lower(self, old_path, new_dir, new_path));
}
Outcome<DoneFuture> blocking_write_stream(const std::shared_ptr<PluginInner>& plugin,
                                          DescriptorRef self, ByteStream data, uint64_t offset) {
    return blocking<DoneFuture>(plugin, &FS::write_stream, lower(self, data, offset));
}
Outcome<OpenStatusStream> blocking_open_at(const std::shared_ptr<PluginInner>& plugin,
                                           DescriptorRef self, std::string path,
                                           wit::OpenFlags open_flags, wit::DescriptorFlags flags,
                                           std::optional<wit::StatChange> change,
                                           const UnderStore<OpenStatusStream>& then) {
    return blocking<OpenStatusStream>(plugin, &FS::open_at,
                                      lower(self, path, open_flags, flags, change), then);
}
Outcome<OpenStatusStream> blocking_proto_open(const std::shared_ptr<PluginInner>& plugin,
                                              ProtoRef proto, wit::OpenSource source,
                                              wit::MountTarget target,
                                              const UnderStore<OpenStatusStream>& then) {
    // The protocol's open is of the other interface; the same run otherwise.
    return blocking_call<OpenStatusStream>(plugin, plugin->bindings().vfs_plugin.open,
                                           lower(proto, source, target), then);
}
Outcome<std::tuple<EntryStream, ListingFuture>> blocking_read_directory_at(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self, std::string path,
    wit::StatFields fields, const UnderStore<std::tuple<EntryStream, ListingFuture>>& then) {
    return blocking<std::tuple<EntryStream, ListingFuture>>(plugin, &FS::read_directory_at,
                                                            lower(self, path, fields), then);
}
Outcome<std::tuple<EntryStream, DoneFuture>> blocking_read_stat_all(
    const std::shared_ptr<PluginInner>& plugin, ReadDirResultRef self, wit::StatFields fields,
    const UnderStore<std::tuple<EntryStream, DoneFuture>>& then) {
    return blocking<std::tuple<EntryStream, DoneFuture>>(plugin, &FS::read_stat_all,
                                                         lower(self, fields), then);
}
Outcome<std::tuple<EntryStream, DoneFuture>> blocking_scan_directories_at(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self, std::vector<std::string> paths,
    wit::StatFields fields, const UnderStore<std::tuple<EntryStream, DoneFuture>>& then) {
    return blocking<std::tuple<EntryStream, DoneFuture>>(plugin, &FS::scan_directories_at,
                                                         lower(self, paths, fields), then);
}
Outcome<std::tuple<ByteStream, DoneFuture>> blocking_read_stream(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self, uint64_t offset,
    const UnderStore<std::tuple<ByteStream, DoneFuture>>& then) {
    return blocking<std::tuple<ByteStream, DoneFuture>>(plugin, &FS::read_stream,
                                                        lower(self, offset), then);
}

// ---- the pumps' waits

vfs_types::FsResult<void> run_locked(const std::shared_ptr<PluginInner>& plugin,
                                     const std::function<vfs_types::FsResult<void>()>& section) {
    try {
        auto guard = plugin->acquire_store();
        if (!guard) {
            if (guard.error() == StoreLockFailure::Poisoned) return std::unexpected(ErrorCode::Io);
            return std::unexpected(ErrorCode::other(store_lock_text(guard.error())));
        }
        auto rt = shared_runtime();
        if (!rt) {
            guard->poison();
            return std::unexpected(ErrorCode::other(rt.error().message()));
        }
        Armed armed(**rt, *plugin, plugin->budget(CallClass::FileSystem));
        auto done = section();
        if (armed.end()) {
            report_exceeded(*plugin, plugin->budget(CallClass::FileSystem));
            return std::unexpected(ErrorCode::other(kExceeded));
        }
        if (guard->nested_refused())
            return std::unexpected(ErrorCode::other(store_lock_text(StoreLockFailure::Nested)));
        return done;
    } catch (...) {
        // The guard went while the exception unwound: the instance is poisoned.
        return std::unexpected(ErrorCode::Io);
    }
}

RunLoop pump_loop(std::shared_ptr<PluginInner> plugin) {
    return [plugin =
                std::move(plugin)](const std::function<bool()>& done) -> vfs_types::FsResult<void> {
        return run_locked(plugin, [&]() -> vfs_types::FsResult<void> {
            auto ran = plugin->instance().run_until(done);
            if (!ran) return std::unexpected(ErrorCode::other(ran.error().message()));
            return {};
        });
    };
}

NextMessage<wit::OpenStatus> blocking_next_open_message(
    const std::shared_ptr<PluginInner>& plugin, Receiver<PumpMsg<wit::OpenStatus>>& receiver,
    Wake& wake, const std::atomic<bool>* stop) {
    return next_message(receiver, wake, stop, pump_loop(plugin));
}
NextMessage<wit::DirectoryEntry> blocking_next_dir_message(
    const std::shared_ptr<PluginInner>& plugin, Receiver<PumpMsg<wit::DirectoryEntry>>& receiver,
    Wake& wake, const std::atomic<bool>* stop) {
    return next_message(receiver, wake, stop, pump_loop(plugin));
}
NextMessage<uint8_t> blocking_next_byte_message(const std::shared_ptr<PluginInner>& plugin,
                                                Receiver<PumpMsg<uint8_t>>& receiver, Wake& wake,
                                                const std::atomic<bool>* stop) {
    return next_message(receiver, wake, stop, pump_loop(plugin));
}

// ---- runtime-only calls

RunResult<wit::ChromeTitle> run_chrome_title(Guard& guard, DescriptorRef self) {
    return run<wit::ChromeTitle>(guard, CallClass::FileSystem,
                                 bindings(guard).filesystem.chrome_title, lower(self));
}
RunResult<bool> run_applies_to(Guard& guard, UiInstanceRef ui, wit::PanelContext ctx) {
    return run<bool>(guard, CallClass::Ui, bindings(guard).ui_plugin.applies_to, lower(ui, ctx));
}
RunResult<wit::PanelChrome> run_render_panel_chrome(Guard& guard, UiInstanceRef ui,
                                                    wit::PanelContext ctx) {
    return run<wit::PanelChrome>(guard, CallClass::Ui,
                                 bindings(guard).ui_plugin.render_panel_chrome, lower(ui, ctx));
}
RunResult<std::vector<wit::EntryDecoration>> run_decorate_listing(Guard& guard, UiInstanceRef ui,
                                                                  wit::PanelContext ctx,
                                                                  std::vector<std::string> names) {
    return run<std::vector<wit::EntryDecoration>>(
        guard, CallClass::Ui, bindings(guard).ui_plugin.decorate_listing, lower(ui, ctx, names));
}
RunResult<std::optional<wit::HostCommand>> run_handle_action(Guard& guard, UiInstanceRef ui,
                                                             wit::PanelContext ctx,
                                                             wit::UiAction action) {
    return run<std::optional<wit::HostCommand>>(
        guard, CallClass::Ui, bindings(guard).ui_plugin.handle_action, lower(ui, ctx, action));
}
RunResult<wit::DialogResponse> run_handle_dialog_event(Guard& guard, UiInstanceRef ui,
                                                       wit::PanelContext ctx, std::string dialog_id,
                                                       wit::DialogEvent event) {
    return run<wit::DialogResponse>(guard, CallClass::Ui,
                                    bindings(guard).ui_plugin.handle_dialog_event,
                                    lower(ui, ctx, dialog_id, event));
}
RunResult<std::optional<ProtoHandle>> run_get_proto(Guard& guard, std::string proto_id) {
    return run<std::optional<ProtoHandle>>(guard, CallClass::Ui,
                                           bindings(guard).vfs_plugin.get_proto, lower(proto_id));
}
RunResult<GuestResult<wit::ProbeResult>> run_probe_open(Guard& guard, ProtoRef proto,
                                                        std::string path,
                                                        wit::OpenRequest request) {
    return run<GuestResult<wit::ProbeResult>>(
        guard, CallClass::Ui, bindings(guard).vfs_plugin.probe_open, lower(proto, path, request));
}
RunResult<std::expected<wit::ActivationRequest, wit::PluginError>> run_ui_request(Guard& guard) {
    return run<std::expected<wit::ActivationRequest, wit::PluginError>>(
        guard, CallClass::Ui, bindings(guard).ui_plugin.request_activate, {});
}
RunResult<std::expected<UiInstanceHandle, wit::PluginError>> run_ui_activate(Guard& guard) {
    return run<std::expected<UiInstanceHandle, wit::PluginError>>(
        guard, CallClass::Ui, bindings(guard).ui_plugin.activate, {});
}

RunResult<std::unique_ptr<component::Instance>> run_instantiate(
    std::shared_ptr<const component::Component> component, const component::Linker& linker,
    std::unique_ptr<wasm::Store> store, component::HandleTable& host_table, void* data) {
    auto rt = shared_runtime();
    if (!rt) return std::unexpected(rt.error());
    return component::Instance::make(std::move(component), linker, std::move(store), host_table,
                                     data);
}

// ---- finishers

FsError fs_error_from_plugin_error(const wit::PluginError& error) {
    using P = wit::PluginError;
    return std::visit(
        [](const auto& c) -> FsError {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, P::NotFound>)
                return FsError::NotFound;
            else if constexpr (std::is_same_v<C, P::PermissionDenied>)
                return FsError::PermissionDenied;
            else if constexpr (std::is_same_v<C, P::NotSupported>)
                return FsError::NotSupported;
            else if constexpr (std::is_same_v<C, P::AlreadyExists>)
                return FsError::AlreadyExists;
            else if constexpr (std::is_same_v<C, P::IsDirectory>)
                return FsError::IsDirectory;
            else if constexpr (std::is_same_v<C, P::NotDirectory>)
                return FsError::NotDirectory;
            else if constexpr (std::is_same_v<C, P::InvalidArgument>)
                return FsError::invalid_argument(c.value);
            else if constexpr (std::is_same_v<C, P::Io>)
                return io_error(c.value);
            else if constexpr (std::is_same_v<C, P::NetworkError>)
                return FsError::network_error(c.value);
            else
                return FsError::other(c.value);
        },
        error.value);
}

namespace {

void count_guest_call() {
    if (::orvane::vfs::transfer_profile::enabled())
        ::orvane::vfs::transfer_profile::increment(::orvane::vfs::ProfileBucket::WasmGuestCall);
}

}  // namespace

FsExpected<wit::ProbeResult> finish_probe_open(RunResult<GuestResult<wit::ProbeResult>> outcome) {
    count_guest_call();
    if (!outcome) return std::unexpected(io_error(outcome.error().message()));
    if (!*outcome)
        return std::unexpected(
            ::orvane::vfs::to_fs_error(convert::error_code_from_guest(outcome->error())));
    return std::move(**outcome);
}

FsExpected<std::optional<ProtoHandle>> finish_get_proto(
    RunResult<std::optional<ProtoHandle>> outcome) {
    if (!outcome) return std::unexpected(io_error(outcome.error().message()));
    return *outcome;
}

FsExpected<UiInstanceHandle> finish_ui_activate(
    RunResult<std::expected<UiInstanceHandle, wit::PluginError>> outcome) {
    count_guest_call();
    if (!outcome) return std::unexpected(io_error(outcome.error().message()));
    if (!*outcome) return std::unexpected(fs_error_from_plugin_error(outcome->error()));
    return **outcome;
}

FsExpected<std::vector<wit::Permission>> finish_ui_request(
    RunResult<std::expected<wit::ActivationRequest, wit::PluginError>> outcome) {
    count_guest_call();
    if (!outcome) return std::unexpected(io_error(outcome.error().message()));
    if (!*outcome) return std::unexpected(fs_error_from_plugin_error(outcome->error()));
    return std::move((*outcome)->required_permissions);
}

}  // namespace orvane::plugin_host::vfs::guest_runtime
