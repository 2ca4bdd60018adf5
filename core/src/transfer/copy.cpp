#include "orvane/core/transfer/copy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "copy_pool.hpp"
#include "orvane/core/transfer/attributes.hpp"
#include "orvane/core/transfer/conflict.hpp"
#include "orvane/core/transfer/scan.hpp"
#include "orvane/core/transfer/slice_sizer.hpp"
#include "orvane/vfs/host_transfer.hpp"
#include "orvane/vfs_types/try.hpp"
#include "partial_files.hpp"

namespace orvane::core::transfer {

namespace {

using vfs::ProfileBucket;
using vfs::VPath;

// One buffer of this size per file, reused for every chunk.
constexpr std::size_t kChunkSize = 65536;
// Names tried for one partial file before its creation's failure ends the item.
constexpr int kPartialNameTries = 5;
// Files below this size are written unnamed and named once complete: a killed copy leaves
// nothing of them, and a partial name's creation, lock and rename would cost a fifth of
// such a file's copy. Larger ones keep a partial name, a cost nothing beside their
// content, so that the space a long copy takes shows in its folder while it runs.
constexpr std::uint64_t kUnnamedBelow = std::uint64_t{1} << 20;
// Threads copying at once between two host-backed mounts. A small file costs a dozen
// system calls, many of them waiting on the file system, so two hide each other's waits;
// more only spin on the folders' locks and the journal, which costs processor time that
// the copy does not win back.
constexpr std::size_t kCopyThreads = 2;
// The files of one folder go to a thread together, in runs of up to this many files or
// bytes: two threads then seldom meet in one folder's lock, and the hand-over with its
// wake-ups is paid per run rather than per file.
constexpr std::size_t kRunFiles = 128;
constexpr std::uint64_t kRunBytes = std::uint64_t{8} << 20;
// Runs handed over ahead of those being copied.
constexpr std::size_t kRunsQueued = 1;

bool is_set(const std::atomic<bool>& flag) {
    return flag.load(std::memory_order_relaxed);
}

std::unexpected<std::string> fail(const vfs::FsError& error) {
    return std::unexpected(fs_error_text(error));
}

// The mode a copy's file is made with (less the umask). One whose mode is to be set at the
// end starts private under a name, so that nobody else reads a private file while it fills;
// an unnamed one can be opened by nobody, so it starts with the permission bits it is to
// have and mostly needs no chmod at the end (the set-id and sticky bits, and what the umask
// took, still come then). Its owner can always write it while it fills.
mode_t creation_mode(const std::optional<vfs::MetadataChange>& change, bool unnamed) {
    if (!change || !change->mode) return 0666;
    if (!unnamed) return 0600;
    return static_cast<mode_t>(*change->mode & 0777) | S_IWUSR;
}

// A FIFO, socket or device: opening it may block for ever or read without end.
bool is_special(const vfs::EntryStat& stat) {
    if (!stat.mode || stat.is_symlink) return false;
    const std::uint32_t type = *stat.mode & S_IFMT;
    return type == S_IFIFO || type == S_IFSOCK || type == S_IFCHR || type == S_IFBLK;
}

// The copy and move work of one run: the walk over the plan's top items and the steps
// below it. Lives on the worker thread for one run.
class CopyRun {
  public:
    CopyRun(WorkerInputs& in, const TransferPlan& plan)
        : in_(in),
          plan_(plan),
          src_(*in.src_fs),
          dst_(*in.dst_fs),
          rename_within_mount_(src_.id() == dst_.id() && src_.fs_info().capabilities.atomic_rename),
          writes_partial_(dst_.fs_info().capabilities.atomic_rename),
          both_on_host_(vfs::node_host_path(src_, VPath::root()) &&
                        vfs::node_host_path(dst_, VPath::root())) {
        if (writes_partial_) run_token_.emplace();
        remember_dir(in.destination);
        // Several files at once only where both sides are host files and there are several.
        const unsigned cores = std::thread::hardware_concurrency();
        if (plan.file_count > 1 && cores > 1 && vfs::node_host_path(src_, VPath::root()) &&
            vfs::node_host_path(dst_, VPath::root())) {
            pool_.emplace(std::min<std::size_t>(kCopyThreads, cores), kRunsQueued);
        }
    }

    // The walk, then the directory attributes still owed (best effort after an early end).
    StepResult copy_top_items() {
        StepResult walked = walk_top_items();
        // The files still in flight come before whatever ended the walk; after a failure
        // no question is asked.
        if (StepResult settled = settle(walked.has_value()); !settled) walked = std::move(settled);
        const bool complete = walked && !cancelled();
        StepResult applied = apply_dir_changes(complete);
        if (!walked) return walked;
        if (!applied) return applied;
        // Passing them over is no failure: the run reports them beside its end.
        if (!skipped_.empty() && !cancelled()) {
            std::sort(skipped_.begin(), skipped_.end());
            in_.shared->lock()->skipped_specials = std::move(skipped_);
        }
        return {};
    }

  private:
    bool cancelled() const { return is_set(*in_.cancel); }
    void pause_point() const { pause_wait(*in_.cancel, *in_.pause); }

    StepResult walk_top_items() {
        for (std::size_t index = 0; index < plan_.top_items.size(); ++index) {
            const TopItem& item = plan_.top_items[index];
            current_item_ = index;
            if (cancelled()) return {};
            if (pool_failed()) return settle();
            pause_point();
            // A folder or a link is made here and now, and a second item of a name takes
            // its turn after the first: a file of the same name still in flight lands
            // first, as it would one file at a time.
            const bool name_seen = !top_names_.insert(item.name).second;
            if (item.is_dir || item.is_symlink || name_seen) {
                if (auto r = settle(); !r) return r;
            }
            auto joined = in_.destination.join(item.name);
            if (!joined) return fail(joined.error());
            VPath target = std::move(*joined);
            auto existing = probe(target);
            if (!existing) return std::unexpected(std::move(existing).error());
            if (*existing && is_same_node(item.source, target)) {
                // Reached through a link or a hard link, the target is the item itself:
                // nothing is asked, removed or written.
                count_own_target(index, item);
                continue;
            }
            if (*existing) {
                if (auto r = settle(); !r) return r;
                const ConflictDecision d = ask(item.source, target, false);
                if (d == ConflictDecision::Skip) continue;
                if (d == ConflictDecision::Rename) {
                    auto renamed = unique_dest_path(dst_, in_.destination, item.name);
                    if (!renamed) return std::unexpected(std::move(renamed).error());
                    target = std::move(*renamed);
                } else if ((*existing)->is_symlink || !(*existing)->is_dir) {
                    // A directory there stays, and the item is merged into it.
                    if (auto r = remove_existing(target, **existing); !r) return r;
                }
            }
            if (!item.is_dir) {
                auto stat = item.is_symlink ? src_.lstat(item.source) : src_.stat(item.source);
                if (!stat) return fail(stat.error());
                auto rel = VPath::make("/" + item.name);
                const std::uint64_t size = stat->size.value_or(0);
                // Kept for the run: the copy may still be in flight after this turn.
                const PlannedFile& file = top_files_.emplace_back(PlannedFile{
                    std::move(*stat), item.source, rel ? std::move(*rel) : VPath::root(),
                    item.is_symlink ? 0 : size, false});
                if (auto r = transfer_item(file, target); !r) return r;
                continue;
            }
            if (auto r = copy_directory_item(index, item, target); !r) return r;
        }
        return {};
    }

    StepResult copy_directory_item(std::size_t index, const TopItem& item, const VPath& target) {
        auto stat = src_.stat(item.source);
        if (!stat) return fail(stat.error());
        if (auto r = ensure_dir(target, preserved_metadata(in_.shared, dst_, *stat)); !r) return r;
        for (const PlannedEntry& planned : plan_.files) {
            // The item itself, and what lies under other items.
            if (planned.index != index || planned.file.rel_path.is_root()) continue;
            const PlannedFile& entry = planned.file;
            if (cancelled()) return {};
            auto joined = entry_target(index, target, entry.rel_path);
            if (!joined) return fail(joined.error());
            if (auto r = transfer_item(entry, std::move(*joined)); !r) return r;
        }
        if (auto r = settle(); !r) return r;
        if (cancelled()) return {};
        if (auto r = apply_dir_changes(true); !r) return r;
        if (in_.kind == TransferKind::Move) remove_moved_dirs(index, item);
        return {};
    }

    // An entry's target: the item's target with the entry's relative path below it. Both
    // are whole paths already, so the target is the two texts in one. The entries of a
    // folder come together: the folder's target is made once, and each name is joined to
    // it, which checks the name alone.
    vfs::FsExpected<VPath> entry_target(std::size_t index, const VPath& item_target,
                                        const VPath& rel) {
        const std::string_view text = rel.as_str();
        const std::size_t slash = text.rfind('/');
        const std::string_view folder = text.substr(0, slash);
        if (!entry_folder_ || entry_folder_->item != index || entry_folder_->rel != folder) {
            vfs::FsExpected<VPath> dir = item_target;
            if (!folder.empty()) {
                dir = item_target.is_root() ? VPath::make(folder)
                                            : VPath::make(item_target.str() + std::string(folder));
            }
            if (!dir) return dir;
            entry_folder_ = EntryFolder{index, std::string(folder), std::move(*dir)};
        }
        return entry_folder_->target.join(text.substr(slash + 1));
    }

    // After a move, the item's source directories that are now empty go, deepest first;
    // one that still holds something (an entry skipped at a conflict) stays.
    void remove_moved_dirs(std::size_t index, const TopItem& item) {
        std::vector<const VPath*> dirs{&item.source};
        for (const PlannedEntry& e : plan_.files) {
            if (e.index == index && e.file.is_dir && !e.file.rel_path.is_root())
                dirs.push_back(&e.file.path);
        }
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
            (void)src_.remove(**it, false);
    }

    StepResult transfer_item(const PlannedFile& entry, VPath target) {
        if (cancelled()) return {};
        if (pool_failed()) return settle();
        pause_point();
        {
            auto inner = in_.shared->lock();
            inner->current = src_.display_path(entry.path);
            inner->phase = TransferPhase::Running;
        }
        const std::optional<vfs::MetadataChange> change =
            preserved_metadata(in_.shared, dst_, entry.stat);
        if (entry.is_dir) return ensure_dir(target, change);
        if (is_special(entry.stat)) {
            // Never opened, and no reason to end the run: passed over, named in the run's
            // report, and left where it is by a move.
            skipped_.push_back(src_.display_path(entry.path));
            count_file_done(entry.size);
            return {};
        }
        bool rename_refused = false;
        // In a folder this item's run made, on a file system without case folding, only
        // this item's own files are written, each under a name of its own: nothing is there
        // to meet. Should another program put a file there meanwhile, the final name is
        // found taken and the file comes back as a conflict once the pool is settled.
        // The target's folder, taken once for the steps below that need it.
        std::optional<VPath> parent = target.parent();
        // The folder of the file before, with what was found of it: its files come together,
        // and what the steps below make sure of for one of them holds for the others.
        const bool folder_known = parent && last_folder_ && last_folder_->item == current_item_ &&
                                  last_folder_->dir == *parent;
        const bool fresh_folder =
            parent && (folder_known ? last_folder_->fresh : made_by_this_item(*parent));
        bool look = !(pool_ && !one_at_a_time_ && fresh_folder);
        for (;;) {
            auto existing =
                look ? probe(target) : std::expected<std::optional<vfs::EntryStat>, std::string>();
            look = true;
            if (!existing) return std::unexpected(std::move(existing).error());
            if (*existing) {
                if ((target == entry.path && src_.id() == dst_.id()) ||
                    is_same_node(entry.path, target)) {
                    count_file_done(entry.size);
                    return {};
                }
                // The question comes when every file before it is done, as it would one
                // file at a time.
                if (auto r = settle(); !r) return r;
                const bool meets_dir = (*existing)->is_dir && !(*existing)->is_symlink;
                const ConflictDecision d = ask(entry.path, target, meets_dir);
                if (d == ConflictDecision::Skip) {
                    count_file_done(entry.size);
                    return {};
                }
                if (d == ConflictDecision::Rename) {
                    const auto name = target.file_name();
                    auto renamed = unique_dest_path(dst_, parent ? *parent : VPath::root(),
                                                    name ? *name : std::string_view("file"));
                    if (!renamed) return std::unexpected(std::move(renamed).error());
                    target = std::move(*renamed);
                    parent = target.parent();
                } else if (auto r = remove_existing(target, **existing); !r) {
                    return r;
                }
            }
            const bool same_folder = folder_known && last_folder_->dir == *parent;
            if (parent && !same_folder) {
                if (auto r = ensure_dir(*parent, std::nullopt); !r) return r;
            }
            if (in_.kind == TransferKind::Move && rename_within_mount_) {
                auto renamed = src_.rename(entry.path, target);
                if (renamed) {
                    count_file_done(entry.size);
                    return {};
                }
                // Never copied over: something appeared there, so the question comes again.
                if (renamed.error().kind() == vfs::FsError::AlreadyExists) {
                    if (rename_refused) return fail(renamed.error());
                    rename_refused = true;
                    continue;
                }
            }
            if (entry.is_symlink()) return copy_link(entry, target);
            if (parent && !same_folder) {
                remove_dead_partials_once(*parent);
                last_folder_ = KnownFolder{*parent, current_item_, made_by_this_item(*parent)};
            }
            if (pool_ && !one_at_a_time_) {
                hand_over(entry, std::move(target), change);
                return {};
            }
            auto copied = copy_file(entry, target, change, false);
            if (!copied) return std::unexpected(std::move(copied).error());
            return {};
        }
    }

    // The copy of entry goes to the pool, in the run of its folder. A name that turns out
    // taken when the copy is complete (by a file handed over before it, on a file system
    // that sees two names as one) is handled once the pool is settled, as one file at a
    // time would have met it.
    void hand_over(const PlannedFile& entry, VPath target,
                   std::optional<vfs::MetadataChange> change) {
        const std::string_view dir = folder_of(target);
        if (!run_.empty() && (run_.size() == kRunFiles || run_bytes_ >= kRunBytes ||
                              dir != folder_of(run_[0].target)))
            submit_run();
        run_bytes_ += entry.size;
        run_.push_back(HandedFile{++handed_over_, &entry, std::move(target), std::move(change)});
    }

    // The text of path up to its last "/": the same for every name in one folder.
    static std::string_view folder_of(const VPath& path) {
        const std::string_view text = path.as_str();
        return text.substr(0, text.rfind('/'));
    }

    // The run gathered so far goes to the pool; its files are copied in order, and the
    // first that fails ends it.
    void submit_run() {
        if (run_.empty()) return;
        pool_->submit([this, files = std::move(run_)]() -> StepResult {
            RunFolders folders;
            for (const HandedFile& f : files) {
                if (cancelled()) return {};
                auto copied = copy_file(*f.entry, f.target, f.change, true, &folders);
                if (!copied) return std::unexpected(std::move(copied).error());
                if (*copied == FileEnd::NameTaken) {
                    std::lock_guard lock(taken_mutex_);
                    taken_.push_back(Taken{f.seq, f.entry, f.target});
                }
            }
            return {};
        });
        run_.clear();
        run_bytes_ = 0;
    }

    bool pool_failed() const { return pool_ && pool_->failed(); }

    // Waits for every file in flight; the earliest failure among them, or the files whose
    // names were taken, in plan order, each handled here as a conflict.
    StepResult settle(bool handle_taken = true) {
        if (!pool_) return {};
        submit_run();
        if (auto r = pool_->wait_all(); !r) return r;
        std::vector<Taken> taken;
        {
            std::lock_guard lock(taken_mutex_);
            taken.swap(taken_);
        }
        if (taken.empty() || cancelled() || !handle_taken) return {};
        std::sort(taken.begin(), taken.end(),
                  [](const Taken& a, const Taken& b) { return a.seq < b.seq; });
        const bool was = std::exchange(one_at_a_time_, true);
        StepResult result;
        for (const Taken& t : taken) {
            if (cancelled()) break;
            result = transfer_item(*t.entry, t.target);
            if (!result) break;
        }
        one_at_a_time_ = was;
        return result;
    }

    enum class FileEnd : std::uint8_t { Done, NameTaken };

    // The host folders of a run's files, held open while its files come from and go to the
    // same ones, so that each file's names are reached from them without walking the
    // folders' paths again.
    class RunFolders {
      public:
        RunFolders() = default;
        RunFolders(const RunFolders&) = delete;
        RunFolders& operator=(const RunFolders&) = delete;
        ~RunFolders() {
            for (const Held* h : {&src_, &dst_}) {
                if (h->fd >= 0) ::close(h->fd);
            }
        }

        // The folders of from and to open, false when either cannot be opened.
        bool open(const vfs::Mount& src, const VPath& from, const vfs::Mount& dst,
                  const VPath& to) {
            return src_.hold(src, from, false) && dst_.hold(dst, to, true);
        }
        int src_fd() const { return src_.fd; }
        int dst_fd() const { return dst_.fd; }
        // What the target folder's file system is known to do.
        const vfs::HostTargetFs& dst_fs() const { return dst_.fs; }
        // The host path of a name in the target folder, as error texts show it.
        std::string dst_host_path(std::string_view name) const {
            std::string path = dst_.host;
            if (!path.ends_with('/')) path += '/';
            path += name;
            return path;
        }

      private:
        struct Held {
            // The folder's text in the mount ("" for the root), its host path and descriptor.
            std::string text;
            std::string host;
            int fd = -1;
            vfs::HostTargetFs fs;

            // target: the folder is written, so how its files close matters.
            bool hold(const vfs::Mount& mount, const VPath& path, bool target) {
                const std::string_view folder = folder_of(path);
                if (fd >= 0 && folder == text) return true;
                if (fd >= 0) ::close(std::exchange(fd, -1));
                const auto parent = path.parent();
                const auto host_path = parent ? vfs::node_host_path(mount, *parent) : std::nullopt;
                if (!host_path) return false;
                const int opened = ::open(host_path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (opened < 0) return false;
                fd = opened;
                text = folder;
                host = host_path->native();
                fs = target ? vfs::host_target_fs(opened) : vfs::HostTargetFs{};
                return true;
            }
        };
        Held src_;
        Held dst_;
    };

    // Copy, or a move that has to copy: the content and attributes, then a move's source.
    // from_pool: a final name found taken gives NameTaken, its progress taken back.
    // folders: the run's open folders, where the file is copied in a pool's run.
    std::expected<FileEnd, std::string> copy_file(const PlannedFile& entry, const VPath& target,
                                                  const std::optional<vfs::MetadataChange>& change,
                                                  bool from_pool,
                                                  RunFolders* folders = nullptr) const {
        std::optional<std::expected<FileEnd, std::string>> small;
        if (folders && entry.size < kUnnamedBelow && writes_partial_ && both_on_host_ &&
            unnamed_works_.load(std::memory_order_relaxed)) {
            small = copy_small_in_folders(entry, target, change, *folders);
        }
        auto copied =
            small ? std::move(*small)
                  : copy_file_with_metadata(entry.path, entry.size, target, change, from_pool);
        if (!copied) return copied;
        if (*copied == FileEnd::NameTaken) return copied;
        if (in_.kind == TransferKind::Move && !cancelled()) {
            if (auto r = src_.remove(entry.path, false); !r) return fail(r.error());
        }
        return FileEnd::Done;
    }

    // A link arrives as a link with the same text; a move then removes the source link.
    StepResult copy_link(const PlannedFile& entry, const VPath& target) {
        auto named = [&](const vfs::FsError& error) {
            return std::unexpected(fmt::format("cannot copy symbolic link `{}`: {}",
                                               src_.display_path(entry.path),
                                               fs_error_text(error)));
        };
        auto text = vfs::read_symlink(src_, entry.path);
        if (!text) return named(text.error());
        if (auto r = vfs::create_symlink(dst_, target, *text); !r) return named(r.error());
        count_file_done(0);
        if (in_.kind == TransferKind::Move && !cancelled()) {
            // The flag removes a link to a directory as the link itself.
            if (auto r = src_.remove(entry.path, true); !r) return fail(r.error());
        }
        return {};
    }

    // A small file of a pool's run, as copy_file_with_metadata writes it unnamed, with its
    // names reached from the run's open folders. None where this way is closed to it (a
    // folder that does not open, no unnamed files): the file then goes
    // copy_file_with_metadata's way.
    std::optional<std::expected<FileEnd, std::string>> copy_small_in_folders(
        const PlannedFile& entry, const VPath& to, const std::optional<vfs::MetadataChange>& change,
        RunFolders& folders) const {
        const VPath& from = entry.path;
        const auto from_name = from.file_name();
        const auto to_name = to.file_name();
        if (!from_name || !to_name || !folders.open(src_, from, dst_, to)) return std::nullopt;
        // What the scan saw of the source, taken for its state when it is opened; a source
        // found otherwise at the end is copied again, looked at first.
        std::optional<vfs::HostSourceState> known;
        if (entry.inode != 0 && entry.changed != vfs_types::Timestamp{})
            known = vfs::HostSourceState{entry.device, entry.inode, entry.size, entry.changed};
        // Named as the partial file it stands for, in what an error shows.
        const std::function<std::string()> shown = [&] {
            return folders.dst_host_path(run_token_->next_name());
        };
        const std::string source_name(*from_name);
        const std::string target_name(*to_name);
        for (;;) {
            auto made = create_unnamed_partial_at(folders.dst_fd(), creation_mode(change, true));
            if (!made) {
                if (made.error().kind() != vfs::FsError::NotSupported) return fail(made.error());
                unnamed_works_.store(false, std::memory_order_relaxed);
                return std::nullopt;
            }
            PartialLock lock = std::move(*made);
            std::optional<vfs::HostCopyEnd> end;
            StepResult copied = timed_step(ProfileBucket::CopyFile, [&]() -> StepResult {
                auto e = host_copy([&](const vfs::HostCopyHooks& hooks) {
                    vfs::HostCopyTarget target;
                    target.fd = lock.fd();
                    target.quiet_close = folders.dst_fs().closes_quietly;
                    target.splices_ranges = folders.dst_fs().splices_ranges;
                    return vfs::copy_host_file_range_at(folders.src_fd(), source_name.c_str(),
                                                        folders.dst_fd(), target_name.c_str(),
                                                        shown, hooks, vfs::to_stat_change(change),
                                                        target, known ? &*known : nullptr);
                });
                if (!e) return fail(e.error());
                end = *e;
                return {};
            });
            if (!copied) return std::unexpected(std::move(copied).error());
            if (*end == vfs::HostCopyEnd::NotAsKnown) {
                // The unnamed file goes with its descriptor, and its bytes leave the progress.
                take_back_bytes(lock);
                known.reset();
                continue;
            }
            if (*end == vfs::HostCopyEnd::SourceChanged) return source_changed(from);
            // Stopped by a cancel: the unnamed file goes with its descriptor.
            if (*end == vfs::HostCopyEnd::Stopped || cancelled()) return FileEnd::Done;
            in_.shared->lock()->files_done += 1;
            if (auto r = name_unnamed_partial_at(lock, folders.dst_fd(), target_name.c_str()); !r) {
                if (r.error().kind() == vfs::FsError::AlreadyExists) return name_taken(lock);
                return fail(r.error());
            }
            return FileEnd::Done;
        }
    }

    // The file is written under a partial name beside its target (or unnamed) and takes
    // the target's name only once its last byte, its attributes and its close went well,
    // so that no interrupted copy ever stands under the final name. Whatever fails or is
    // cancelled before that removes the partial file; its lock is held until then.
    std::expected<FileEnd, std::string> copy_file_with_metadata(
        const VPath& from, std::uint64_t size, const VPath& to,
        const std::optional<vfs::MetadataChange>& change, bool from_pool) const {
        PartialLock lock;
        bool unnamed = false;
        auto partial = make_partial(to, size, change, lock, unnamed);
        if (!partial) return fail(partial.error());
        bool applied = false;
        StepResult copied = timed_step(ProfileBucket::CopyFile, [&] {
            return copy_file_contents(from, *partial, lock.fd(), lock.made(), change, applied);
        });
        const VPath& written = *partial;
        auto discard = [&] { (void)dst_.remove(written, false); };
        if (!copied) return std::unexpected(std::move(copied).error());
        if (cancelled()) {
            if (written != to) discard();
            return FileEnd::Done;
        }
        if (!applied && change && !change->empty()) {
            if (auto r = dst_.set_metadata(written, *change); !r) {
                if (written != to) discard();
                return fail(r.error());
            }
        }
        if (written == to) return FileEnd::Done;
        if (auto r = give_final_name(written, to, unnamed ? &lock : nullptr); !r) {
            if (from_pool && r.error().kind() == vfs::FsError::AlreadyExists) {
                discard();
                return name_taken(lock);
            }
            discard();
            return fail(r.error());
        }
        return FileEnd::Done;
    }

    // A file whose final name was taken meanwhile goes back to the conflict question: its
    // bytes and count leave the progress.
    FileEnd name_taken(const PartialLock& lock) const {
        take_back_bytes(lock);
        in_.shared->lock()->files_done -= 1;
        return FileEnd::NameTaken;
    }

    // The bytes written to the partial file that lock holds leave the progress.
    void take_back_bytes(const PartialLock& lock) const {
        struct stat st {};
        if (::fstat(lock.fd(), &st) != 0) return;
        in_.shared->lock()->bytes_done -= static_cast<std::uint64_t>(st.st_size);
    }

    // On the host directly where both names have host paths: the parent exists, and the
    // mount's rename would make sure of it once more for every file.
    // unnamed: the lock of an unnamed file, which is linked to the target instead.
    vfs::FsExpected<void> give_final_name(const VPath& partial, const VPath& target,
                                          const PartialLock* unnamed) const {
        if (unnamed) return name_unnamed_partial(*unnamed, *vfs::node_host_path(dst_, target));
        const auto host_partial = vfs::node_host_path(dst_, partial);
        const auto host_target = vfs::node_host_path(dst_, target);
        if (host_partial && host_target)
            return vfs::rename_host_no_replace(*host_partial, *host_target);
        return dst_.rename(partial, target);
    }

    // Where the copy to target is written: a hidden name in its folder, unique to the run
    // and the file, on a mount that can rename; the target itself elsewhere. On the host
    // the partial file is made here, private when its mode comes at the end, and lock
    // holds it as this run's; a small file is made unnamed where the host can (unnamed is
    // then set, and the name returned is one that nothing has).
    vfs::FsExpected<VPath> make_partial(const VPath& target, std::uint64_t size,
                                        const std::optional<vfs::MetadataChange>& change,
                                        PartialLock& lock, bool& unnamed) const {
        if (!writes_partial_) return target;
        const auto parent = target.parent();
        const VPath dir = parent ? *parent : VPath::root();
        if (size < kUnnamedBelow && both_on_host_ &&
            unnamed_works_.load(std::memory_order_relaxed)) {
            if (const auto host_dir = vfs::node_host_path(dst_, dir)) {
                auto made = create_unnamed_partial(*host_dir, creation_mode(change, true));
                if (made) {
                    lock = std::move(*made);
                    unnamed = true;
                    return ORVANE_TRY(dir.join(run_token_->next_name()));
                }
                if (made.error().kind() != vfs::FsError::NotSupported)
                    return std::unexpected(made.error());
                unnamed_works_.store(false, std::memory_order_relaxed);
            }
        }
        for (int tries = 1;; ++tries) {
            VPath partial = ORVANE_TRY(dir.join(run_token_->next_name()));
            const auto host = vfs::node_host_path(dst_, partial);
            if (!host) return partial;
            auto made = create_locked_partial(*host, creation_mode(change, false));
            if (made) {
                lock = std::move(*made);
                return partial;
            }
            const auto kind = made.error().kind();
            const bool another_name =
                kind == vfs::FsError::AlreadyExists || kind == vfs::FsError::NotFound;
            if (!another_name || tries == kPartialNameTries) return std::unexpected(made.error());
        }
    }

    // The partial files that runs which died left in dir go, once per folder and run; a
    // folder this run made holds none.
    void remove_dead_partials_once(const VPath& dir) {
        if (!writes_partial_ || fresh_dirs_.contains(dir) || !swept_dirs_.insert(dir).second)
            return;
        if (const auto host = vfs::node_host_path(dst_, dir)) (void)remove_dead_partials(*host);
    }

    // A source that changed while it was read: named, so the user knows which file.
    std::unexpected<std::string> source_changed(const VPath& from) const {
        return std::unexpected(fmt::format("cannot copy `{}`: the file changed while it was copied",
                                           src_.display_path(from)));
    }

    // The content; applied tells whether the change went with it (the host copy sets it on
    // the open target). to_fd: the target, made empty and held open by the caller; -1 when
    // it is to be opened here. to_made: its stat as made, where the caller has it.
    StepResult copy_file_contents(const VPath& from, const VPath& to, int to_fd,
                                  const struct stat* to_made,
                                  const std::optional<vfs::MetadataChange>& change,
                                  bool& applied) const {
        const auto host_from = vfs::node_host_path(src_, from);
        const auto host_to = vfs::node_host_path(dst_, to);
        if (host_from && host_to) {
            auto end = host_copy([&](const vfs::HostCopyHooks& hooks) {
                vfs::HostCopyTarget target;
                target.fd = to_fd;
                target.made = to_made;
                return vfs::copy_host_file_range(*host_from, *host_to, hooks,
                                                 vfs::to_stat_change(change), target);
            });
            if (!end) {
                (void)dst_.remove(to, false);
                return fail(end.error());
            }
            if (*end == vfs::HostCopyEnd::Done) {
                applied = true;
                in_.shared->lock()->files_done += 1;
                return {};
            }
            if (*end == vfs::HostCopyEnd::Stopped) {
                (void)dst_.remove(to, false);
                return {};
            }
            (void)dst_.remove(to, false);
            return source_changed(from);
        }
        return copy_chunks(from, to, to_fd);
    }

    // A host copy, copy(hooks), with the run's pause and cancel points and progress
    // between its slices.
    template <class Copy>
    vfs::FsExpected<vfs::HostCopyEnd> host_copy(Copy&& copy) const {
        // What the hooks share, reached through one pointer so that neither hook is stored
        // apart from the call. Each slice is timed as a chunk write would be. Slices take
        // about 50 ms, so that pause, cancel and progress come between them on any disk;
        // each file starts at the size the one before it ended with.
        struct Slices {
            const CopyRun& run;
            const bool profiling;
            std::chrono::steady_clock::time_point start;
            SliceSizer sizer;
        } slices{*this,
                 vfs::transfer_profile::enabled(),
                 {},
                 SliceSizer(slice_hint_.load(std::memory_order_relaxed))};
        vfs::HostCopyHooks hooks;
        hooks.before_slice = [s = &slices]() -> std::size_t {
            if (s->run.cancelled()) return 0;
            s->run.pause_point();
            if (s->run.cancelled()) return 0;
            if (s->profiling) s->start = std::chrono::steady_clock::now();
            return s->sizer.begin_slice();
        };
        hooks.after_slice = [s = &slices](std::uint64_t n) {
            s->sizer.end_slice(n);
            if (s->profiling) {
                vfs::transfer_profile::record(ProfileBucket::CopyIo,
                                              std::chrono::steady_clock::now() - s->start);
            }
            s->run.in_.shared->lock()->bytes_done += n;
            return !s->run.cancelled();
        };
        auto end = copy(hooks);
        slice_hint_.store(slices.sizer.size(), std::memory_order_relaxed);
        return end;
    }

    // to_fd: the target held open by the caller, written through as it is; -1 when the
    // destination's writer is opened here.
    StepResult copy_chunks(const VPath& from, const VPath& to, int to_fd) const {
        auto reader = timed_step(ProfileBucket::CopyOpenRead, [&] { return src_.open_read(from); });
        if (!reader) return fail(reader.error());
        // The source as it was opened: the copy must end with the same.
        auto opened_as = src_.stat(from);
        if (!opened_as) return fail(opened_as.error());
        std::optional<vfs::DescriptorWriter> writer;
        if (to_fd < 0) {
            vfs::WriteOptions options;
            options.truncate = true;
            auto opened = timed_step(ProfileBucket::CopyOpenWrite,
                                     [&] { return dst_.open_write(to, options); });
            if (!opened) return fail(opened.error());
            writer.emplace(std::move(*opened));
        }
        // What a failed or cancelled copy leaves is removed: no partial file stays under the
        // final name.
        auto discard = [&] {
            writer.reset();
            (void)dst_.remove(to, false);
        };
        std::vector<std::uint8_t> buffer(kChunkSize, 0);
        std::uint64_t read_bytes = 0;
        while (!cancelled()) {
            pause_point();
            if (cancelled()) break;
            auto n = reader->read(buffer);
            if (!n) {
                discard();
                return std::unexpected(n.error().to_string());
            }
            if (*n == 0) {
                if (!unchanged_source(from, *opened_as, read_bytes)) {
                    discard();
                    return source_changed(from);
                }
                if (auto r = writer ? writer->finish() : close_a_duplicate(to_fd); !r) {
                    discard();
                    return std::unexpected(r.error().to_string());
                }
                writer.reset();
                in_.shared->lock()->files_done += 1;
                return {};
            }
            if (auto r = timed_step(ProfileBucket::CopyIo,
                                    [&] { return write_chunk(writer, to_fd, buffer, *n); });
                !r) {
                discard();
                return std::unexpected(r.error().to_string());
            }
            read_bytes += *n;
            in_.shared->lock()->bytes_done += *n;
        }
        discard();
        return {};
    }

    // Whether the source still is what it was when opened: as many bytes read as it held,
    // and the same size and modification time now.
    bool unchanged_source(const VPath& from, const vfs::EntryStat& opened_as,
                          std::uint64_t read_bytes) const {
        if (opened_as.size && *opened_as.size != read_bytes) return false;
        auto now = src_.stat(from);
        return now && now->size == opened_as.size && now->modified == opened_as.modified;
    }

    // The first n bytes of the buffer, written through to the target: the writer's, else
    // the open one.
    static vfs_types::IoResult<void> write_chunk(std::optional<vfs::DescriptorWriter>& writer,
                                                 int fd, const std::vector<std::uint8_t>& buffer,
                                                 std::size_t n) {
        if (writer) {
            if (auto r = writer->write_all(std::span(buffer.data(), n)); !r) return r;
            return writer->flush();
        }
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::unexpected(vfs_types::IoError::last_os_error());
            if (w == 0)
                return std::unexpected(vfs_types::IoError(vfs_types::IoErrorKind::WriteZero,
                                                          "failed to write whole buffer"));
            done += static_cast<std::size_t>(w);
        }
        return {};
    }

    // A file system that writes back when a file is closed (NFS) reports a failed write
    // there: a duplicate closed now hears of it, while the caller's descriptor stays open
    // with its lock.
    static vfs_types::IoResult<void> close_a_duplicate(int fd) {
        const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup < 0 || ::close(dup) != 0)
            return std::unexpected(vfs_types::IoError::last_os_error());
        return {};
    }

    // Directories are made without attributes, so that a read-only source directory
    // leaves its copy writable while it fills and the dates are not overwritten by what is
    // written into it; their change follows their contents (apply_dir_changes).
    StepResult ensure_dir(const VPath& dir, const std::optional<vfs::MetadataChange>& change) {
        if (dir.is_root() || created_dirs_.contains(dir)) return {};
        bool fresh = false;
        if (const auto host = vfs::node_host_path(dst_, dir)) {
            fresh = timed_step(ProfileBucket::CreateDir,
                               [&] { return vfs::make_fresh_host_dir(*host); });
        }
        if (fresh) {
            fresh_dirs_.emplace(dir, current_item_);
        } else if (auto r = create_dir_step(dir); !r) {
            return r;
        }
        remember_dir(dir);
        if (change) dir_changes_.emplace_back(dir, *change);
        return {};
    }

    StepResult create_dir_step(const VPath& dir) {
        auto made = timed_step(ProfileBucket::CreateDir,
                               [&] { return dst_.create_dir(dir, true, std::nullopt); });
        if (!made) return fail(made.error());
        return {};
    }

    // Applies the owed directory changes, the deepest first. strict: a failure ends the
    // run; otherwise every one is tried and failures are passed over.
    StepResult apply_dir_changes(bool strict) {
        std::vector<std::pair<VPath, vfs::MetadataChange>> owed;
        owed.swap(dir_changes_);
        for (auto it = owed.rbegin(); it != owed.rend(); ++it) {
            auto r = dst_.set_metadata(it->first, it->second);
            if (!r && strict) return fail(r.error());
        }
        return {};
    }

    // Whether the folder was made fresh by the current top item (see transfer_item).
    bool made_by_this_item(const VPath& dir) const {
        const auto it = fresh_dirs_.find(dir);
        return it != fresh_dirs_.end() && it->second == current_item_;
    }

    void remember_dir(const VPath& dir) {
        std::optional<VPath> at = dir;
        while (at && !at->is_root()) {
            created_dirs_.insert(*at);
            at = at->parent();
        }
    }

    // Whether the target is the source itself, reached by another path (a link on the way or
    // a hard link); known only where both have host identities.
    bool is_same_node(const VPath& source, const VPath& target) const {
        const auto a = vfs::host_node_id(src_, source);
        if (!a) return false;
        const auto b = vfs::host_node_id(dst_, target);
        return b && *a == *b;
    }

    // A top item that is its own target counts as done with everything in it.
    void count_own_target(std::size_t index, const TopItem& item) {
        if (!item.is_dir) {
            auto stat = src_.lstat(item.source);
            count_file_done(item.is_symlink || !stat ? 0 : stat->size.value_or(0));
            return;
        }
        for (const PlannedFile& entry : collect_top_items(plan_.files, index)) {
            if (!entry.is_dir) count_file_done(entry.size);
        }
    }

    void count_file_done(std::uint64_t bytes) {
        auto inner = in_.shared->lock();
        inner->bytes_done += bytes;
        inner->files_done += 1;
    }

    // What is at a target: none when nothing is (a dangling link counts as something).
    std::expected<std::optional<vfs::EntryStat>, std::string> probe(const VPath& target) {
        auto st = dst_.lstat(target);
        if (st) return std::optional<vfs::EntryStat>(std::move(*st));
        if (st.error().kind() == vfs::FsError::NotFound) return std::nullopt;
        return fail(st.error());
    }

    // The question for src meeting target, answered Skip, Replace or Rename. A file that
    // meets a directory is asked about even after "replace all": only a Replace given for
    // that question removes a directory.
    ConflictDecision ask(const VPath& src, const VPath& target, bool meets_dir) {
        const bool ask_again = meets_dir && sticky_ == static_cast<std::uint8_t>(1);
        std::uint8_t sticky = ask_again ? kNoStickyDecision : sticky_;
        const ConflictDecision d = wait_for_decision(in_.shared, in_.decisions, *in_.cancel, src_,
                                                     src, dst_, target, sticky, plan_.multi_item);
        if (sticky != kNoStickyDecision) sticky_ = sticky;
        return plain_decision(d);
    }

    // Removes what is at a target that the user chose to replace: a link as itself, a
    // directory with everything in it.
    StepResult remove_existing(const VPath& target, const vfs::EntryStat& existing) {
        const bool recursive = existing.is_symlink || existing.is_dir;
        if (auto r = dst_.remove(target, recursive); !r) return fail(r.error());
        return {};
    }

    WorkerInputs& in_;
    const TransferPlan& plan_;
    const vfs::Mount& src_;
    const vfs::Mount& dst_;
    const bool rename_within_mount_;
    const bool writes_partial_;
    // Both mounts are host folders: files go between them as host files.
    const bool both_on_host_;
    // Names the run's partial files; none where the destination cannot rename.
    std::optional<PartialRunToken> run_token_;
    // The folders whose dead partial files are gone (or were looked for).
    std::unordered_set<VPath> swept_dirs_;
    // Cleared once the destination refuses unnamed files: partial names from then on.
    mutable std::atomic<bool> unnamed_works_ = true;
    // The slice size the last host copy ended with, where the next one starts.
    mutable std::atomic<std::size_t> slice_hint_ = SliceSizer::kStartSlice;
    std::uint8_t sticky_ = kNoStickyDecision;
    std::unordered_set<VPath> created_dirs_;
    // The folder of the last file copied, known to exist and swept, and whether the top item
    // it was copied for made it fresh.
    struct KnownFolder {
        VPath dir;
        std::size_t item = 0;
        bool fresh = false;
    };
    std::optional<KnownFolder> last_folder_;
    // The folder of the last entry whose target was made: its top item, its text relative
    // to the item and its target.
    struct EntryFolder {
        std::size_t item = 0;
        std::string rel;
        VPath target;
    };
    std::optional<EntryFolder> entry_folder_;
    // The folders made fresh, each with the top item that made it.
    std::unordered_map<VPath, std::size_t> fresh_dirs_;
    std::size_t current_item_ = 0;
    std::vector<std::pair<VPath, vfs::MetadataChange>> dir_changes_;
    // The display paths of the special files passed over.
    std::vector<std::string> skipped_;
    // The top items that are files, as planned for their copy, and the names of all.
    std::deque<PlannedFile> top_files_;
    std::unordered_set<std::string> top_names_;
    // The files handed to the pool and those of them whose names were taken.
    struct Taken {
        std::uint64_t seq = 0;
        const PlannedFile* entry = nullptr;
        VPath target;
    };
    std::uint64_t handed_over_ = 0;
    // The files handed over but not yet submitted: a run in one folder.
    struct HandedFile {
        std::uint64_t seq = 0;
        const PlannedFile* entry = nullptr;
        VPath target;
        std::optional<vfs::MetadataChange> change;
    };
    std::vector<HandedFile> run_;
    std::uint64_t run_bytes_ = 0;
    std::mutex taken_mutex_;
    std::vector<Taken> taken_;
    // Set while taken names are handled: those files are copied here, one at a time.
    bool one_at_a_time_ = false;
    // Last, so that it is gone, its jobs done, before anything they use.
    std::optional<CopyPool> pool_;
};

}  // namespace

void copy_worker(WorkerInputs& in) {
    TransferPlanPtr plan;
    FrameSteps steps;
    steps.plan = [&] { return plan_transfer(in, plan); };
    steps.nothing_to_do = [&] { return plan->top_items.empty(); };
    steps.work = [&] { return CopyRun(in, *plan).copy_top_items(); };
    steps.work_bucket = ProfileBucket::CopyExecute;
    run_frame(in, steps);
}

}  // namespace orvane::core::transfer
