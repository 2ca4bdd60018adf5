#pragma once

// DirNamesReadDirectoryResult: a directory result made of the listed names with their
// directory flags and a stat function; entries are statted lazily, one call per entry,
// while the stream of read_stat_all is polled.
//
// Thread safety: immutable after construction; the stat function is shared and may be
// called from several threads at once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::vfs_types {

struct DirName {
    std::string name;
    bool is_dir = false;
};

// Stats one listed name. wanted is the mask the caller will filter by: an implementation
// may skip fields outside it.
using DirStatFn = std::function<FsResult<DescriptorStat>(std::string_view name, StatMask wanted)>;

class DirNamesReadDirectoryResult final : public ReadDirectoryResult {
  public:
    DirNamesReadDirectoryResult(std::vector<DirName> names, DirStatFn stat);
    DirNamesReadDirectoryResult(std::shared_ptr<const std::vector<DirName>> names,
                                std::shared_ptr<const DirStatFn> stat);

    // One entry per name in order, with the function's stat filtered by mask, or no stat
    // when it failed; the completion is success. Never pending.
    DirStreamPair read_stat_all(StatMask mask) const override;

    const std::vector<DirName>& names() const { return *names_; }

  private:
    std::shared_ptr<const std::vector<DirName>> names_;
    std::shared_ptr<const DirStatFn> stat_;
};

}  // namespace orvane::vfs_types
