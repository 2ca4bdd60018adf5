// Blocking guest calls on the world_full and world_hooks guests: every member's mapping, the
// store lock's poisoning by a throwing host import (and not by a trap), nested calls, the
// transfer profile's buckets, and calls from several threads.

#include "orvane/plugin_host/vfs/guest_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <thread>

#include "hooks_guest.hpp"
#include "orvane/vfs/transfer_profile.hpp"

namespace orvane::plugin_host {
namespace {

namespace gr = vfs::guest_runtime;
using vfs_types::ErrorCode;
using Descriptor = wit::Borrow<wit::FsDescriptorResource>;

// Tests guest calls in their three forms: blocking members that lock the store themselves, run
// members that work under a guard the caller holds, and finishers that turn a run's raw outcome
// into a host-side result. all_members puts the self-locking ones in a table, so that the tests
// for traps, poisoning and nesting can go through them alike. Where host code has to act in the
// middle of a guest call, a test sets the guest's behaviour to Poke and puts its code into
// hooks().poke. That hook outlives the test, so it is emptied at the end. A trap or a poisoning
// cannot be undone, so tests start from new instances.
std::shared_ptr<PluginInner> full_instance() {
    auto made = new_plugin_instance(host(), compiled_guest("world_full"));
    if (!made) throw std::runtime_error(made.error().chain());
    return *made;
}

// The argument's type picks the case: guest_code(wit::ErrorCode::NoEntry{}) is the NoEntry that a
// guest would return.
wit::ErrorCode guest_code(auto c) {
    return wit::ErrorCode{c};
}

// The guest's answer as a successful call gives it.
template <class T>
gr::Outcome<T> ok(T answer) {
    // An Outcome has two layers: its error is a failure of the call, its value is whatever the
    // guest answered, an error-code included. ok(no_entry) thus means that the call worked and the
    // guest said NoEntry.
    return answer;
}

// Every self-locking member once, by name; each gives the call's own failure, or none when
// the guest was reached and answered.
using Member = std::function<std::optional<ErrorCode>(const std::shared_ptr<PluginInner>&)>;

// Looks at the outer layer only. A guest that answers Access was still reached, so that gives
// nullopt.
template <class T>
std::optional<ErrorCode> failure_of(const gr::Outcome<T>& r) {
    if (r) return std::nullopt;
    return r.error();
}

uint32_t read_dir_result(PluginInner& p) {
    const auto& rt = p.bindings().filesystem.read_stat_all.type().params[0].type->rt;
    // The resource type is taken from read_stat_all's own first parameter, so the handle fits that
    // call. The table belongs to the store and is used here without a lock, so no other thread may
    // be in a call on this instance.
    return p.state().table.add_own(rt, 1);
}

// Makes a byte stream whose producer reports Dropped at its first step, so it ends without a byte.
// That is enough for a write that only has to reach the guest.
uint32_t host_byte_stream(PluginInner& p) {
    auto made = p.instance().produce(
        component::ValueType::stream(component::ValueType::primitive(component::TypeKind::U8)),
        [](wasm::Store&, component::CopyDest&, const component::Waker&,
           bool) -> std::expected<component::StepResult, Error> {
            return component::StepResult::Dropped;
        });
    if (!made) throw std::runtime_error(made.error().message());
    return *made;
}

// The entries take the instance as an argument and make their handles when called, so one table
// serves several instances. The arguments are the least that gets a call as far as the guest.
std::vector<std::pair<std::string, Member>> all_members() {
    // Made anew for each call, because a handle means something only in the table of the instance
    // it was added to.
    auto d = [](const std::shared_ptr<PluginInner>& p) { return some_descriptor(*p); };
    return {
        {"get_type", [=](auto& p) { return failure_of(gr::blocking_get_type(p, d(p))); }},
        {"get_flags", [=](auto& p) { return failure_of(gr::blocking_get_flags(p, d(p))); }},
        {"stat", [=](auto& p) { return failure_of(gr::blocking_stat(p, d(p))); }},
        {"stat_at", [=](auto& p) { return failure_of(gr::blocking_stat_at(p, d(p), "a")); }},
        {"remove_all",
         [=](auto& p) {
             return failure_of(gr::blocking_remove_all(p, d(p), {"a", "b"}, {}));
         }},
        {"set_stat_at",
         [=](auto& p) { return failure_of(gr::blocking_set_stat_at(p, d(p), "a", {})); }},
        {"create_directory_at",
         [=](auto& p) {
             return failure_of(gr::blocking_create_directory_at(p, d(p), "a", true, {}));
         }},
        {"sync", [=](auto& p) { return failure_of(gr::blocking_sync(p, d(p))); }},
        {"remove", [=](auto& p) { return failure_of(gr::blocking_remove(p, d(p), {})); }},
        {"set_stat", [=](auto& p) { return failure_of(gr::blocking_set_stat(p, d(p), {})); }},
        {"remove_at",
         [=](auto& p) { return failure_of(gr::blocking_remove_at(p, d(p), "x", {})); }},
        {"rename_at",
         [=](auto& p) { return failure_of(gr::blocking_rename_at(p, d(p), "a", d(p), "b")); }},
        {"write_stream",
         [=](auto& p) {
             return failure_of(gr::blocking_write_stream(p, d(p), {host_byte_stream(*p)}, 0));
         }},
        {"open_at",
         [=](auto& p) { return failure_of(gr::blocking_open_at(p, d(p), "a", {}, {}, {})); }},
        {"proto_open",
         [=](auto& p) {
             // A proto handle of the guest's type; the rep is the guest's business.
             const auto& rt = p->bindings().vfs_plugin.open.type().params[0].type->rt;
             const gr::ProtoRef proto{p->state().table.add_own(rt, 0x50)};
             return failure_of(gr::blocking_proto_open(
                 p, proto, wit::OpenSource{wit::OpenSource::Uri{"demo://x"}}, {"m", "demo://x"}));
         }},
        {"read_directory_at",
         [=](auto& p) { return failure_of(gr::blocking_read_directory_at(p, d(p), "a", {})); }},
        {"read_stat_all",
         [=](auto& p) {
             return failure_of(gr::blocking_read_stat_all(p, {read_dir_result(*p)}, {}));
         }},
        {"scan_directories_at",
         [=](auto& p) { return failure_of(gr::blocking_scan_directories_at(p, d(p), {"a"}, {})); }},
        {"read_stream", [=](auto& p) { return failure_of(gr::blocking_read_stream(p, d(p), 0)); }},
    };
}

TEST(GuestRuntime, EverySelfLockingMemberHandsBackTheGuestsAnswer) {
    auto p = full_instance();
    const auto d = some_descriptor(*p);
    EXPECT_EQ(gr::blocking_get_type(p, d),
              ok(gr::GuestResult<wit::DescriptorType>(
                  wit::DescriptorType{wit::DescriptorType::Directory{}})));
    EXPECT_EQ(gr::blocking_get_flags(p, d)->value().bits, 0xc3u);
    const auto stat = gr::blocking_stat(p, d);
    // Both layers must hold before the double dereference below.
    ASSERT_TRUE(stat && *stat);
    // get_type called the same handle a directory. The guest has a fixed answer for each export
    // and no file tree behind them, so the answers need not agree.
    EXPECT_EQ(std::get<0>(**stat), wit::DescriptorType{wit::DescriptorType::RegularFile{}});
    EXPECT_EQ(std::get<1>(**stat).size, 42u);
    // The guest's own error-codes come back inside the result, untouched.
    const gr::TypedStat no_entry(std::unexpect, guest_code(wit::ErrorCode::NoEntry{}));
    EXPECT_EQ(gr::blocking_stat_at(p, d, "a"), ok(no_entry));
    EXPECT_EQ(gr::blocking_remove_all(p, d, {"a"}, {}), ok(gr::Unit()));
    EXPECT_EQ(gr::blocking_set_stat_at(p, d, "a", {}), ok(gr::Unit()));
    EXPECT_EQ(gr::blocking_create_directory_at(p, d, "a", false, {}), ok(gr::Unit()));
    EXPECT_EQ(gr::blocking_sync(p, d), ok(gr::Unit()));
    EXPECT_EQ(gr::blocking_remove(p, d, {}),
              ok(gr::Unit(std::unexpect, guest_code(wit::ErrorCode::Access{}))));
    EXPECT_EQ(gr::blocking_set_stat(p, d, {}),
              ok(gr::Unit(std::unexpect, guest_code(wit::ErrorCode::Unsupported{}))));
    // The answer depends on the path: "x" succeeds and "y" gives NoEntry, which shows that the
    // argument arrives.
    EXPECT_EQ(gr::blocking_remove_at(p, d, "x", {}), ok(gr::Unit()));
    EXPECT_EQ(gr::blocking_remove_at(p, d, "y", {}),
              ok(gr::Unit(std::unexpect, guest_code(wit::ErrorCode::NoEntry{}))));
    EXPECT_EQ(gr::blocking_rename_at(p, d, "a", d, "b"), ok(gr::Unit()));
}

TEST(GuestRuntime, EveryRunMemberAnswersUnderTheCallersGuard) {
    auto p = full_instance();
    // One guard serves the whole test. Run members take no lock, so they can follow one another
    // under it, while a self-locking member called here would be refused as nested.
    auto guard = p->lock_store(CallClass::Ui);
    ASSERT_TRUE(guard);
    EXPECT_EQ(gr::run_chrome_title(*guard, some_descriptor(*p)),
              (wit::ChromeTitle{"Demo", {wit::ChromeIcon::Directory{}}}));
    auto proto = gr::run_get_proto(*guard, "demo");
    ASSERT_TRUE(proto && *proto);
    // A name the guest does not serve is a successful run with an empty optional, not an error.
    EXPECT_EQ(gr::run_get_proto(*guard, "other").value(), std::nullopt);
    auto probed = gr::run_probe_open(*guard, {(*proto)->handle}, "", {});
    // The run itself succeeds; the guest's refusal is the value inside it.
    ASSERT_TRUE(probed);
    EXPECT_EQ(*probed, gr::GuestResult<wit::ProbeResult>(std::unexpect,
                                                         guest_code(wit::ErrorCode::Invalid{})));
    // Keeps whatever the request prints out of the test's own output; the text is not checked.
    testing::internal::CaptureStderr();
    auto request = gr::run_ui_request(*guard);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(request && *request);
    // Activation has to come first: its handle is the self that the later calls pass.
    auto ui = gr::finish_ui_activate(gr::run_ui_activate(*guard));
    ASSERT_TRUE(ui);
    const gr::UiInstanceRef self{ui->handle};
    wit::PanelContext ctx;
    ctx.panel = wit::PanelSide::Right;
    ctx.writable = true;
    EXPECT_EQ(gr::run_applies_to(*guard, self, ctx), true);
    EXPECT_EQ(gr::run_render_panel_chrome(*guard, self, ctx), wit::PanelChrome{});
    // Two entries go in and one decoration comes back, so a decoration belongs to its entry by
    // name, not by position.
    EXPECT_EQ(gr::run_decorate_listing(*guard, self, ctx, {"a", ".b"}),
              (std::vector<wit::EntryDecoration>{{"a", wit::EntryTone::Untracked}}));
    EXPECT_EQ(gr::run_handle_action(*guard, self, ctx, wit::UiAction{{"up"}, {}}).value(),
              std::optional<wit::HostCommand>(wit::HostCommand{wit::HostCommand::GoUp{}}));
    EXPECT_EQ(gr::run_handle_dialog_event(
                  *guard, self, ctx, "d",
                  wit::DialogEvent{wit::DialogEvent::Dismissed{wit::DismissReason::Escape}}),
              wit::DialogResponse{wit::DialogResponse::Keep{}});
}

// world_full's stream-returning exports trap: each gives Other with the trap's text, without
// poisoning; the instance is locked down after, so later calls give the runtime's refusal.
TEST(GuestRuntime, ATrapIsOtherWithItsTextAndDoesNotPoison) {
    // These must be spelt as in all_members, since the loop picks the members by name.
    const std::set<std::string> trapping = {
        "write_stream",        "open_at",    "proto_open", "read_directory_at", "read_stat_all",
        "scan_directories_at", "read_stream"};
    for (const auto& [name, member] : all_members()) {
        if (!trapping.count(name)) continue;
        // Each member needs an instance of its own: after the first trap the others would get the
        // runtime's refusal and not "unreachable".
        auto p = full_instance();
        EXPECT_EQ(member(p), ErrorCode::other("unreachable")) << name;
        EXPECT_FALSE(p->poisoned()) << name;
        // The lock is still given, because the runtime shuts the instance and the lock knows
        // nothing of it. The guard is a temporary that goes with this check, so the sync below
        // does not nest.
        EXPECT_TRUE(p->lock_store()) << name;
        // sync does not trap in this guest, so its failure here can only come from the earlier
        // trap.
        EXPECT_EQ(gr::blocking_sync(p, some_descriptor(*p)),
                  gr::Outcome<gr::Unit>(std::unexpect,
                                        ErrorCode::other("cannot enter component instance")))
            << name;
    }
}

TEST(GuestRuntime, AThrowingHostImportPoisonsForGood) {
    auto p = hooked_instance();
    // From here on the guest's stat calls a host import, which runs hooks().poke on the calling
    // thread while the store is held.
    behave(*p, "stat", Act::Poke);
    hooks().poke = [](auto&, uint32_t) -> uint32_t { throw std::runtime_error("hook broke"); };
    const auto d = some_descriptor(*p);
    // The call that does the poisoning already answers with a bare Io; "hook broke" does not reach
    // the caller.
    EXPECT_EQ(gr::blocking_stat(p, d), gr::Outcome<gr::TypedStat>(std::unexpect, ErrorCode::Io));
    EXPECT_TRUE(p->poisoned());
    // Only stat is set to poke, so this catches a stat that still gets in; for the other members
    // the Io answer is the check.
    hooks().poke = [](auto&, uint32_t) -> uint32_t {
        ADD_FAILURE() << "a poisoned instance entered the guest";
        return 0;
    };
    // The second round shows that failing on a poisoned instance does not clear the state.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, member] : all_members())
            EXPECT_EQ(member(p), ErrorCode(ErrorCode::Io)) << name;
        auto locked = p->lock_store();
        ASSERT_FALSE(locked);
        // lock_store describes the state in an FsError with a text, while the blocking members
        // give it as a plain Io.
        EXPECT_EQ(locked.error().kind(), ::orvane::vfs::FsError::Io);
        EXPECT_EQ(locked.error().to_string(), "plugin host poisoned");
    }
    // The finishers report a caller's run the same way: a throw inside it poisons too.
    auto q = hooked_instance();
    behave(*q, "get-proto", Act::Poke);
    // Another exception type than above, so the poisoning is not tied to std::runtime_error.
    hooks().poke = [](auto&, uint32_t) -> uint32_t { throw std::logic_error("again"); };
    {
        auto guard = q->lock_store();
        ASSERT_TRUE(guard);
        auto proto = gr::finish_get_proto(gr::run_get_proto(*guard, "demo"));
        ASSERT_FALSE(proto);
        // The finisher names the poisoning, not the exception's own "again".
        EXPECT_EQ(proto.error().to_string(), "plugin host poisoned");
    }
    // The state belongs to the instance and not to the guard, so it outlasts the block above.
    EXPECT_EQ(q->lock_store().error().to_string(), "plugin host poisoned");
    hooks() = {};
}

// The counterpart to the throwing import: here the guest itself fails, no exception passes through
// the host's code, and the lock stays usable.
TEST(GuestRuntime, ATrapInStatAtLeavesTheLockUnpoisoned) {
    auto p = hooked_instance();
    behave(*p, "stat-at", Act::Trap);
    const auto d = some_descriptor(*p);
    EXPECT_EQ(gr::blocking_stat_at(p, d, "a"),
              gr::Outcome<gr::TypedStat>(std::unexpect, ErrorCode::other("unreachable")));
    EXPECT_FALSE(p->poisoned());
    auto guard = p->lock_store();
    EXPECT_TRUE(guard);
}

// A host import that calls into its own instance, or another, is refused at once; the call
// it is inside fails with the same text, whatever the guest made of the refusal.
TEST(GuestRuntime, NestedCallsAreRefusedAndFailTheOuterCall) {
    auto p = hooked_instance();
    auto other = hooked_instance();
    behave(*p, "stat", Act::Poke);
    const auto d = some_descriptor(*p);
    const auto nested = ErrorCode::other("nested plug-in call refused");
    // First p, whose store this thread holds, then other, whose store is free. The second round
    // shows that being inside any store is enough for a refusal; which one is locked does not
    // matter.
    for (auto* target : {&p, &other}) {
        std::vector<std::string> inner;
        hooks().poke = [&](auto&, uint32_t) -> uint32_t {
            for (const auto& [name, member] : all_members()) {
                // A success counts as a miss too: it gives nullopt, which also differs from
                // nested.
                if (member(*target) != nested) inner.push_back(name);
            }
            auto locked = (*target)->lock_store();
            if (locked || locked.error().to_string() != "nested plug-in call refused")
                inner.push_back("lock_store");
            return 0;
        };
        EXPECT_EQ(gr::blocking_stat(p, d), gr::Outcome<gr::TypedStat>(std::unexpect, nested));
        // The text after the check is evaluated only when the check fails, and then inner has a
        // first element.
        EXPECT_TRUE(inner.empty()) << "not refused: " << inner.front();
        EXPECT_FALSE(p->poisoned());
        EXPECT_FALSE(other->poisoned());
    }
    // Through a caller's guard the outer run fails the same way, and the finisher says so.
    behave(*p, "get-proto", Act::Poke);
    // The refusal is thrown away on purpose: the outer run must fail even though neither the hook
    // nor the guest passes it on.
    hooks().poke = [&](auto&, uint32_t) -> uint32_t {
        (void)gr::blocking_sync(other, some_descriptor(*other));
        return 0;
    };
    {
        auto guard = p->lock_store();
        ASSERT_TRUE(guard);
        auto proto = gr::finish_get_proto(gr::run_get_proto(*guard, "demo"));
        ASSERT_FALSE(proto);
        // The finisher gives Io with this text, where blocking_stat above gave Other with the same
        // text.
        EXPECT_EQ(proto.error().kind(), ::orvane::vfs::FsError::Io);
        EXPECT_EQ(proto.error().to_string(), "nested plug-in call refused");
    }
    hooks() = {};
    // Both instances work on.
    EXPECT_TRUE(gr::blocking_sync(other, some_descriptor(*other)));
    // Takes the guest's stat off the host import, whose hook is now empty.
    behave(*p, "stat", Act::Nothing);
    EXPECT_TRUE(gr::blocking_stat(p, d));
}

TEST(GuestRuntime, FinishersMapPluginErrorsAndRuntimeFailures) {
    using P = wit::PluginError;
    using F = ::orvane::vfs::FsError;
    // Cases with a text must keep it: "down" has to come out as network_error("down"). The guest's
    // Io carries no kind, so it becomes an IoError of kind Other.
    const std::vector<std::pair<P, F>> cases = {
        {P{P::NotFound{}}, F::NotFound},
        {P{P::PermissionDenied{}}, F::PermissionDenied},
        {P{P::NotSupported{}}, F::NotSupported},
        {P{P::AlreadyExists{}}, F::AlreadyExists},
        {P{P::IsDirectory{}}, F::IsDirectory},
        {P{P::NotDirectory{}}, F::NotDirectory},
        {P{P::InvalidArgument{"bad"}}, F::invalid_argument("bad")},
        {P{P::Io{"disk"}}, F::io(vfs_types::IoError(vfs_types::IoErrorKind::Other, "disk"))},
        {P{P::NetworkError{"down"}}, F::network_error("down")},
        {P{P::Other{"odd"}}, F::other("odd")},
    };
    for (const auto& [plugin_error, fs_error] : cases) {
        // Builds a run that succeeded and whose answer is the guest's error, so the mapping is
        // tested without an instance.
        auto activated = gr::finish_ui_activate(
            std::expected<gr::UiInstanceHandle, P>(std::unexpect, plugin_error));
        EXPECT_EQ(activated.error(), fs_error) << fs_error;
        auto requested = gr::finish_ui_request(
            std::expected<wit::ActivationRequest, P>(std::unexpect, plugin_error));
        EXPECT_EQ(requested.error(), fs_error) << fs_error;
    }
    // The text comes out bare, with no prefix for the kind.
    EXPECT_EQ(gr::finish_ui_activate(
                  std::expected<gr::UiInstanceHandle, P>(std::unexpect, P{P::Io{"disk"}}))
                  .error()
                  .to_string(),
              "disk");
    // A runtime failure is Io of the general kind with the runtime's text, in all four.
    const Error failed("unreachable");
    // The same shape as the guest's own Io{"disk"} above, so callers can tell a failed run from a
    // guest's Io by the text alone.
    const F io = F::io(vfs_types::IoError(vfs_types::IoErrorKind::Other, "unreachable"));
    EXPECT_EQ(gr::finish_probe_open(std::unexpected(failed)).error(), io);
    EXPECT_EQ(gr::finish_get_proto(std::unexpected(failed)).error(), io);
    EXPECT_EQ(gr::finish_ui_activate(std::unexpected(failed)).error(), io);
    EXPECT_EQ(gr::finish_ui_request(std::unexpected(failed)).error(), io);
    // The probe's guest error-code goes through ErrorCode to FsError.
    EXPECT_EQ(gr::finish_probe_open(gr::GuestResult<wit::ProbeResult>(
                                        std::unexpect, guest_code(wit::ErrorCode::NoEntry{})))
                  .error(),
              F::NotFound);
    // Deadlock has no FsError kind to go to, so it ends as Other with the code's name as its text.
    EXPECT_EQ(gr::finish_probe_open(gr::GuestResult<wit::ProbeResult>(
                                        std::unexpect, guest_code(wit::ErrorCode::Deadlock{})))
                  .error(),
              F::other("ErrorCode::Deadlock"));
    // Successes pass.
    EXPECT_EQ(*gr::finish_get_proto(std::optional<gr::ProtoHandle>()), std::nullopt);
    // A finished request is reduced to its list of permissions: one goes in, so the size is 1.
    EXPECT_EQ(gr::finish_ui_request(std::expected<wit::ActivationRequest, P>(
                                        wit::ActivationRequest{{wit::Permission{}}}))
                  ->size(),
              1u);
}

// The profile is read once per process: this runs in a process of its own.
TEST(GuestRuntimeDeathTest, LockWaitsAndGuestCallsReachTheProfile) {
    // The threadsafe style starts the test binary anew for the child, so the profile has not been
    // read yet when the variable is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both buckets must show 2 calls. The waits are the two lock_store calls; blocking_stat locks
    // too but is not counted. The guest calls are finish_probe_open, which counts even though it
    // is given a failure, and finish_ui_request; finish_get_proto adds none. The pattern lets
    // other lines of the summary stand between the two.
    EXPECT_EXIT(
        {
            setenv("ORVANE_TRANSFER_PROFILE", "1", 1);
            auto p = full_instance();
            const auto d = some_descriptor(*p);
            (void)gr::blocking_stat(p, d);  // neither bucket
            {
                auto guard = p->lock_store();
                (void)gr::finish_get_proto(gr::run_get_proto(*guard, "demo"));  // none
                (void)gr::finish_probe_open(std::unexpected(Error("failed")));  // counted
            }
            {
                auto guard = p->lock_store();
                (void)gr::finish_ui_request(gr::run_ui_request(*guard));
            }
            ::orvane::vfs::transfer_profile::print_summary("test");
            std::_Exit(0);  // no teardown: the engine outlives the test
        },
        ::testing::ExitedWithCode(0),
        "wasm_mutex_wait +[^ ]+ +\\( +2 calls[^\n]*\n(.*\n)*  wasm_guest_call +[^ ]+ +\\( +2 "
        "calls");
}

// The shared runtime is made once per process: this runs in a process of its own.
TEST(GuestRuntimeDeathTest, AFailedRuntimeCreationFailsTheCallAndTheNextTriesAgain) {
    // In a process started anew no earlier test has made the runtime; with one already there, no
    // build would be left to refuse.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 2 if an instance was made in spite of the refusal,
    // 3 if the error text differs, 4 if the guest call after the retry fails. The refusal is good
    // for one build, so full_instance then succeeds.
    EXPECT_EXIT(
        {
            gr::refuse_runtime_builds_for_test(1);
            auto failed = new_plugin_instance(host(), compiled_guest("world_full"));
            if (failed) std::_Exit(2);
            if (failed.error().message() !=
                "instantiate wasm plugin: shared guest runtime: refused for a test")
                std::_Exit(3);
            auto p = full_instance();
            if (!gr::blocking_sync(p, some_descriptor(*p))) std::_Exit(4);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GuestRuntime, TwoThreadsOnOneInstanceNeverOverlap) {
    auto p = hooked_instance();
    behave(*p, "stat", Act::Poke);
    // inside counts the calls that are in the hook at the moment, most keeps the highest such
    // count, and calls the total.
    std::atomic<int> inside{0}, most{0}, calls{0};
    hooks().poke = [&](auto&, uint32_t) -> uint32_t {
        const int now = ++inside;
        most = std::max(most.load(), now);
        // Lengthens the stay in the hook, so that a second call let in by mistake would be likely
        // to meet the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++calls;
        --inside;
        return 0;
    };
    const auto d = some_descriptor(*p);  // the host's table is the store's too: made up front
    auto work = [&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(gr::blocking_stat(p, d));
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads with 20 calls each. The total shows that all of them reached the hook, without
    // which a peak of 1 would say little.
    EXPECT_EQ(calls, 40);
    EXPECT_EQ(most, 1);
    // The hook refers to this test's counters, so it must go before they do.
    hooks() = {};
}

// The opposite of the test above: locks are per instance, so calls on two instances must be able
// to overlap.
TEST(GuestRuntime, TwoInstancesAreInsideTheirCallsAtOnce) {
    auto p = hooked_instance();
    auto q = hooked_instance();
    behave(*p, "stat", Act::Poke);
    behave(*q, "stat", Act::Poke);
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> met{0};
    // Each call waits inside its host import until the other call is inside too.
    hooks().poke = [&](auto&, uint32_t) -> uint32_t {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        // The limit turns a lock shared by both instances into a failure instead of a hang. The
        // first call would time out with arrived at 1, the second would then find 2 at once, and
        // met would end at 1.
        if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == 2; })) ++met;
        return 0;
    };
    // Both handles are made before the threads start, since making them touches the stores'
    // tables.
    const auto dp = some_descriptor(*p);
    const auto dq = some_descriptor(*q);
    std::thread a([&] { EXPECT_TRUE(gr::blocking_stat(p, dp)); });
    std::thread b([&] { EXPECT_TRUE(gr::blocking_stat(q, dq)); });
    a.join();
    b.join();
    EXPECT_EQ(met, 2);
    // Only after both joins, as the calls on those threads run this hook.
    hooks() = {};
}

}  // namespace
}  // namespace orvane::plugin_host
