#pragma once

// Name conflicts of a copy or move: asking the user through the shared state and the
// decision channel, remembering a decision for all, and making free copy names.
//
// Threads: runs on the worker thread. The question is published and withdrawn in two
// short locked updates; in between the worker polls the channel every 20 ms.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/core/transfer/channel.hpp"
#include "orvane/core/transfer/transfer.hpp"
#include "orvane/vfs/mount.hpp"
#include "orvane/vfs/path.hpp"

namespace orvane::core::transfer {

// No decision for all has been made.
inline constexpr std::uint8_t kNoStickyDecision = 255;

// The plain form of a decision: Skip, Replace or Rename.
ConflictDecision plain_decision(ConflictDecision decision);

// Asks about src_path meeting the existing dst_path, or answers at once with the sticky
// decision (0, 1 or 2) when one was made. Stale decisions are drained first; a decision
// for all (3 to 5) is remembered in sticky and returned as it came. A cancel, or a
// closed channel, answers Skip. Never fails.
ConflictDecision wait_for_decision(const SharedState& shared, Receiver<ConflictDecision>& decisions,
                                   const std::atomic<bool>& cancel, const vfs::Mount& src_fs,
                                   const vfs::VPath& src_path, const vfs::Mount& dst_fs,
                                   const vfs::VPath& dst_path, std::uint8_t& sticky,
                                   bool multi_item);

// The next copy name of name in the current locale: "a.txt" -> "a copy.txt" -> "a copy
// 2.txt"; the numbered forms of both interface languages are recognised and continued.
std::string unique_dest_name(std::string_view name);

// Whether anything is at path, a dangling link included (a final link is not followed
// where the mount can tell); false only for NotFound.
vfs::FsExpected<bool> entry_exists(const vfs::Mount& mount, const vfs::VPath& path);

// The first copy name of name that does not exist in dir. A failing existence check (or a
// name the path rules refuse) ends it with the error's text.
std::expected<vfs::VPath, std::string> unique_dest_path(const vfs::Mount& mount,
                                                        const vfs::VPath& dir,
                                                        std::string_view name);

}  // namespace orvane::core::transfer
