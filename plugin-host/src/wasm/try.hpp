#pragma once

// Propagation of std::expected failures inside the plug-in host. A failure is the rare way
// out: marked so, its code goes apart from the hot path's, which keeps a call's instructions
// within the cache.

// Declares `var` from an expected value, or returns its error.
#define PH_TRY(var, expr)                                         \
    auto var##_result_ = (expr);                                  \
    if (!var##_result_) [[unlikely]] {                            \
        return std::unexpected(std::move(var##_result_).error()); \
    }                                                             \
    auto var = std::move(*var##_result_)

// Runs an expected<void> step, or returns its error.
#define PH_TRY_VOID(expr)                                                         \
    do {                                                                          \
        auto try_result_ = (expr);                                                \
        if (!try_result_) [[unlikely]]                                            \
            return std::unexpected(std::move(try_result_).error());               \
    } while (0)
