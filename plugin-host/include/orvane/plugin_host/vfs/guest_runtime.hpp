#pragma once

// Blocking guest calls: every call from host code into a plug-in instance, as one blocking
// call on the caller's thread. Each runs the call's guest-call future in the instance's
// event loop, under the instance's store lock, until the guest has given its results (its
// task may live on and go on in later runs), and maps the outcome into the caller's error
// vocabulary:
//
//   the `blocking_` members lock the store themselves: a poisoned instance gives
//     ErrorCode::Io; a trap or other failure of the runtime gives ErrorCode::Other with its
//     text; the guest's own error-code comes back inside the result;
//   the `run_` members run under the caller's guard (PluginInner::lock_store) and give the
//     runtime's failure as it came; the finishers turn those outcomes into FsError.
//
// Two safeguards: a thread that already holds a store (inside a host import, say) is
// refused any further call ("nested plug-in call refused", and the call it is inside fails
// too); and a call whose guest runs past its time budget is ended, fails with "plugin call
// exceeded its time budget", and poisons its instance for good. The budget counts guest
// code and sleeps on the guest's timers, not host imports nor waits for the host.
//
// Threads: any thread may call any member. Calls into one instance are serialised by its
// store lock; calls into different instances run side by side.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/vfs/pump.hpp"
#include "orvane/plugin_host/wit/ui.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"
#include "orvane/vfs/error.hpp"

namespace orvane::plugin_host::vfs::guest_runtime {

using orvane::vfs::FsError;
using orvane::vfs::FsExpected;
using vfs_types::ErrorCode;

template <class T>
using Outcome = vfs_types::FsResult<T>;  // the call's own failure: Io or Other
template <class T>
using GuestResult = std::expected<T, wit::ErrorCode>;  // what the guest answered
using Unit = GuestResult<void>;
using TypedStat = GuestResult<std::tuple<wit::DescriptorType, wit::FileStat>>;

using DescriptorRef = wit::Borrow<wit::FsDescriptorResource>;
using ReadDirResultRef = wit::Borrow<wit::ReadDirectoryResultResource>;
using ProtoRef = wit::Borrow<wit::ProtoResource>;
using ProtoHandle = wit::Own<wit::ProtoResource>;
using UiInstanceRef = wit::Borrow<wit::UiInstanceResource>;
using UiInstanceHandle = wit::Own<wit::UiInstanceResource>;

using ByteStream = wit::Stream<uint8_t>;
using EntryStream = wit::Stream<wit::DirectoryEntry>;
using OpenStatusStream = wit::Stream<wit::OpenStatus>;
using DoneFuture = wit::Future<std::expected<void, wit::ErrorCode>>;
using ListingFuture =
    wit::Future<std::expected<wit::Own<wit::ReadDirectoryResultResource>, wit::ErrorCode>>;

// The process-wide runtime of blocking calls: made once, by the first call that needs it,
// and kept for the process's life. It owns the watchdog thread, which sleeps while no call
// is armed. A failed creation fails that call; the next call tries again.
class SharedRuntime;
std::expected<SharedRuntime*, Error> shared_runtime();
// Calls that are running under the watchdog now.
size_t armed_calls();
// Makes the next `count` creations of the shared runtime fail, for tests of that failure.
void refuse_runtime_builds_for_test(int count);

// ---- self-locking file-system calls
Outcome<GuestResult<wit::DescriptorType>> blocking_get_type(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self);
Outcome<GuestResult<wit::DescriptorFlags>> blocking_get_flags(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self);
Outcome<TypedStat> blocking_stat(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self);
Outcome<TypedStat> blocking_stat_at(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                    std::string path);
Outcome<Unit> blocking_remove_all(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                  std::vector<std::string> names, wit::RemoveFlags flags);
Outcome<Unit> blocking_set_stat_at(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                   std::string path, wit::StatChange change);
Outcome<Unit> blocking_create_directory_at(const std::shared_ptr<PluginInner>& plugin,
                                           DescriptorRef self, std::string path, bool recursive,
                                           std::optional<wit::StatChange> change);
Outcome<Unit> blocking_sync(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self);
Outcome<Unit> blocking_remove(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                              wit::RemoveFlags flags);
Outcome<Unit> blocking_set_stat(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                wit::StatChange change);
Outcome<Unit> blocking_remove_at(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                 std::string path, wit::RemoveFlags flags);
Outcome<Unit> blocking_rename_at(const std::shared_ptr<PluginInner>& plugin, DescriptorRef self,
                                 std::string old_path, DescriptorRef new_dir, std::string new_path);
// `data`: the readable end of a host stream in the instance's host table (Instance::produce).
Outcome<DoneFuture> blocking_write_stream(const std::shared_ptr<PluginInner>& plugin,
                                          DescriptorRef self, ByteStream data, uint64_t offset);
// The calls that return streams take `then`, run with the store still held once the call has
// its results: the streams get their readers there, before another thread can run the loop
// and find the guest's writes with nobody to take them.
template <class R>
using UnderStore = std::function<void(const R&)>;

Outcome<OpenStatusStream> blocking_open_at(const std::shared_ptr<PluginInner>& plugin,
                                           DescriptorRef self, std::string path,
                                           wit::OpenFlags open_flags, wit::DescriptorFlags flags,
                                           std::optional<wit::StatChange> change,
                                           const UnderStore<OpenStatusStream>& then = {});
Outcome<OpenStatusStream> blocking_proto_open(const std::shared_ptr<PluginInner>& plugin,
                                              ProtoRef proto, wit::OpenSource source,
                                              wit::MountTarget target,
                                              const UnderStore<OpenStatusStream>& then = {});
Outcome<std::tuple<EntryStream, ListingFuture>> blocking_read_directory_at(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self, std::string path,
    wit::StatFields fields, const UnderStore<std::tuple<EntryStream, ListingFuture>>& then = {});
Outcome<std::tuple<EntryStream, DoneFuture>> blocking_read_stat_all(
    const std::shared_ptr<PluginInner>& plugin, ReadDirResultRef self, wit::StatFields fields,
    const UnderStore<std::tuple<EntryStream, DoneFuture>>& then = {});
Outcome<std::tuple<EntryStream, DoneFuture>> blocking_scan_directories_at(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self, std::vector<std::string> paths,
    wit::StatFields fields, const UnderStore<std::tuple<EntryStream, DoneFuture>>& then = {});
Outcome<std::tuple<ByteStream, DoneFuture>> blocking_read_stream(
    const std::shared_ptr<PluginInner>& plugin, DescriptorRef self, uint64_t offset,
    const UnderStore<std::tuple<ByteStream, DoneFuture>>& then = {});

// ---- the pumps' waits

// Runs `section` under the instance's store lock (untimed) and the watchdog: for host steps
// that run the instance's loop themselves, such as a write's completion. A poisoned
// instance gives Io; a nested call or a run past the budget gives Other with its text and
// wins over the section's own outcome.
vfs_types::FsResult<void> run_locked(const std::shared_ptr<PluginInner>& plugin,
                                     const std::function<vfs_types::FsResult<void>()>& section);

// The pumps' hook into the instance: runs its loop on the calling thread, under its store
// lock (untimed) and the watchdog, until `done` holds. A poisoned instance gives Io; a
// failed run, a nested call or a run past the budget gives Other with its text.
RunLoop pump_loop(std::shared_ptr<PluginInner> plugin);

// The next message of a pump, or Closed. A queued message is taken at once, without the
// store lock, even while another thread holds it; only an empty queue runs the loop.
template <class T>
using NextMessage = vfs_types::FsResult<Taken<PumpMsg<T>>>;
NextMessage<wit::OpenStatus> blocking_next_open_message(
    const std::shared_ptr<PluginInner>& plugin, Receiver<PumpMsg<wit::OpenStatus>>& receiver,
    Wake& wake, const std::atomic<bool>* stop);
NextMessage<wit::DirectoryEntry> blocking_next_dir_message(
    const std::shared_ptr<PluginInner>& plugin, Receiver<PumpMsg<wit::DirectoryEntry>>& receiver,
    Wake& wake, const std::atomic<bool>* stop);
NextMessage<uint8_t> blocking_next_byte_message(const std::shared_ptr<PluginInner>& plugin,
                                                Receiver<PumpMsg<uint8_t>>& receiver, Wake& wake,
                                                const std::atomic<bool>* stop);

// ---- runtime-only calls, under the caller's guard
template <class T>
using RunResult = std::expected<T, Error>;
using Guard = PluginInner::StoreGuard;

RunResult<wit::ChromeTitle> run_chrome_title(Guard& guard, DescriptorRef self);
RunResult<bool> run_applies_to(Guard& guard, UiInstanceRef ui, wit::PanelContext ctx);
RunResult<wit::PanelChrome> run_render_panel_chrome(Guard& guard, UiInstanceRef ui,
                                                    wit::PanelContext ctx);
RunResult<std::vector<wit::EntryDecoration>> run_decorate_listing(Guard& guard, UiInstanceRef ui,
                                                                  wit::PanelContext ctx,
                                                                  std::vector<std::string> names);
RunResult<std::optional<wit::HostCommand>> run_handle_action(Guard& guard, UiInstanceRef ui,
                                                             wit::PanelContext ctx,
                                                             wit::UiAction action);
RunResult<wit::DialogResponse> run_handle_dialog_event(Guard& guard, UiInstanceRef ui,
                                                       wit::PanelContext ctx, std::string dialog_id,
                                                       wit::DialogEvent event);
RunResult<std::optional<ProtoHandle>> run_get_proto(Guard& guard, std::string proto_id);
RunResult<GuestResult<wit::ProbeResult>> run_probe_open(Guard& guard, ProtoRef proto,
                                                        std::string path, wit::OpenRequest request);
RunResult<std::expected<wit::ActivationRequest, wit::PluginError>> run_ui_request(Guard& guard);
RunResult<std::expected<UiInstanceHandle, wit::PluginError>> run_ui_activate(Guard& guard);
// Instantiation in a store nobody shares yet: no lock, no budget.
RunResult<std::unique_ptr<component::Instance>> run_instantiate(
    std::shared_ptr<const component::Component> component, const component::Linker& linker,
    std::unique_ptr<wasm::Store> store, component::HandleTable& host_table, void* data);

// ---- finishers; the last three count one call in "wasm_guest_call", failures too
FsExpected<wit::ProbeResult> finish_probe_open(RunResult<GuestResult<wit::ProbeResult>> outcome);
FsExpected<std::optional<ProtoHandle>> finish_get_proto(
    RunResult<std::optional<ProtoHandle>> outcome);
FsExpected<UiInstanceHandle> finish_ui_activate(
    RunResult<std::expected<UiInstanceHandle, wit::PluginError>> outcome);
FsExpected<std::vector<wit::Permission>> finish_ui_request(
    RunResult<std::expected<wit::ActivationRequest, wit::PluginError>> outcome);

// A plug-in error as the file-system error it stands for.
FsError fs_error_from_plugin_error(const wit::PluginError& error);

}  // namespace orvane::plugin_host::vfs::guest_runtime
