#pragma once

// ORVANE_TRY(expr): evaluates expr, a std::expected. On failure the enclosing function
// returns its error (as std::unexpected); on success the expression gives the value
// (nothing for std::expected<void, E>). Uses a GNU statement expression.

#include <expected>
#include <utility>

namespace orvane::vfs_types::detail {

template <class T, class E>
T try_take_value(std::expected<T, E>&& r) {
    return std::move(*r);
}

template <class E>
void try_take_value(std::expected<void, E>&&) {}

}  // namespace orvane::vfs_types::detail

#define ORVANE_TRY(expr)                                                            \
    ({                                                                              \
        auto orvane_try_result_ = (expr);                                           \
        if (!orvane_try_result_.has_value())                                        \
            return std::unexpected(std::move(orvane_try_result_).error());          \
        ::orvane::vfs_types::detail::try_take_value(std::move(orvane_try_result_)); \
    })
