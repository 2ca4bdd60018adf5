#include "job_support.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/vfs/uri.hpp"

namespace orvane::core::panel {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;
// Below this, the faults of a buffer cost little and a huge page would mostly hold nothing.
constexpr std::size_t kHugeFrom = 2 * kHugePage;

// A few threads that wait for the parts of one batch at a time. The batch's number, its
// part count and the count of parts taken share one word, so that a part is taken and
// known to belong to its batch in one step, without a lock that the woken threads and the
// caller would queue on. A thread that wakes before the word has moved takes nothing.
class PartThreads {
  public:
    static constexpr std::size_t kThreads = 3;

    // False when another batch has the threads.
    bool try_run(std::size_t parts, const std::function<void(std::size_t)>& work) {
        std::unique_lock batch(batch_mutex_, std::try_to_lock);
        if (!batch.owns_lock()) return false;
        start_threads();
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
        return true;
    }

  private:
    static constexpr int kBatchShift = 32;
    static constexpr int kPartsShift = 16;
    static constexpr std::uint64_t kTakenMask = (std::uint64_t{1} << kPartsShift) - 1;

    void start_threads() {
        if (started_) return;
        started_ = true;
        // The threads live as long as the process; they wait on the word, never on a lock.
        for (std::size_t i = 0; i < kThreads; ++i)
            std::thread([this] { loop(); }).detach();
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
    bool started_ = false;
};

}  // namespace

unsigned processor_count() {
    static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& work) {
    if (parts == 0) return;
    if (parts == 1) {
        work(0);
        return;
    }
    // Never destroyed: a job may still split its work while the process exits.
    static PartThreads* const threads = new PartThreads;
    if (parts <= PartThreads::kThreads + 1 && threads->try_run(parts, work)) return;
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
    const std::size_t dot = name.rfind('.');
    // Only a plain suffix of a one-segment name stands for the whole name; anything else
    // (no dot, a leading dot, a "/" in a faulty name) is looked up as it is.
    if (dot == std::string_view::npos || dot == 0 || name[dot - 1] == '/' ||
        name.find('/', dot) != std::string_view::npos) {
        return MimeText::from(vfs::mime_from_name(name, false));
    }
    const std::string_view suffix = name.substr(dot);
    if (have_last_suffix_ && suffix == last_suffix_) return last_suffix_mime_;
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
