#pragma once

// The desktop Trash, reached through GIO. The item's parent folder is made canonical and
// its final name kept, so a symbolic link goes to the Trash itself, not its target.
// Nothing is ever deleted permanently here.
//
// Thread safety: may be called from any thread; blocks until the move is done.

#include <expected>
#include <filesystem>
#include <string>

namespace orvane::platform {

// Moves the item at path (made absolute against the current directory) to the current
// user's Trash. On failure the item stays where it was and the error is GIO's description
// (or the system's, when the parent folder cannot be resolved, or why GIO could not be
// opened).
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace orvane::platform
