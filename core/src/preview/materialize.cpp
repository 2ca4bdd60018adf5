#include "orvane/core/preview/materialize.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <span>
#include <vector>

#include "orvane/core/panel/panel_state.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/platform/preview_dir.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs_types/io_error.hpp"

namespace orvane::core::preview::materialize {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 65'536;

// How long the process, as it exits, waits for a let-go export to reach its next chunk.
constexpr std::chrono::seconds kExitWait{10};

// The threads of dropped jobs, cancelled and ending by themselves. Those that have ended
// are joined as the next one comes; the rest when asked and when the process exits, so
// that none runs on while the statics it reads are torn down. One stuck in a read of a
// file system that never answers is left behind at exit, with a line on standard error,
// rather than hold the process.
class LetGoExports {
  public:
    // Made before the first export thread starts.
    static LetGoExports& instance() {
        static LetGoExports threads;
        return threads;
    }
    ~LetGoExports() {
        const auto deadline = std::chrono::steady_clock::now() + kExitWait;
        std::lock_guard lock(mutex_);
        for (auto& [thread, finished] : threads_) {
            while (finished && !finished->load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!finished || finished->load(std::memory_order_acquire)) {
                thread.join();
            } else {
                std::fputs("orvane preview export: an export still reading at exit is left\n",
                           stderr);
                thread.detach();
            }
        }
    }

    void take(std::thread thread, std::shared_ptr<std::atomic<bool>> finished) {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            for (auto it = threads_.begin(); it != threads_.end();) {
                if (!it->second || it->second->load(std::memory_order_acquire)) {
                    ended.push_back(std::move(it->first));
                    it = threads_.erase(it);
                } else {
                    ++it;
                }
            }
            threads_.emplace_back(std::move(thread), std::move(finished));
        }
        // Each has stored its outcome as its last step: the joins return at once.
        for (std::thread& t : ended)
            t.join();
    }

    void join_all() {
        std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(threads_);
        }
        for (auto& [thread, finished] : all)
            thread.join();
    }

  private:
    // The messages an ending export reads are built first, so that they are torn down
    // after this.
    LetGoExports() { (void)i18n::messages::preview_cancelled(); }

    std::mutex mutex_;
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

// "run-{pid}-{random}": unique to this process, so nothing of an earlier run or of
// another user ever counts as this run's export.
// Never destroyed: an export thread that was let go may still read it while the process exits.
const std::string& run_folder_name() {
    static const std::string* const name = new std::string([] {
        std::random_device rd;
        const std::uint64_t r = (std::uint64_t{rd()} << 32) ^ rd();
        char buf[64];
        std::snprintf(buf, sizeof buf, "run-%ld-%016llx", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(r));
        return std::string(buf);
    }());
    return *name;
}

std::atomic<std::uint64_t> g_export_counter{0};

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset();
        fd_ = std::exchange(o.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Closes the descriptor; the close's errno, or 0.
    int close() {
        if (fd_ < 0) return 0;
        const int r = ::close(std::exchange(fd_, -1));
        return r == 0 ? 0 : errno;
    }

  private:
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    int fd_;
};

std::string os_text(int err) {
    return vfs_types::IoError::from_errno(err).to_string();
}

// One name that cannot leave its folder.
bool is_safe_component(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// A folder of ours inside parent, made 0700 unless it is there; never a link.
std::expected<Fd, std::string> open_folder_at(int parent, const std::string& name,
                                              bool must_be_new) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && (must_be_new || errno != EEXIST))
        return std::unexpected(os_text(errno));
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_text(errno));
    return Fd(fd);
}

// Makes the folders of an export_temp_path destination and creates its file 0600. Fails
// for any other shape of path, for a folder in the way that is not the user's own, and
// for anything already at the file's place.
std::expected<Fd, std::string> create_destination(const fs::path& destination) {
    const fs::path mount_dir = destination.parent_path();
    const fs::path slot_dir = mount_dir.parent_path();
    const fs::path run_dir = slot_dir.parent_path();
    const std::string name = destination.filename().native();
    const std::string mount_id = mount_dir.filename().native();
    const std::string slot = slot_dir.filename().native();
    if (run_dir.filename().native() != run_folder_name() || !is_safe_component(slot) ||
        !is_safe_component(mount_id) || !is_safe_component(name))
        return std::unexpected("not an export path: " + destination.native());

    auto root = platform::open_private_dir(run_dir.parent_path());
    if (!root) return std::unexpected(os_text(root.error().value()));
    Fd root_fd(*root);
    auto run = open_folder_at(root_fd.get(), run_folder_name(), false);
    if (!run) return std::unexpected(run.error());
    auto slot_fd = open_folder_at(run->get(), slot, true);
    if (!slot_fd) return std::unexpected(slot_fd.error());
    auto mount_fd = open_folder_at(slot_fd->get(), mount_id, true);
    if (!mount_fd) return std::unexpected(mount_fd.error());
    const int fd = ::openat(mount_fd->get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_text(errno));
    return Fd(fd);
}

// Writes every byte, retrying interrupted writes; 0 or the errno of the failure.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

using Outcome = std::expected<void, std::string>;

std::unexpected<std::string> step_failed(std::string_view context, std::string_view error) {
    return std::unexpected(export_error_text(context, error));
}

Outcome cancelled(const fs::path& destination) {
    remove_export(destination);
    return std::unexpected(i18n::messages::preview_cancelled());
}

Outcome export_body(const vfs::Mount& mount, const std::string& path_text,
                    const fs::path& destination, const std::atomic<bool>& cancel,
                    ExportRecord& record) {
    auto path = vfs::VPath::make(path_text);
    if (!path) return step_failed("stat", path.error().to_string());
    auto st = mount.stat(*path);
    if (!st) return step_failed("stat", st.error().to_string());
    if (st->is_dir) return step_failed("stat", "directory export not supported");
    {
        std::lock_guard lock(record.mutex);
        record.shared.total = st->size;
    }

    auto reader = mount.open_read(*path);
    if (!reader) return step_failed("open_read", reader.error().to_string());

    auto file = create_destination(destination);
    if (!file) return step_failed("create", file.error());
    {
        std::lock_guard lock(record.mutex);
        record.shared.created = true;
    }

    std::vector<std::uint8_t> chunk(kChunk);
    for (;;) {
        if (cancel.load(std::memory_order_acquire)) return cancelled(destination);
        auto got = reader->read(chunk);
        if (!got) return step_failed("read", got.error().to_string());
        if (*got == 0) break;
        if (const int err = write_all(file->get(), std::span(chunk).first(*got)); err != 0)
            return step_failed("write", os_text(err));
        std::lock_guard lock(record.mutex);
        record.shared.copied += *got;
    }
    // A failed close may mean lost bytes: never a finished export.
    if (const int err = file->close(); err != 0) return step_failed("write", os_text(err));
    // A session that let the job go while the last chunk was under way reads nothing.
    if (cancel.load(std::memory_order_acquire)) return cancelled(destination);
    return {};
}

}  // namespace

ExportJob& ExportJob::operator=(ExportJob&& other) noexcept {
    if (this == &other) return *this;
    let_go();
    destination = std::move(other.destination);
    name = std::move(other.name);
    cancel = std::move(other.cancel);
    shared = std::move(other.shared);
    finished = std::move(other.finished);
    thread = std::move(other.thread);
    return *this;
}

ExportJob::~ExportJob() {
    let_go();
}

void ExportJob::let_go() {
    if (!thread.joinable()) return;
    if (cancel) cancel->store(true, std::memory_order_release);
    LetGoExports::instance().take(std::move(thread), finished);
}

void join_let_go_exports() {
    LetGoExports::instance().join_all();
}

bool ExportJob::is_finished() const {
    return !finished || finished->load(std::memory_order_acquire);
}

void ExportJob::join() {
    if (thread.joinable()) thread.join();
}

ExportJob start_export_vfs(panel::MountRef mount, std::string path, std::string name,
                           fs::path destination) {
    ExportJob job;
    job.destination = destination;
    job.name = std::move(name);
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.shared = std::make_shared<ExportRecord>();
    job.finished = std::make_shared<std::atomic<bool>>(false);
    (void)LetGoExports::instance();
    job.thread = std::thread([mount = std::move(mount), path = std::move(path),
                              destination = std::move(destination), cancel = job.cancel,
                              record = job.shared, finished = job.finished] {
        Outcome outcome;
        try {
            outcome = export_body(*mount, path, destination, *cancel, *record);
        } catch (const std::exception& e) {
            outcome = std::unexpected(i18n::messages::preview_export_failed(e.what()));
        } catch (...) {
            outcome = std::unexpected(i18n::messages::preview_export_failed("export failed"));
        }
        {
            std::lock_guard lock(record->mutex);
            record->shared.outcome = std::move(outcome);
        }
        finished->store(true, std::memory_order_release);
    });
    return job;
}

std::string export_error_text(std::string_view context, std::string_view error) {
    std::string line = "orvane preview export (";
    line.append(context).append("): ").append(error).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    return i18n::messages::preview_export_failed(error);
}

fs::path export_temp_path(std::string_view mount_id, std::string_view name) {
    const std::uint64_t n = g_export_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return platform::preview_export_dir() / run_folder_name() / std::to_string(n) /
           fs::path(mount_id) / fs::path(name);
}

bool is_in_preview_temp_dir(const fs::path& path) {
    for (const fs::path& part : path) {
        if (part.native() == run_folder_name()) return true;
    }
    return false;
}

void remove_export(const fs::path& path) {
    if (!is_in_preview_temp_dir(path.parent_path())) return;
    ::unlink(path.c_str());
    // The mount id's folder and the export's own folder, when nothing else is in them.
    fs::path dir = path.parent_path();
    for (int level = 0; level < 2 && is_in_preview_temp_dir(dir.parent_path()); ++level) {
        if (::rmdir(dir.c_str()) != 0) break;
        dir = dir.parent_path();
    }
}

PreviewTarget resolve_preview_target(const panel::PanelState& panel) {
    using Kind = PreviewTarget::Kind;
    if (panel.cursor >= panel.entries.size()) return {};
    const panel::EntryLite& entry = panel.entries[panel.cursor];
    if (entry.is_parent) return {};
    auto joined = panel.path.join(entry.name);
    if (!joined)
        return {Kind::Error, export_error_text("resolve path", joined.error().to_string()), {}, {}};
    std::optional<fs::path> host = panel.mount->host_path(*joined);
    if (!host) {
        if (entry.is_dir) return {};
        return {Kind::MountFile, {}, {}, entry.name.str()};
    }
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0)
        return {Kind::Error, export_error_text("host path", "not found"), {}, {}};
    return {Kind::HostFile, {}, std::move(*host), entry.name.str()};
}

}  // namespace orvane::core::preview::materialize
