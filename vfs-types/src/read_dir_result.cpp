#include "orvane/vfs_types/read_dir_result.hpp"

namespace orvane::vfs_types {

namespace {

class LazyStatStream final : public Stream<DirectoryEntry> {
  public:
    LazyStatStream(std::shared_ptr<const std::vector<DirName>> names,
                   std::shared_ptr<const DirStatFn> stat, StatMask mask)
        : names_(std::move(names)), stat_(std::move(stat)), mask_(mask) {}

    StreamPoll<DirectoryEntry> poll_next(const Waker&) override {
        if (next_ == names_->size()) return StreamPoll<DirectoryEntry>::ended();
        const DirName& n = (*names_)[next_++];
        DirectoryEntry entry{n.name, n.is_dir, nullptr};
        if (auto stat = (*stat_)(n.name, mask_)) {
            entry.stat = std::make_shared<const DescriptorStat>(
                filter_descriptor_stat(std::move(*stat), mask_));
        }
        return StreamPoll<DirectoryEntry>::item(std::move(entry));
    }

  private:
    std::shared_ptr<const std::vector<DirName>> names_;
    std::shared_ptr<const DirStatFn> stat_;
    StatMask mask_;
    std::size_t next_ = 0;
};

}  // namespace

DirNamesReadDirectoryResult::DirNamesReadDirectoryResult(std::vector<DirName> names, DirStatFn stat)
    : names_(std::make_shared<const std::vector<DirName>>(std::move(names))),
      stat_(std::make_shared<const DirStatFn>(std::move(stat))) {}

DirNamesReadDirectoryResult::DirNamesReadDirectoryResult(
    std::shared_ptr<const std::vector<DirName>> names, std::shared_ptr<const DirStatFn> stat)
    : names_(std::move(names)), stat_(std::move(stat)) {}

DirStreamPair DirNamesReadDirectoryResult::read_stat_all(StatMask mask) const {
    return {std::make_unique<LazyStatStream>(names_, stat_, mask),
            ready_future<FsResult<void>>(FsResult<void>{})};
}

}  // namespace orvane::vfs_types
