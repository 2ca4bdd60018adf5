#pragma once

// Typed lifting of the hottest file-system results: a stat's answer, a descriptor type and
// a bare error-code result, read from guest memory straight into the interface types,
// without the Val tree. Each reader checks what the generic load does, in the same order
// and with the same texts: bounds, alignment, discriminants and every string. The generic
// lift serves every other type, and the flat forms of these.
//
// Threads: a reader belongs to one call; it is filled on the thread that runs the call.

#include <cstdint>
#include <expected>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "orvane/plugin_host/component/canonical_abi.hpp"
#include "orvane/plugin_host/wit/common.hpp"

namespace orvane::plugin_host::vfs::typed_lift {

using StatResult = std::expected<std::tuple<wit::DescriptorType, wit::FileStat>, wit::ErrorCode>;
using TypeResult = std::expected<wit::DescriptorType, wit::ErrorCode>;
using UnitResult = std::expected<void, wit::ErrorCode>;

// The memory form of each at `ptr`; `ptr` is checked for alignment by the caller
// (component::load_into).
std::expected<void, Error> load_at(const component::LiftSource& from, uint32_t ptr,
                                   StatResult& out);
std::expected<void, Error> load_at(const component::LiftSource& from, uint32_t ptr,
                                   TypeResult& out);
std::expected<void, Error> load_at(const component::LiftSource& from, uint32_t ptr,
                                   UnitResult& out);

// Whether R has a typed reader.
template <class R>
inline constexpr bool kReads =
    std::is_same_v<R, StatResult> || std::is_same_v<R, TypeResult> || std::is_same_v<R, UnitResult>;

// The reader a call's runtime fills. A result given twice (a guest's second task.return,
// which traps) is checked again but the first value stays.
template <class R>
class Reader final : public component::ResultReader {
  public:
    std::expected<void, Error> load_at(const component::LiftSource& from, uint32_t ptr) override {
        // Some compilers make the member of every Reader named, read or not.
        if constexpr (kReads<R>) {
            if (!value_) {
                // Straight into place; a failed read leaves no value.
                value_.emplace();
                auto done = typed_lift::load_at(from, ptr, *value_);
                if (!done) value_.reset();
                return done;
            }
            R got;
            return typed_lift::load_at(from, ptr, got);
        } else {
            return std::unexpected(Error("no typed reader for this result"));
        }
    }
    std::optional<R>& value() { return value_; }

  private:
    std::optional<R> value_;
};

}  // namespace orvane::plugin_host::vfs::typed_lift
