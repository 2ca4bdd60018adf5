#pragma once

// The checked loose reader as an object database backend (see object_database.hpp for
// where it stands). It holds only the objects folder's path and runs on whichever thread
// holds its repository object.

#include <git2.h>

#include <string>

#include "orvane/git_plugin/loose_objects.hpp"

namespace orvane::git_plugin {

// A backend that reads the loose objects below objects_dir through the checks of
// parse_loose_object, and passes on to the next backend when the file is not there.
// The object database that it is added to owns it.
git_odb_backend* new_checked_loose_reader(const std::string& objects_dir);

}  // namespace orvane::git_plugin
