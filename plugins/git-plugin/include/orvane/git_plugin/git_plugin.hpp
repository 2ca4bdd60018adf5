#pragma once

// GitPlugin: the "git" protocol, mounting one branch of a local repository from a git
// mount URI. It holds no state; one instance serves every mount.
//
// Thread safety: probe_open and open may run on any thread at once; both block while they
// look at the disk.

#include <string>
#include <string_view>

#include "orvane/vfs/factory.hpp"

namespace orvane::git_plugin {

using vfs_types::FsResult;
using vfs_types::OpenStatus;
using vfs_types::StreamPtr;

class GitPlugin final : public vfs::VfsProto {
  public:
    // Id "git".
    vfs::ProtoInfo proto_info() const override;
    // Needs no permissions. Fails with Other carrying the URI parser's message, or NoEntry
    // when the repository path is no existing directory. Opens nothing.
    FsResult<vfs::ProbeResult> probe_open(std::string_view uri,
                                          const vfs::OpenRequest& request) const override;
    // One item: Ready with the branch's root node and FsInfo (virtual, no capabilities,
    // read-only-mount), or Failed: NotSupported for a container file, the probe's codes,
    // or Other "discover repository: ..." when no repository holds the path. The branch
    // is not resolved here.
    StreamPtr<OpenStatus> open(vfs::OpenSource source, vfs::MountTarget target) const override;
};

// "{name}:{branch}", name being the repository path's last component (a trailing "/"
// ignored, invalid UTF-8 as U+FFFD), "/" when there is none.
std::string mount_title(std::string_view repo_path, std::string_view branch);

}  // namespace orvane::git_plugin
