/*
 * Runs the shared descriptor contract suites against the local disk. The factory in local_params
 * builds a LocalContractFs, which owns a temporary folder of its own; the setup and check methods
 * reach that folder through std::filesystem, while root() hands out a descriptor over the same
 * folder. What the descriptor does is thus checked by a separate route. The folder is removed with
 * the object, so a descriptor from root() has nothing left to read afterwards.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "integration/local_fixture.hpp"
#include "orvane/vfs/native_descriptor.hpp"
#include "orvane/vfs/testing/descriptor_contract.hpp"

namespace orvane::vfs::contract {
namespace {

namespace fs = std::filesystem;

// The local file system over a fresh temporary folder, mount paths joined under it.
class LocalContractFs final : public ContractFs {
  public:
    LocalContractFs() : dir_(vfs::testing::make_temp_dir("orvane-contract")) {}
    ~LocalContractFs() override {
        std::error_code ec;
        // With the error_code overload a failed removal is ignored instead of throwing out of a
        // destructor, which would end the process.
        fs::remove_all(dir_, ec);
    }

    std::shared_ptr<const Descriptor> root() override {
        auto fields = std::make_shared<HostNativeFields>();
        fields->root = dir_.native();
        fields->label = "local";
        fields->capabilities = FsCapabilities::all();
        return std::make_shared<HostNativeDescriptor>(std::move(fields), dir_.native());
    }
    void make_dir(const std::string& rel) override { fs::create_directories(dir_ / rel); }
    void make_file(const std::string& rel, const std::string& content) override {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << content;
    }
    void make_symlink(const std::string& rel, const std::string& target) override {
        fs::create_directories((dir_ / rel).parent_path());
        fs::create_symlink(target, dir_ / rel);
    }
    std::optional<std::string> content(const std::string& rel) override {
        // The check follows links, so a link to a file yields the target's text; a folder, a
        // dangling link or a missing name yields nullopt, while an empty file yields an empty
        // string.
        if (!fs::is_regular_file(dir_ / rel)) return std::nullopt;
        std::ifstream in(dir_ / rel, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& rel) override {
        // symlink_status looks at the link itself, so a dangling link counts as existing.
        return fs::exists(fs::symlink_status(dir_ / rel));
    }

  private:
    fs::path dir_;
};

const auto local_params =
    ::testing::Values(ContractParam{"host", [] { return std::make_unique<LocalContractFs>(); }});

INSTANTIATE_TEST_SUITE_P(LocalFs, DescriptorContract, local_params, contract_name);
INSTANTIATE_TEST_SUITE_P(LocalFs, DescriptorLinkContract, local_params, contract_name);
INSTANTIATE_TEST_SUITE_P(LocalFs, DescriptorPathContract, local_params, contract_name);

}  // namespace
}  // namespace orvane::vfs::contract
