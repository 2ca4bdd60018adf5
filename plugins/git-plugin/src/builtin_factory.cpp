#include "orvane/git_plugin/builtin_factory.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvane::git_plugin {

namespace {

// manifest.json of the built-in plug-in, byte for byte.
constexpr std::string_view kManifestJson = R"({
  "id": "git",
  "name": "Git",
  "version": "0.1.0",
  "description": "Browse git repositories without checkout via git:// mounts.",
  "required-grants": [],
  "vfs": {
    "protocols": [
      {
        "proto-id": "git",
        "name": "Git branch tree",
        "uri-schemes": ["git"],
        "file-extensions": [],
        "volume-connect": true
      }
    ],
    "default-fs-kind": "virtual",
    "default-hints": ["read-only-mount"]
  },
  "ui": {
    "watched-schemes": ["file", "git"],
    "chrome-subscriptions": {
      "directory-changed": true,
      "cursor-changed": false,
      "selection-changed": false,
      "listing-reloaded": true
    },
    "entry-decorations": true
  }
}
)";

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

}  // namespace

std::string_view git_manifest_json() {
    return kManifestJson;
}

vfs::VfsManifest git_vfs_manifest() {
    auto manifest = vfs::parse_plugin_manifest_json(kManifestJson);
    if (!manifest) stop("plugin manifest.json is invalid");
    if (!manifest->vfs) stop("git plugin declares vfs");
    return std::move(*manifest->vfs);
}

std::shared_ptr<const vfs::VfsProto> BuiltinGitPluginFactory::get_proto(
    std::string_view proto_id) const {
    if (proto_id == proto_->proto_info().id) return proto_;
    return nullptr;
}

bool register_builtin_git_factory(vfs::MountRegistry& registry) {
    if (registry.is_factory_registered("git")) return false;
    return registry.register_factory(std::make_shared<BuiltinGitPluginFactory>());
}

}  // namespace orvane::git_plugin
