#pragma once

// The hash that ties a user's approval to the grants a plug-in declares. A pure function,
// callable from any thread.

#include <span>
#include <string>

#include "orvane/vfs/manifest.hpp"

namespace orvane::vfs {

// SHA-256, as 64 lower-case hex digits, of the grants without their reasons, each written
// as compact JSON ({"kind":"preopen","paths":[...],"read":true,"write":false}), sorted by
// the bytes of that text and joined into one array. The same set of grants gives the same
// hash whatever their order and reasons; any change to what is granted changes it.
std::string grants_manifest_hash(std::span<const GrantDeclaration> grants);

}  // namespace orvane::vfs
