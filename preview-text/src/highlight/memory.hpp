#pragma once
// What the tree-sitter runtime holds, counted per document: its allocations go through
// counting wrappers, charged to the account of the document whose work runs on the thread.

#include <cstddef>
#include <cstdint>

namespace orvane::preview_text::highlight::detail {

// A block the runtime asks for of at least this size is an array of thousands of nodes: the
// parser's error recovery makes such arrays again and again, and walks each node of each.
constexpr std::size_t kLargeBlock = 4096;

// The bytes the runtime holds for one document: its trees, its parser and query cursor, and
// what a parse or query run under way has taken; and all it has asked for, in all blocks and
// in large ones, what the budget charges a parse for. Touched only by the thread that works
// on the document.
struct Account {
    std::int64_t held = 0;
    std::uint64_t allocated = 0;
    std::uint64_t allocated_large = 0;
};

// Sets the runtime's allocator to the counting one; once, before the first parser or query.
void count_runtime_memory();

// While alive, the runtime's allocations and frees on this thread are charged to the account
// (none: to nobody). Scopes nest.
class Charging {
  public:
    explicit Charging(Account* account);
    ~Charging();
    Charging(const Charging&) = delete;
    Charging& operator=(const Charging&) = delete;

  private:
    Account* previous_;
};

// Frees what the runtime handed out to be freed by its caller (changed ranges).
void free_runtime(void* block);

// Gives the heap's free pages back to the system. The C library keeps what it was given back
// for the next allocations: after a parse that gave up at the bound, hundreds of megabytes.
void return_free_pages();

}  // namespace orvane::preview_text::highlight::detail
