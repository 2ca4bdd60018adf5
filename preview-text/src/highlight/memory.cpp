#include "highlight/memory.hpp"

#include <malloc.h>
#include <tree_sitter/api.h>

#include <cstdio>
#include <cstdlib>

namespace orvane::preview_text::highlight::detail {

namespace {

thread_local Account* charged = nullptr;

// The block's real size, so a free is counted without a header on every block (a tree is
// mostly blocks of some 80 bytes).
std::int64_t size_of(void* block) {
    return static_cast<std::int64_t>(::malloc_usable_size(block));
}

// As the runtime's own allocator does, a failed allocation ends the process: the runtime has
// no way back from one.
[[noreturn]] void out_of_memory(std::size_t bytes) {
    std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", bytes);
    std::abort();
}

// A block asked for: what it holds now (less what it held before, for a realloc) and what
// was asked.
void charge(Account& account, void* block, std::int64_t before, std::size_t bytes) {
    account.held += size_of(block) - before;
    account.allocated += bytes;
    if (bytes >= kLargeBlock) account.allocated_large += bytes;
}

void* counted_malloc(std::size_t bytes) {
    Account* const account = charged;
    void* block = std::malloc(bytes);
    if (!block && bytes > 0) out_of_memory(bytes);
    if (account) charge(*account, block, 0, bytes);
    return block;
}

void* counted_calloc(std::size_t count, std::size_t bytes) {
    Account* const account = charged;
    void* block = std::calloc(count, bytes);
    if (!block && count > 0 && bytes > 0) out_of_memory(count * bytes);
    if (account) charge(*account, block, 0, count * bytes);
    return block;
}

void* counted_realloc(void* old, std::size_t bytes) {
    Account* const account = charged;
    const std::int64_t before = account && old ? size_of(old) : 0;
    void* block = std::realloc(old, bytes);
    if (!block && bytes > 0) out_of_memory(bytes);
    if (account) charge(*account, block, before, bytes);
    return block;
}

void counted_free(void* block) {
    if (Account* const account = charged; account && block) account->held -= size_of(block);
    std::free(block);
}

}  // namespace

void count_runtime_memory() {
    // The wrappers use the C library's heap as the default allocator does, so what either
    // handed out the other frees.
    static const bool installed = [] {
        ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free);
        return true;
    }();
    (void)installed;
}

Charging::Charging(Account* account) : previous_(charged) {
    charged = account;
}

Charging::~Charging() {
    charged = previous_;
}

void free_runtime(void* block) {
    counted_free(block);
}

void return_free_pages() {
    ::malloc_trim(0);
}

}  // namespace orvane::preview_text::highlight::detail
