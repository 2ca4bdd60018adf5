#pragma once

// Small pieces the panel's jobs share.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/core/panel/entry.hpp"
#include "orvane/core/panel/mime_text.hpp"

namespace orvane::core::panel {

// Asks for huge pages behind a large buffer that is about to be written. A fresh page
// costs a fault each, and for the tens of megabytes of a large listing's rows and keys the
// faults cost more than reading the directory; a huge page takes one fault for 512 of them.
// Buffers below a few megabytes are left alone.
void prefer_huge_pages(const void* data, std::size_t bytes);

// The element count to reserve for at least n elements of size bytes each: a large buffer
// is rounded up so that the allocator maps whole huge pages for it.
std::size_t huge_page_capacity(std::size_t n, std::size_t size);

// Room for at least bytes: from the heap on a cache line when small, else whole pages
// mapped for it (whole huge pages for a large block, on their boundary, asked for as huge
// pages). Throws std::bad_alloc when the system has no memory to give.
struct PageBlock {
    void* data = nullptr;
    std::size_t bytes = 0;
    bool heap = false;
};
PageBlock map_pages(std::size_t bytes);
void unmap_pages(const PageBlock& block);

// Room for at least n elements of a trivial type, given back when it is dropped: a small
// block from the heap, whose pages an earlier one has touched, a larger one in pages mapped
// for it alone with huge pages behind a large one; the elements are not made. Freed through
// malloc, a block of some MiB raises malloc's bound for mapping blocks of their own to its
// size: blocks below that bound asked for later then come from the heap, and stay with the
// process once freed.
template <class T>
class MappedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    MappedArray() = default;
    explicit MappedArray(std::size_t n) {
        if (n != 0) block_ = map_pages(n * sizeof(T));
    }
    ~MappedArray() { unmap_pages(block_); }
    MappedArray(MappedArray&& other) noexcept : block_(std::exchange(other.block_, {})) {}
    MappedArray& operator=(MappedArray&& other) noexcept {
        if (this != &other) {
            unmap_pages(block_);
            block_ = std::exchange(other.block_, {});
        }
        return *this;
    }
    MappedArray(const MappedArray&) = delete;
    MappedArray& operator=(const MappedArray&) = delete;

    T* get() const { return static_cast<T*>(block_.data); }
    // The elements there is room for, at least as many as asked for.
    std::size_t size() const { return block_.bytes / sizeof(T); }
    explicit operator bool() const { return block_.data != nullptr; }

  private:
    PageBlock block_;
};

// Reserves room for n elements, with huge pages behind a large buffer.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(huge_page_capacity(n, sizeof(T)));
    prefer_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// The same for a buffer whose n elements are about to be written, once each: huge pages
// only behind the whole ones they fill, the last, partly filled one left to small pages,
// so that the room past the n elements is not made resident with it.
template <class T>
void reserve_to_fill(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(huge_page_capacity(n, sizeof(T)));
    prefer_huge_pages(v.data(), n * sizeof(T));
}

// The processors this process may run on, its affinity, read once.
unsigned processor_count();

// Runs work(0) .. work(parts - 1) and returns when all are done: one on this thread, the
// others on a few threads kept for the purpose, so that a job splitting a listing of ten
// thousand names pays no thread start-up. While another caller has the threads, fresh
// threads run the parts.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& work);

// Runs job on a thread kept for the purpose and returns at once, without waiting for it;
// false, with job not run, while every such thread has a job. Whatever job reads, it owns:
// the thread may first run it milliseconds later, after its caller has moved on.
bool run_beside(std::function<void()> job);

// Makes a thread for run_beside now, unless one is free already: a thread first runs up
// to milliseconds after it is made, so it is made before the job that wants it.
void ready_beside();

// run_parts begun now and ended later: work(1) .. work(parts - 1) start at once on the
// kept threads (or threads of their own while another caller has those), while this thread
// goes on with something else; join runs work(0) here and returns when all are done. Each
// part runs on a thread of its own, so parts may wait for each other.
class PartsInFlight {
  public:
    PartsInFlight(std::size_t parts, std::function<void(std::size_t)> work);
    ~PartsInFlight();
    PartsInFlight(const PartsInFlight&) = delete;
    PartsInFlight& operator=(const PartsInFlight&) = delete;

    void join();

  private:
    struct Kept;
    std::size_t parts_;
    std::function<void(std::size_t)> work_;
    std::unique_ptr<Kept> kept_;
    std::vector<std::jthread> own_;
    bool joined_ = false;
};

// Destroys the rows on a thread kept for the purpose (a few at once here): freeing a large
// listing's rows and the names behind them takes milliseconds that the caller, the panel's
// thread, should not spend.
void release_elsewhere(std::vector<EntryLite> rows);

// An empty vector with room for n rows: for a large listing, the emptied vector of rows
// released before when one of about that size waits.
std::vector<EntryLite> rows_with_room(std::size_t n);

// Whole milliseconds since start, saturating.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1'000'000;
}

// Interned MIME texts for the entries of one job: the type guessed from a name depends only
// on the text from its last ".", so each such suffix is looked up and interned once.
// Owned by one thread.
class MimeMemo {
  public:
    // mime_from_name of the name, interned.
    MimeText for_name(std::string_view name, bool is_dir);
    // The text, interned.
    MimeText for_text(std::string_view text);

  private:
    std::string last_suffix_;
    MimeText last_suffix_mime_;
    bool have_last_suffix_ = false;
    std::unordered_map<std::string, MimeText> by_suffix_;
    std::string last_text_;
    MimeText last_text_mime_;
};

}  // namespace orvane::core::panel
