#pragma once

// The host's node for a plug-in's descriptor resource, and the listing result beside it.
// Each operation is one blocking guest call (vfs/guest_runtime.hpp); the futures do their
// work in their first poll and are never pending. Reads and listings come back as pumps,
// which run the instance's loop while their reader waits.
//
// Threads: any operation from any thread, several at once; calls into one instance are
// serialised by its store lock. A node releases its guest resource when its last handle
// goes; on a thread that holds a store already, at the instance's next locked section.

#include <cstdint>
#include <memory>

#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/session.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::plugin_host::vfs {

class GuestDescriptor final : public vfs_types::Descriptor {
  public:
    // The root of a mount: its own handle is the root, and it holds the mount's session.
    static std::shared_ptr<const GuestDescriptor> make_root(
        wit::Own<wit::FsDescriptorResource> descriptor, std::shared_ptr<PluginInner> plugin,
        std::shared_ptr<MountSession> session);
    // A node opened below `root` (the root's handle, not owned).
    static std::shared_ptr<const GuestDescriptor> make_child(
        wit::Own<wit::FsDescriptorResource> descriptor, uint32_t root,
        std::shared_ptr<PluginInner> plugin);

    GuestDescriptor(wit::Own<wit::FsDescriptorResource> descriptor, uint32_t root,
                    std::shared_ptr<PluginInner> plugin, std::shared_ptr<MountSession> session);
    ~GuestDescriptor() override;
    GuestDescriptor(const GuestDescriptor&) = delete;
    GuestDescriptor& operator=(const GuestDescriptor&) = delete;

    uint32_t handle() const { return descriptor_; }
    uint32_t root_handle() const { return root_; }
    const std::shared_ptr<PluginInner>& plugin() const { return plugin_; }
    const std::shared_ptr<MountSession>& session() const { return session_; }

    // The guest's title; "mount" without an icon when the instance is poisoned or the
    // call fails. Only an SVG icon is kept.
    vfs_types::ChromeTitle chrome_title() const override;
    vfs_types::FuturePtr<vfs_types::FsResult<vfs_types::DescriptorType>> get_type() const override;
    vfs_types::FuturePtr<vfs_types::FsResult<vfs_types::DescriptorFlags>> get_flags()
        const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> remove(bool recursive,
                                                           bool trash) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<vfs_types::DescriptorStat>> stat() const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> set_stat(
        const vfs_types::StatChange& change) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> sync() const override;
    vfs_types::ByteStreamPair read_stream(std::uint64_t offset) const override;
    // The whole write happens in the first poll: the data stream is fed to the guest while
    // this thread holds the store, so it must not need a call into the same instance.
    vfs_types::FuturePtr<vfs_types::FsResult<void>> write_stream(
        vfs_types::StreamPtr<vfs_types::ByteChunk> data, std::uint64_t offset) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> remove_at(std::string_view path, bool recursive,
                                                              bool trash) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> remove_all(std::span<const std::string> names,
                                                               bool recursive,
                                                               bool trash) const override;
    // Relative to the mount's root when the target is that root, relative to the target
    // when it is another node of the same instance; any other target fails with Other
    // without calling the guest, as a rename across volumes does.
    vfs_types::FuturePtr<vfs_types::FsResult<void>> rename_at(
        std::string_view old_path, const vfs_types::Descriptor& target,
        std::string_view new_path) const override;
    vfs_types::StreamPtr<vfs_types::OpenStatus> open_at(
        std::string_view path, vfs_types::OpenFlags open_flags, vfs_types::DescriptorFlags flags,
        const std::optional<vfs_types::StatChange>& change) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<vfs_types::DescriptorStat>> stat_at(
        std::string_view path) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> set_stat_at(
        std::string_view path, const vfs_types::StatChange& change) const override;
    vfs_types::FuturePtr<vfs_types::FsResult<void>> create_directory_at(
        std::string_view path, bool recursive,
        const std::optional<vfs_types::StatChange>& change) const override;
    vfs_types::ReadDirectoryPair read_directory_at(std::string_view path,
                                                   vfs_types::StatMask mask) const override;
    vfs_types::DirStreamPair scan_directories_at(std::span<const std::string> paths,
                                                 vfs_types::StatMask mask) const override;

  private:
    uint32_t descriptor_;
    uint32_t root_;
    std::shared_ptr<PluginInner> plugin_;
    std::shared_ptr<MountSession> session_;
};

// A listing's result: the stats of its entries, later, through the guest's resource.
class WasmReadDirectoryResult final : public vfs_types::ReadDirectoryResult {
  public:
    WasmReadDirectoryResult(wit::Own<wit::ReadDirectoryResultResource> result,
                            std::shared_ptr<PluginInner> plugin);
    ~WasmReadDirectoryResult() override;
    WasmReadDirectoryResult(const WasmReadDirectoryResult&) = delete;
    WasmReadDirectoryResult& operator=(const WasmReadDirectoryResult&) = delete;

    vfs_types::DirStreamPair read_stat_all(vfs_types::StatMask mask) const override;

  private:
    uint32_t result_;
    std::shared_ptr<PluginInner> plugin_;
};

}  // namespace orvane::plugin_host::vfs
