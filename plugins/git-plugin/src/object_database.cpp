/*
 * Builds a repository's object database from backends chosen here, so that a pack reaches the
 * library once its index and entries have passed their checks. For one objects folder add_objects
 * adds the sound packs, then the checked loose reader, then the library's loose backend, and goes
 * on to the folders named as alternates. Verdicts on packs are shared by the whole process under a
 * mutex and hold while both files keep their stamps. The stamp functions at the end give callers a
 * number to compare, to notice that the packs on disk have changed.
 */
#include "object_database.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "git_handles.hpp"
#include "loose_objects.hpp"
#include "orvane/git_plugin/pack_index.hpp"
#include "orvane/vfs_types/try.hpp"

namespace orvane::git_plugin {

namespace {

// Higher is asked first.
constexpr int kPackPriority = 3;
// Above kLoosePriority, so a loose object meets the checked reader before the library's own.
constexpr int kCheckedLoosePriority = 2;
constexpr int kLoosePriority = 1;
// The library follows alternates this deep and no deeper.
constexpr int kMaxAlternateDepth = 5;

// Tells whether a path still leads to the same unchanged file: device and inode show a
// replacement, size and time a rewrite in place.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Gives nullopt for a path that is missing or not a regular file. The time is one count of
// nanoseconds, widened to 64 bits before the product: 2 s and 5 ns give 2000000005.
std::optional<FileStamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The verdict for one pair of files. A false one is kept as well, so a damaged pack is not read
// again on every open.
struct CheckedPack {
    FileStamp index;
    FileStamp pack;
    bool sound = false;
};

std::mutex checked_mutex;
std::unordered_map<std::string, CheckedPack> checked_packs;  // guarded by checked_mutex

// A file mapped for reading, unmapped when it goes.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        // mmap refuses a length of zero, so an empty file stays unmapped and ok() is false.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            map_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (map_ != MAP_FAILED) ::munmap(map_, size_);
    }
    // A copy would unmap the same range twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool ok() const { return map_ != MAP_FAILED; }
    // Call it after ok() has returned true; otherwise the span starts at MAP_FAILED. It must not
    // outlive this object.
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(map_), size_};
    }

  private:
    // mmap reports failure with MAP_FAILED, not null, so that value also stands for "nothing
    // mapped".
    void* map_ = MAP_FAILED;
    std::size_t size_ = 0;
};

bool pack_files_sound(const std::string& index_path, const std::string& pack_path) {
    const MappedFile index(index_path);
    const MappedFile pack(pack_path);
    if (!index.ok() || !pack.ok()) return false;
    // The order matters: the entries are looked up through the index, so they are checked after
    // the index has passed against the size of the pack.
    return check_pack_index(index.bytes(), pack.bytes().size()) &&
           check_pack_entries(index.bytes(), pack.bytes());
}

// The pack beside index_path may be handed to the library: both files are there and
// passed their checks, now or earlier while both were as they are now.
bool pack_is_sound(const std::string& index_path) {
    // Swaps the four characters of ".idx" for ".pack"; pack_indexes returns no path that lacks
    // that ending.
    const std::string pack_path = index_path.substr(0, index_path.size() - 4) + ".pack";
    // Both stamps are taken before the files are read. If a file changes during the check, the
    // verdict is stored under the old stamp and the next call checks again.
    const auto index = stamp_of(index_path);
    const auto pack = stamp_of(pack_path);
    if (!index || !pack) return false;
    {
        std::lock_guard lock(checked_mutex);
        auto found = checked_packs.find(index_path);
        if (found != checked_packs.end() && found->second.index == *index &&
            found->second.pack == *pack)
            return found->second.sound;
    }
    // Runs without the lock, so a large pack does not hold up other threads. Two threads may check
    // the same pack at once, and the later one overwrites the entry.
    const bool sound = pack_files_sound(index_path, pack_path);
    std::lock_guard lock(checked_mutex);
    checked_packs[index_path] = CheckedPack{*index, *pack, sound};
    return sound;
}

// A missing pack folder gives an empty list. Sorting makes the order of the backends independent
// of the order in which the folder is read.
std::vector<std::string> pack_indexes(const std::string& objects_dir) {
    std::vector<std::string> found;
    const std::string pack_dir = objects_dir + "/pack";
    DIR* dir = ::opendir(pack_dir.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() > 4 && name.ends_with(".idx"))
            found.push_back(fmt::format("{}/{}", pack_dir, name));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// Takes over the backend in either case: the database owns it on success, and it is freed here
// when adding fails. Callers must not touch it afterwards.
std::expected<void, std::string> add(git_odb* odb, git_odb_backend* backend, int priority,
                                     bool alternate) {
    const int rc = alternate ? git_odb_add_alternate(odb, backend, priority)
                             : git_odb_add_backend(odb, backend, priority);
    if (rc < 0) {
        backend->free(backend);
        return std::unexpected(git_error_text());
    }
    return {};
}

// As the library reads objects/info/alternates: a folder a line, "#" lines and blank
// ones skipped, relative folders taken from this objects folder.
std::vector<std::string> alternate_folders(const std::string& objects_dir) {
    std::vector<std::string> dirs;
    std::ifstream in(objects_dir + "/info/alternates");
    std::string line;
    while (std::getline(in, line)) {
        // Strips line ends, spaces and slashes from the right, so "/srv/objects/ " becomes
        // "/srv/objects"; a line of nothing but slashes ends up empty and is skipped.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '/'))
            line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        dirs.push_back(line[0] == '/' ? line : fmt::format("{}/{}", objects_dir, line));
    }
    return dirs;
}

// Adds one objects folder and then, one level deeper, each of its alternates. An unsound pack is
// skipped, while a backend that cannot be added ends the whole build with an error.
std::expected<void, std::string> add_objects(git_odb* odb, const std::string& objects_dir,
                                             bool alternate, int depth) {
    for (const std::string& index : pack_indexes(objects_dir)) {
        if (!pack_is_sound(index)) continue;
        git_odb_backend* pack = nullptr;
        // A pack that will not open is left out like a damaged one.
        if (git_odb_backend_one_pack(&pack, index.c_str()) < 0) continue;
        ORVANE_TRY(add(odb, pack, kPackPriority, alternate));
    }
    ORVANE_TRY(add(odb, new_checked_loose_reader(objects_dir), kCheckedLoosePriority, alternate));
    git_odb_backend* loose = nullptr;
    if (git_odb_backend_loose(&loose, objects_dir.c_str(), -1, 0, 0, 0) < 0)
        return std::unexpected(git_error_text());
    ORVANE_TRY(add(odb, loose, kLoosePriority, alternate));

    // The first folder has depth 0, so a folder at depth 5 still adds its own objects but its
    // alternates are not read. This also ends the recursion when two folders name each other.
    if (depth >= kMaxAlternateDepth) return {};
    for (const std::string& dir : alternate_folders(objects_dir))
        ORVANE_TRY(add_objects(odb, dir, true, depth + 1));
    return {};
}

// Folds one value into the seed with wrapping 64-bit arithmetic. The result depends on the order
// of the calls, so values must be fed in a fixed order.
std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
    return (seed ^ value) * 0x100000001b3u + 0x9e3779b97f4a7c15u;
}

std::uint64_t mix_stat(std::uint64_t seed, const std::string& path) {
    struct stat st {};
    // A missing path still changes the seed, so a file that appears or goes away changes the
    // stamp.
    if (::stat(path.c_str(), &st) < 0) return mix(seed, 1);
    seed = mix(seed, st.st_dev);
    seed = mix(seed, st.st_ino);
    seed = mix(seed, static_cast<std::uint64_t>(st.st_size));
    seed = mix(seed, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    seed = mix(seed, static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    seed = mix(seed, static_cast<std::uint64_t>(st.st_ctim.tv_sec));
    return mix(seed, static_cast<std::uint64_t>(st.st_ctim.tv_nsec));
}

std::uint64_t mix_store(std::uint64_t seed, const std::string& objects_dir, int depth) {
    const std::string pack_dir = objects_dir + "/pack";
    seed = mix_stat(seed, pack_dir);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(pack_dir.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.ends_with(".idx") || name.ends_with(".pack")) names.emplace_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; without the sort the same folder could give different stamps.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        for (const char c : name)
            seed = mix(seed, static_cast<unsigned char>(c));
        seed = mix_stat(seed, pack_dir + "/" + name);
    }
    // The alternates as add_objects follows them.
    seed = mix_stat(seed, objects_dir + "/info/alternates");
    // The same limit as in add_objects, so the stamp covers the folders that the database is built
    // from.
    if (depth >= kMaxAlternateDepth) return seed;
    for (const std::string& dir : alternate_folders(objects_dir))
        seed = mix_store(seed, dir, depth + 1);
    return seed;
}

}  // namespace

std::expected<std::string, std::string> objects_folder(git_repository* repo) {
    git_buf path = GIT_BUF_INIT;
    if (git_repository_item_path(&path, repo, GIT_REPOSITORY_ITEM_OBJECTS) < 0)
        return std::unexpected(git_error_text());
    std::string dir(path.ptr, path.size);
    git_buf_dispose(&path);
    // Callers append "/pack" and the like, so trailing slashes go, but a lone "/" stays.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// The repository gets the new database as the last step, so a failure while building leaves it
// with the one it had. The library takes its own reference, and odb can let go of its one on
// return.
std::expected<void, std::string> install_object_database(git_repository* repo,
                                                         const std::string& objects_dir) {
    git_odb* raw = nullptr;
    if (git_odb_new(&raw) < 0) return std::unexpected(git_error_text());
    OdbPtr odb(raw);
    ORVANE_TRY(add_objects(odb.get(), objects_dir, false, 0));
    if (git_repository_set_odb(repo, odb.get()) < 0) return std::unexpected(git_error_text());
    return {};
}

// The cheap stamp: one stat of the pack folder, whose time moves when a file in it is added,
// removed or renamed. It does not see a pack rewritten in place or a change in an alternate;
// object_store_stamp looks at those too. A missing folder gives 0.
std::uint64_t pack_stamp(const std::string& objects_dir) {
    struct stat st {};
    if (::stat((objects_dir + "/pack").c_str(), &st) < 0) return 0;
    const std::uint64_t mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return mtime_ns ^ (static_cast<std::uint64_t>(st.st_ino) * 0x9e3779b97f4a7c15u);
}

// Costs a stat for each pack and index file, through the alternates as well. Loose objects do not
// enter into it.
std::uint64_t object_store_stamp(const std::string& objects_dir) {
    return mix_store(0, objects_dir, 0);
}

}  // namespace orvane::git_plugin
