/*
 * Runs the shared descriptor contract suites against the in-memory file system. MemoryContractFs
 * adapts MemoryFs to the setup calls the suites make. Each suite runs twice, once with answers
 * ready at once and once with answers that are pending first.
 */
#include "orvane/vfs/testing/descriptor_contract.hpp"
#include "orvane/vfs/testing/memory_fs.hpp"

namespace orvane::vfs::contract {
namespace {

class MemoryContractFs final : public ContractFs {
  public:
    explicit MemoryContractFs(bool pending) { fs_.set_answer_pending(pending); }

    std::shared_ptr<const Descriptor> root() override { return fs_.root(); }
    // The suites pass paths relative to the root, while MemoryFs takes absolute ones, hence the
    // added slash.
    void make_dir(const std::string& rel) override { fs_.add_dir("/" + rel); }
    void make_file(const std::string& rel, const std::string& content) override {
        fs_.add_file("/" + rel, content);
    }
    void make_symlink(const std::string& rel, const std::string& target) override {
        // Only the link's own path gets the slash; the target is stored text and must stay as
        // given.
        fs_.add_symlink("/" + rel, target);
    }
    std::optional<std::string> content(const std::string& rel) override {
        return fs_.content("/" + rel);
    }
    bool exists(const std::string& rel) override { return fs_.exists("/" + rel); }

  private:
    testing::MemoryFs fs_;
};

// Each factory call builds a new file system, so no files carry over between them.
const auto memory_fs_params = ::testing::Values(
    ContractParam{"at_once", [] { return std::make_unique<MemoryContractFs>(false); }},
    ContractParam{"pending_first", [] { return std::make_unique<MemoryContractFs>(true); }});

INSTANTIATE_TEST_SUITE_P(MemoryFs, DescriptorContract, memory_fs_params, contract_name);
INSTANTIATE_TEST_SUITE_P(MemoryFs, DescriptorLinkContract, memory_fs_params, contract_name);
INSTANTIATE_TEST_SUITE_P(MemoryFs, DescriptorPathContract, memory_fs_params, contract_name);

}  // namespace
}  // namespace orvane::vfs::contract
