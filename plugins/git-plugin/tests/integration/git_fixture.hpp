#pragma once

// Fixture repositories written with libgit2 into a scratch folder that goes when the test
// process ends. HOME and the git configuration search paths point into that folder
// before the library first reads them, so no user or system configuration leaks in.

#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs/registry.hpp"
#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::git_plugin::testing {

namespace fs = std::filesystem;

// A fresh folder inside the process's scratch folder.
fs::path make_temp_dir(const char* stem);

// Aborts with the library's message when rc is negative (a broken fixture).
void check_git(int rc, const char* what);

// Writes objects and references into a repository.
class RepoWriter {
  public:
    struct Entry {
        std::string name;
        git_filemode_t mode;
        git_oid id;
    };

    // A new repository with a work tree at dir (nothing checked out).
    static RepoWriter init(const fs::path& dir);

    git_oid blob(std::string_view bytes);
    // The entries in any order; the tree stores them in git's order.
    git_oid tree(const std::vector<Entry>& entries);
    git_oid commit(const git_oid& tree, const std::vector<git_oid>& parents,
                   const char* message = "commit");
    git_oid annotated_tag(const git_oid& target, const char* name);
    // Creates or moves a direct reference ("refs/heads/main").
    void set_ref(const std::string& name, const git_oid& target);
    void set_head(const std::string& ref_name);

  private:
    struct Free {
        void operator()(git_repository* repo) const { git_repository_free(repo); }
    };
    std::unique_ptr<git_repository, Free> repo_;
};

// Entry shorthands.
RepoWriter::Entry file(std::string name, const git_oid& id);

// The shared sample repository (built once, never changed):
//   main:     A.txt b.txt README.md bin.dat (every byte value) big.bin (over 1 MiB)
//             link (symbolic link to src/lib/util.c) run.sh (executable)
//             odd/ (caf\xE9.txt, x\xFF, x\xEF\xBF\xBD, plain.txt)
//             src/ (main.c, lib/ (util.c, deep/x.txt))
//             sub (a submodule whose commit is absent)
//   main~1:   A.txt only
//   feature:  feature.txt, src/main.c
//   blobref:  a branch ref pointing at a blob; tagref: one pointing at an annotated tag
//   HEAD:     refs/heads/main
struct SampleRepo {
    fs::path dir;
    std::string all_bytes;
    std::string big;
};
const SampleRepo& sample_repo();

inline constexpr std::string_view kAText = "alpha\n";
inline constexpr std::string_view kFirstAText = "first\n";
inline constexpr std::string_view kReadme = "# Sample\n\nA fixture.\n";
inline constexpr std::string_view kRunSh = "#!/bin/sh\necho hi\n";
inline constexpr std::string_view kUtilC = "int util(void) { return 1; }\n";
inline constexpr std::string_view kLinkTarget = "src/lib/util.c";

// A repository whose HEAD is unborn.
const fs::path& unborn_repo();

// --- Reading a mount ------------------------------------------------------------------

// "ok" or the error's debug form.
std::string describe(const vfs_types::ErrorCode& code);

// Names in order, directories with a trailing "/", entries with a stat marked "+stat".
std::string describe_entries(const std::vector<vfs_types::DirectoryEntry>& entries);

// Every entry of a stream, or its completion's error.
vfs_types::FsResult<std::vector<vfs_types::DirectoryEntry>> drain(vfs_types::DirStreamPair pair);

// A listing's names, or its completion's error.
vfs_types::FsResult<std::vector<vfs_types::DirectoryEntry>> list(const vfs_types::Descriptor& node,
                                                                 std::string_view path);

// The bytes of read_stream from offset, or the completion's error.
vfs_types::FsResult<std::string> read_from(const vfs_types::Descriptor& node, std::uint64_t offset);

// "size=N mime=M" with "-" for absent fields, "dir" for directories.
std::string describe_stat(const vfs_types::DescriptorStat& stat);

// A registry holding the built-in git factory and URIs of the sample repositories.
class GitMountTest : public ::testing::Test {
  protected:
    void SetUp() override;

    static std::string uri_of(const fs::path& dir, std::string_view branch);
    std::shared_ptr<const vfs::Mount> connect(const fs::path& dir, std::string_view branch);
    std::shared_ptr<const vfs::Mount> connect_sample(std::string_view branch) {
        return connect(sample_repo().dir, branch);
    }

    std::optional<vfs::MountRegistry> registry_;
};

}  // namespace orvane::git_plugin::testing
