#include "job_support.hpp"

#include <sys/mman.h>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "orvane/vfs/uri.hpp"

namespace orvane::core::panel {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;
// Below this, the faults of a buffer cost little and a huge page would mostly hold nothing.
constexpr std::size_t kHugeFrom = 2 * kHugePage;
// Blocks below this come from the heap.
constexpr std::size_t kHeapBelow = std::size_t{1} << 20;
constexpr std::size_t kCacheLine = 64;

// Starts a thread that lives as long as the process. A thread made while its maker runs on
// may be queued on the maker's processor, to first run when the maker is preempted,
// milliseconds later: it starts on any other processor the process may use, then may run
// on all of them.
void start_kept_thread(std::function<void()> body) {
#if defined(__linux__)
    struct Start {
        cpu_set_t allowed;
        std::function<void()> body;
    };
    auto start = std::make_unique<Start>();
    CPU_ZERO(&start->allowed);
    const int here = ::sched_getcpu();
    if (here >= 0 && ::sched_getaffinity(0, sizeof start->allowed, &start->allowed) == 0 &&
        CPU_COUNT(&start->allowed) > 1 && CPU_ISSET(here, &start->allowed)) {
        cpu_set_t elsewhere = start->allowed;
        CPU_CLR(here, &elsewhere);
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) == 0) {
            pthread_t thread;
            start->body = std::move(body);
            const bool made =
                ::pthread_attr_setaffinity_np(&attr, sizeof elsewhere, &elsewhere) == 0 &&
                ::pthread_create(
                    &thread, &attr,
                    [](void* arg) -> void* {
                        const std::unique_ptr<Start> start(static_cast<Start*>(arg));
                        (void)::sched_setaffinity(0, sizeof start->allowed, &start->allowed);
                        start->body();
                        return nullptr;
                    },
                    start.get()) == 0;
            ::pthread_attr_destroy(&attr);
            if (made) {
                (void)start.release();
                ::pthread_detach(thread);
                return;
            }
            body = std::move(start->body);
        }
    }
#endif
    std::thread(std::move(body)).detach();
}

// A few threads that wait for the parts of one batch at a time. The batch's number, its
// part count and the count of parts taken share one word, so that a part is taken and
// known to belong to its batch in one step, without a lock that the woken threads and the
// caller would queue on. A thread that wakes before the word has moved takes nothing.
class PartThreads {
  public:
    // Enough for a listing's Name order worked out while the folder is read.
    static constexpr std::size_t kThreads = 7;

    // False when another batch has the threads.
    bool try_run(std::size_t parts, const std::function<void(std::size_t)>& work) {
        std::unique_lock batch(batch_mutex_, std::try_to_lock);
        if (!batch.owns_lock()) return false;
        begin(parts, work);
        join(work);
        return true;
    }

    // try_run in two steps: parts 1 and up start now, part 0 runs in join. The batch is
    // held by the caller's lock (see batch_lock).
    void begin(std::size_t parts, const std::function<void(std::size_t)>& work) {
        start_threads(parts - 1);
        work_ = &work;
        remaining_.store(static_cast<std::uint32_t>(parts), std::memory_order_relaxed);
        // Part 0 is this thread's, taken at once.
        const std::uint64_t number = (state_.load(std::memory_order_relaxed) >> kBatchShift) + 1;
        state_.store(number << kBatchShift | std::uint64_t{parts} << kPartsShift | 1,
                     std::memory_order_release);
        wake_.fetch_add(1, std::memory_order_release);
        // One thread is woken here, and it wakes the others while parts are left: a wake
        // costs the waker several microseconds, more when done in a row, and a chain of
        // single wakes would stall behind any thread the system is slow to run.
        wake_.notify_one();
    }

    void join(const std::function<void(std::size_t)>& work) {
        // The others finish before a failure here goes up: they read work.
        std::exception_ptr failure;
        try {
            work(0);
            finish_one();
            run_some(false);
        } catch (...) {
            failure = std::current_exception();
            finish_one();
        }
        for (std::uint32_t left; (left = remaining_.load(std::memory_order_acquire)) != 0;)
            remaining_.wait(left, std::memory_order_acquire);
        work_ = nullptr;
        if (failure) std::rethrow_exception(failure);
    }

    std::unique_lock<std::mutex> batch_lock() {
        return std::unique_lock(batch_mutex_, std::try_to_lock);
    }

  private:
    static constexpr int kBatchShift = 32;
    static constexpr int kPartsShift = 16;
    static constexpr std::uint64_t kTakenMask = (std::uint64_t{1} << kPartsShift) - 1;

    // Started as a batch first needs them: a process that opens a small folder starts
    // one, not all (each costs its caller tens of microseconds).
    void start_threads(std::size_t wanted) {
        // The threads live as long as the process; they wait on the word, never on a lock.
        for (; started_ < std::min(wanted, kThreads); ++started_)
            start_kept_thread([this] { loop(); });
    }

    void loop() {
        std::uint32_t seen = 0;
        for (;;) {
            wake_.wait(seen, std::memory_order_acquire);
            seen = wake_.load(std::memory_order_acquire);
            run_some(true);
        }
    }

    // Takes parts until the batch has none left: a part taken is run, and keeps its batch
    // from ending until it is done.
    void run_some(bool wake_next) {
        std::uint64_t taken = state_.load(std::memory_order_acquire);
        for (;;) {
            const std::uint64_t part = taken & kTakenMask;
            const std::uint64_t parts = (taken >> kPartsShift) & kTakenMask;
            if (part >= parts) return;
            if (!state_.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
                continue;
            if (wake_next && part + 1 < parts) wake_.notify_all();
            wake_next = false;
            (*work_)(part);
            finish_one();
            taken = state_.load(std::memory_order_acquire);
        }
    }

    void finish_one() {
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_all();
    }

    std::mutex batch_mutex_;
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::atomic<std::uint64_t> state_{0};
    std::atomic<std::uint32_t> remaining_{0};
    // Moves on with each batch: what the threads sleep on (a word of 32 bits, so that the
    // wait is the system's own and a wake reaches one thread).
    std::atomic<std::uint32_t> wake_{0};
    std::size_t started_ = 0;  // under batch_mutex_
};

}  // namespace

unsigned processor_count() {
    // The set this process may run on, in one call; the standard library counts the
    // processors online, from a file under /sys that a start would open and read.
    static const unsigned count = [] {
#if defined(__linux__)
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
            return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return count;
}

namespace {

// Never destroyed: a job may still split its work while the process exits.
PartThreads& part_threads() {
    static PartThreads* const threads = new PartThreads;
    return *threads;
}

}  // namespace

struct PartsInFlight::Kept {
    std::unique_lock<std::mutex> batch;
};

PartsInFlight::PartsInFlight(std::size_t parts, std::function<void(std::size_t)> work)
    : parts_(parts), work_(std::move(work)) {
    if (parts_ < 2) return;
    if (parts_ <= PartThreads::kThreads + 1) {
        auto batch = part_threads().batch_lock();
        if (batch.owns_lock()) {
            part_threads().begin(parts_, work_);
            kept_ = std::make_unique<Kept>(Kept{std::move(batch)});
            return;
        }
    }
    own_.reserve(parts_ - 1);
    for (std::size_t p = 1; p < parts_; ++p)
        own_.emplace_back(work_, p);
}

PartsInFlight::~PartsInFlight() {
    // Unwinding past a batch in flight: its parts still read what work refers to.
    if (!joined_) join();
}

void PartsInFlight::join() {
    if (joined_) return;
    joined_ = true;
    if (parts_ == 0) return;
    if (kept_) {
        part_threads().join(work_);
        kept_.reset();
        return;
    }
    work_(0);
    own_.clear();
}

namespace {

// Threads that each run one job at a time, handed over through a word of their own.
class BesideThreads {
  public:
    // Two panels open their folders at once at start-up.
    static constexpr std::size_t kThreads = 2;

    bool run(std::function<void()>& job) {
        Slot* slot = nullptr;
        {
            const std::lock_guard lock(mutex_);
            slot = free_slot();
            if (!slot) return false;
            slot->idle = false;
            slot->job = std::move(job);
            start(*slot);
        }
        slot->word.fetch_add(1, std::memory_order_release);
        slot->word.notify_one();
        return true;
    }

    void ready() {
        const std::lock_guard lock(mutex_);
        if (Slot* slot = free_slot()) start(*slot);
    }

  private:
    struct Slot {
        std::atomic<std::uint32_t> word{0};
        std::function<void()> job;  // under mutex_ until taken
        bool idle = true;
        bool started = false;
    };

    // An idle slot whose thread runs, else any idle one; under mutex_.
    Slot* free_slot() {
        Slot* found = nullptr;
        for (Slot& s : slots_) {
            if (!s.idle) continue;
            if (s.started) return &s;
            if (!found) found = &s;
        }
        return found;
    }

    // Under mutex_.
    void start(Slot& slot) {
        if (slot.started) return;
        slot.started = true;
        start_kept_thread([this, &slot] { loop(slot); });
    }

    void loop(Slot& slot) {
        std::uint32_t seen = 0;
        for (;;) {
            slot.word.wait(seen, std::memory_order_acquire);
            seen = slot.word.load(std::memory_order_acquire);
            std::function<void()> job;
            {
                const std::lock_guard lock(mutex_);
                job = std::move(slot.job);
            }
            if (job) {
                try {
                    job();
                } catch (...) {
                    // A job's failure is its own; the thread stays for the next.
                }
            }
            // What the job held goes before the thread is told to be free.
            job = nullptr;
            const std::lock_guard lock(mutex_);
            slot.idle = true;
        }
    }

    std::mutex mutex_;
    Slot slots_[kThreads];
};

// Never destroyed: a job may still run while the process exits.
BesideThreads& beside_threads() {
    static BesideThreads* const threads = new BesideThreads;
    return *threads;
}

class Releaser {
  public:
    void release(std::vector<EntryLite> rows) {
        {
            const std::lock_guard lock(mutex_);
            if (!started_) {
                started_ = true;
                start_kept_thread([this] { loop(); });
            }
            queue_.push_back(std::move(rows));
        }
        ready_.notify_one();
    }

    // An emptied vector of rows with room for n, if one waits.
    std::vector<EntryLite> take_spare(std::size_t n) {
        const std::lock_guard lock(mutex_);
        if (spare_.capacity() < n || spare_.capacity() > 4 * n + 65536) return {};
        return std::move(spare_);
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !queue_.empty(); });
            std::vector<EntryLite> rows = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // The emptied vector is kept for the next listing: its memory is mapped and
            // warm, where a new one would fault in page by page while the rows are made.
            rows.clear();
            if (rows.capacity() <= kSpareRowsAtMost) {
                const std::lock_guard keep(mutex_);
                if (rows.capacity() > spare_.capacity()) std::swap(rows, spare_);
            }
            rows = {};
            lock.lock();
        }
    }

    // The largest emptied vector kept for the next listing, in rows (about 22 MB).
    static constexpr std::size_t kSpareRowsAtMost = 400'000;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<EntryLite>> queue_;
    std::vector<EntryLite> spare_;
    bool started_ = false;
};

// Below this many rows, freeing them costs less than handing them over.
constexpr std::size_t kReleaseElsewhereFrom = 2048;

// Never destroyed: rows may still be handed over while the process exits.
Releaser& releaser() {
    static Releaser* const releaser = new Releaser;
    return *releaser;
}

}  // namespace

bool run_beside(std::function<void()> job) {
    return beside_threads().run(job);
}

void ready_beside() {
    beside_threads().ready();
}

void release_elsewhere(std::vector<EntryLite> rows) {
    if (rows.size() < kReleaseElsewhereFrom) return;
    releaser().release(std::move(rows));
}

std::vector<EntryLite> rows_with_room(std::size_t n) {
    std::vector<EntryLite> rows;
    if (n >= kReleaseElsewhereFrom) rows = releaser().take_spare(n);
    reserve_large(rows, n);
    return rows;
}

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& work) {
    if (parts == 0) return;
    if (parts == 1) {
        work(0);
        return;
    }
    if (parts <= PartThreads::kThreads + 1 && part_threads().try_run(parts, work)) return;
    std::vector<std::jthread> workers;
    workers.reserve(parts - 1);
    for (std::size_t p = 1; p < parts; ++p)
        workers.emplace_back(work, p);
    work(0);
}

std::size_t huge_page_capacity(std::size_t n, std::size_t size) {
    if (size == 0 || n * size < kHugeFrom) return n;
    // An allocation this large is a mapping of its own, its header in front: a request
    // 32 bytes short of whole huge pages maps exactly those pages, which the system then
    // places on a huge page boundary.
    const std::size_t pages = (n * size + 32 + kHugePage - 1) / kHugePage;
    return std::max(n, (pages * kHugePage - 32) / size);
}

PageBlock map_pages(std::size_t bytes) {
    // A small block comes from the heap, whose pages an earlier open has already touched:
    // fresh pages cost a small folder's open a fault each. Freed, it raises malloc's bound
    // for mapping to at most this size, which keeps the heap's share small.
    if (bytes < kHeapBelow - kCacheLine) {  // rounded up, still under the bound
        const std::size_t size = (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
        void* at = std::aligned_alloc(kCacheLine, size);
        if (at == nullptr) throw std::bad_alloc();
        return {at, size, true};
    }
    const bool huge = bytes >= kHugeFrom;
    const std::size_t unit = huge ? kHugePage : kSmallPage;
    const std::size_t size = (bytes + unit - 1) / unit * unit;
    // A huge block is mapped a huge page longer and cut to a huge page boundary.
    const std::size_t mapped = huge ? size + kHugePage : size;
    void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    if (!huge) return {at, size, false};
    const auto begin = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) ::munmap(at, aligned - begin);
    if (const std::uintptr_t end = begin + mapped; end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return {reinterpret_cast<void*>(aligned), size, false};
}

void unmap_pages(const PageBlock& block) {
    if (block.data == nullptr) return;
    if (block.heap) {
        std::free(block.data);
        return;
    }
    ::munmap(block.data, block.bytes);
}

void prefer_huge_pages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kHugeFrom) return;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = at & ~(kSmallPage - 1);
    const std::uintptr_t end = (at + bytes + kSmallPage - 1) & ~(kSmallPage - 1);
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) != 0) return;
#if defined(MADV_COLLAPSE)
    // The first huge page already holds the allocator's header, so it would fault in small
    // pages: made huge now, at once.
    if ((begin & (kHugePage - 1)) == 0 && end - begin >= kHugePage)
        (void)::madvise(reinterpret_cast<void*>(begin), kHugePage, MADV_COLLAPSE);
#endif
#endif
}

MimeText MimeMemo::for_name(std::string_view name, bool is_dir) {
    if (is_dir) return MimeText();
    // A folder's names mostly share a few suffixes. The last one holds one "." (its first
    // byte) and no "/", so a name that ends with it has its last "." there: a plain suffix
    // unless that "." begins the name or follows a "/".
    if (have_last_suffix_ && name.size() > last_suffix_.size() && name.ends_with(last_suffix_) &&
        name[name.size() - last_suffix_.size() - 1] != '/')
        return last_suffix_mime_;
    const std::size_t dot = name.rfind('.');
    // Only a plain suffix of a one-segment name stands for the whole name; anything else
    // (no dot, a leading dot, a "/" in a faulty name) is looked up as it is.
    if (dot == std::string_view::npos || dot == 0 || name[dot - 1] == '/' ||
        name.find('/', dot) != std::string_view::npos) {
        return MimeText::from(vfs::mime_from_name(name, false));
    }
    const std::string_view suffix = name.substr(dot);
    MimeText mime;
    if (auto it = by_suffix_.find(std::string(suffix)); it != by_suffix_.end()) {
        mime = it->second;
    } else {
        mime = MimeText::from(vfs::mime_from_name(name, false));
        by_suffix_.emplace(std::string(suffix), mime);
    }
    last_suffix_.assign(suffix);
    last_suffix_mime_ = mime;
    have_last_suffix_ = true;
    return mime;
}

MimeText MimeMemo::for_text(std::string_view text) {
    if (last_text_mime_ && text == last_text_) return last_text_mime_;
    last_text_mime_ = MimeText::intern(text);
    last_text_.assign(text);
    return last_text_mime_;
}

}  // namespace orvane::core::panel
