#pragma once

// Whether the grants a plug-in's manifest requests are the ones the user approved. Pure
// functions, callable from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "orvane/vfs/manifest.hpp"

namespace orvane::core {

// The grants hash of the manifest's required grants.
std::string wasm_grants_hash(const vfs::PluginManifest& manifest);

// False when the manifest requests no grants, or when `stored_hash` (the approved hash of
// the plug-in's entry; none without an entry or without a hash) equals the current hash
// byte for byte; true otherwise.
bool wasm_grants_need_approval(const vfs::PluginManifest& manifest,
                               std::optional<std::string_view> stored_hash);

}  // namespace orvane::core
