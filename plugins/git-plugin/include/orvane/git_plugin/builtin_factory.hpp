#pragma once

// The built-in git plug-in as a file-system factory with the plug-in id "git" and its
// embedded manifest.
//
// Thread safety: immutable; any thread may call it.

#include <memory>
#include <string_view>

#include "orvane/git_plugin/git_plugin.hpp"
#include "orvane/vfs/factory.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::git_plugin {

// The embedded manifest.json text.
std::string_view git_manifest_json();

// The vfs section of the embedded manifest. The text always parses; if it ever did not,
// the program stops with "plugin manifest.json is invalid" or "git plugin declares vfs".
vfs::VfsManifest git_vfs_manifest();

class BuiltinGitPluginFactory final : public vfs::VfsPluginFactory {
  public:
    BuiltinGitPluginFactory() : proto_(std::make_shared<const GitPlugin>()) {}

    // "git".
    std::string_view plugin_id() const override { return "git"; }
    std::string_view manifest_json() const override { return git_manifest_json(); }
    // The held GitPlugin for "git", none otherwise.
    std::shared_ptr<const vfs::VfsProto> get_proto(std::string_view proto_id) const override;

  private:
    std::shared_ptr<const GitPlugin> proto_;
};

// Adds the built-in factory unless a factory with the id "git" is registered; true when
// it was added.
bool register_builtin_git_factory(vfs::MountRegistry& registry);

}  // namespace orvane::git_plugin
