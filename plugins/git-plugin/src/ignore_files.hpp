#pragma once

// The library (1.5) never returns from reading an ignore file in which a line starts
// (after blanks, "!" or a carriage return) with a form feed or a vertical tab, and its
// status walk reads every such file on its way: info/exclude, the user's excludes file
// and each .gitignore of the folders it enters, the work tree's own ones included. So
// before a walk the files it could read are looked at, and any holding one of those two
// bytes anywhere stops the walk from starting.

#include <git2.h>

#include <string>

namespace orvane::git_plugin {

// True when no ignore file that the status walk of the folder prefix ("" the root) of
// repo's work tree root could read holds a form feed or a vertical tab. Reads the
// folders below prefix as the walk would: not into .git, nested repositories, symbolic
// links, or ignored folders that hold nothing tracked.
bool ignore_files_are_safe(git_repository* repo, const std::string& root,
                           const std::string& prefix);

}  // namespace orvane::git_plugin
