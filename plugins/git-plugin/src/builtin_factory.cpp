/*
 * Supplies the built-in git plugin's manifest and proto and registers its factory, ending the
 * process when the manifest is unusable.
 */
#include "orvane/git_plugin/builtin_factory.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvane::git_plugin {

namespace {

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

}  // namespace

vfs::VfsManifest git_vfs_manifest() {
    auto manifest = vfs::parse_plugin_manifest_json(git_manifest_json());
    if (!manifest) stop("plugin manifest.json is invalid");
    if (!manifest->vfs) stop("git plugin declares vfs");
    return std::move(*manifest->vfs);
}

std::shared_ptr<const vfs::VfsProto> BuiltinGitPluginFactory::get_proto(
    std::string_view proto_id) const {
    if (proto_id == proto_->proto_info().id) return proto_;
    // An id other than the proto's own gives null, not an error.
    return nullptr;
}

bool register_builtin_git_factory(vfs::MountRegistry& registry) {
    // A factory already registered as "git" stays in place, so a second call changes nothing and
    // returns false.
    if (registry.is_factory_registered("git")) return false;
    return registry.register_factory(std::make_shared<BuiltinGitPluginFactory>());
}

}  // namespace orvane::git_plugin
