// The host's descriptor contract on a memfs mount, connected through the mount registry
// like any plug-in file system. memfs has no symbolic links, and the host's own path
// rules are not a plug-in's (the paths go to the guest as they are), so only the suite
// that every file system shares runs here.

#include <gtest/gtest.h>

#include <stdexcept>

#include "guest_files.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "orvane/vfs/registry.hpp"
#include "orvane/vfs/testing/descriptor_contract.hpp"

namespace orvane::vfs::contract {
namespace {

namespace ph = ::orvane::plugin_host;

// One registered plug-in for the run: it compiles once. Each file system below gets a
// registry, a factory and so a pooled instance of its own, whose tree is fresh.
std::shared_ptr<ph::RegisteredPlugin> memfs_plugin() {
    static const std::shared_ptr<ph::RegisteredPlugin> plugin = ph::registered_guest("memfs");
    return plugin;
}

// A memfs mount, its root or a directory below it as the suite's root (a node that
// open_at made, which renames relative to itself). Nodes are set up and checked through
// the mount itself, as a plug-in's tree has no other way in.
class MemfsContractFs final : public ContractFs {
  public:
    explicit MemfsContractFs(bool below_root)
        : sessions_(ph::MountSessionRegistry::make()),
          factory_(*ph::vfs::WasmPluginFactory::make(memfs_plugin(), sessions_)),
          registry_(*MountRegistry::make()) {
        registry_.register_factory(factory_);
        auto mount = registry_.connect("memfs://contract");
        if (!mount) throw std::runtime_error("connect: " + mount.error().to_string());
        base_ = (*mount)->root();
        if (below_root) {
            OpenFlags dir;
            dir.directory = true;
            make_dir("a/base");
            auto opened = open(*base_, "a/base", dir, read_write());
            if (!opened) throw std::runtime_error("open a/base: " + outcome(opened));
            base_ = *opened;
        }
        mount_ = *mount;
    }

    std::shared_ptr<const Descriptor> root() override { return base_; }
    void make_dir(const std::string& rel) override {
        auto made = wait(base_->create_directory_at(rel, true, std::nullopt));
        ASSERT_TRUE(made) << rel << ": " << outcome(made);
    }
    void make_file(const std::string& rel, const std::string& content) override {
        if (const auto slash = rel.rfind('/'); slash != std::string::npos)
            make_dir(rel.substr(0, slash));
        auto file = open(*base_, rel, create_flags(false, true), read_write());
        ASSERT_TRUE(file) << rel << ": " << outcome(file);
        ASSERT_EQ(outcome(write(**file, content, 0)), "ok") << rel;
    }
    void make_symlink(const std::string& rel, const std::string&) override {
        FAIL() << "memfs has no symbolic links: " << rel;
    }
    std::optional<std::string> content(const std::string& rel) override {
        auto st = wait(base_->stat_at(rel));
        if (!st || st->is_dir) return std::nullopt;
        auto file = open(*base_, rel, {}, read_only());
        if (!file) return std::nullopt;
        auto bytes = read_all((*file)->read_stream(0));
        if (!bytes) return std::nullopt;
        return *bytes;
    }
    bool exists(const std::string& rel) override { return wait(base_->stat_at(rel)).has_value(); }

  private:
    std::shared_ptr<ph::MountSessionRegistry> sessions_;
    std::shared_ptr<ph::vfs::WasmPluginFactory> factory_;
    MountRegistry registry_;
    std::shared_ptr<const Mount> mount_;
    std::shared_ptr<const Descriptor> base_;
};

INSTANTIATE_TEST_SUITE_P(
    Memfs, DescriptorContract,
    ::testing::Values(
        ContractParam{"root", [] { return std::make_unique<MemfsContractFs>(false); }},
        ContractParam{"below_root", [] { return std::make_unique<MemfsContractFs>(true); }}),
    contract_name);

}  // namespace
}  // namespace orvane::vfs::contract
