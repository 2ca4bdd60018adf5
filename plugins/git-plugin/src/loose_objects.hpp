#pragma once

// The checked loose reader as an object database backend. The database asks, in order:
// the packs, the checked reader, the library's loose reader (which then only ever finds
// nothing). The reader holds only the objects folder's path; it runs on whichever thread
// holds its repository object.

#include <expected>
#include <string>

#include "orvane/git_plugin/loose_objects.hpp"

struct git_repository;

namespace orvane::git_plugin {

// Orders the packs before the checked reader and the library's loose reader behind it,
// for repository objects opened afterwards; ensure_git_library calls it.
void set_object_reader_order();

// Puts the checked reader in front of the loose objects of repo and of the repositories
// it borrows objects from (objects/info/alternates). Fails with the library's message.
std::expected<void, std::string> check_loose_objects(git_repository* repo);

}  // namespace orvane::git_plugin
