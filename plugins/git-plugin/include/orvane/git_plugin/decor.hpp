#pragma once

// Git status as tones on the entries of a local listing.
//
// Thread safety: callable from any thread; the repositories it met are kept between
// calls (each call borrows an object of its own) and brought up to date from disk first.
// It blocks while the status is walked, so it runs off the UI thread (the decoration job).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ui_model/entry_decoration.hpp"

namespace orvane::git_plugin {

// One decoration per listed name of cwd that git reports something for, sorted by name;
// a listed folder takes the strongest status below it (conflict, modified, staged,
// untracked, ignored). Empty outside a work tree, for a bare repository, for a clean
// folder and on any failure.
std::vector<ui_model::EntryDecoration> decorations_for_cwd(
    std::string_view cwd, std::span<const std::string_view> names);

}  // namespace orvane::git_plugin
