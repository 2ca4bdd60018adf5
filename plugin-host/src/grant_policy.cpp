/*
 * Turns the permissions a plugin asks for into grant requests and checks them against its
 * manifest. Data flows from convert_permissions through map_grant_requests into validate_request.
 * collect_grant_requests then derives preopen entries from the same requests without consulting
 * the manifest, so validation has to come first.
 */
#include "orvane/plugin_host/grant_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <variant>

#include "orvane/vfs_types/debug_quote.hpp"

namespace orvane::plugin_host::grant_policy {
namespace {

using vfs::GrantDeclaration;

// Judges one declaration by itself, so rights from two declarations never add up: one granting
// read and another granting write on "/data" do not cover a request for both.
bool covered_by(const GrantDeclaration& declaration, const GrantRequest& request) {
    return std::visit(
        [&](const auto& d) -> bool {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, GrantDeclaration::Preopen>) {
                // Relative or missing paths are refused before the wildcard is considered.
                if (!request.path || !request.path->starts_with('/')) return false;
                // The first matching path decides for this declaration.
                for (const std::string& path : d.paths) {
                    // Paths match exactly or through "*", not by prefix: "/data" does not cover
                    // "/data/x".
                    if (path == "*" || path == *request.path) {
                        // Each requested right must be declared, while unrequested ones do not
                        // matter.
                        return (d.read || !request.read) && (d.write || !request.write);
                    }
                }
                return false;
            } else if constexpr (std::is_same_v<D, GrantDeclaration::Network>) {
                if (!request.host) return false;
                return std::ranges::any_of(
                    d.hosts, [&](const std::string& h) { return h == "*" || h == *request.host; });
            } else if constexpr (std::is_same_v<D, GrantDeclaration::Credential>) {
                return request.key && std::ranges::find(d.keys, *request.key) != d.keys.end();
            } else {
                return request.command &&
                       std::ranges::find(d.commands, *request.command) != d.commands.end();
            }
        },
        declaration.value);
}

}  // namespace

// All or nothing: the first uncovered request ends the check with an error quoting its reason. An
// empty list succeeds.
std::expected<void, Error> validate_request(const vfs::PluginManifest& manifest,
                                            std::span<const GrantRequest> requests) {
    for (const GrantRequest& request : requests) {
        const bool covered =
            std::ranges::any_of(manifest.required_grants,
                                [&](const GrantDeclaration& d) { return covered_by(d, request); });
        if (!covered) {
            return std::unexpected(
                Error(fmt::format("permission {} not allowed by manifest.required-grants",
                                  vfs_types::quote_debug(request.reason))));
        }
    }
    return {};
}

std::vector<GrantRequest> map_grant_requests(
    const std::vector<vfs::RequiredPermission>& permissions) {
    std::vector<GrantRequest> out;
    out.reserve(permissions.size());
    for (const auto& p : permissions) {
        // Initialisation is positional, so this order must follow the members of GrantRequest.
        out.push_back({p.reason, p.path, p.host, p.key, p.command, p.read, p.write});
    }
    return out;
}

std::vector<vfs::RequiredPermission> convert_permissions(std::vector<wit::Permission> permissions) {
    using Kind = wit::PermissionKind;
    std::vector<vfs::RequiredPermission> out;
    out.reserve(permissions.size());
    for (wit::Permission& p : permissions) {
        vfs::RequiredPermission record;
        record.reason = std::move(p.reason);
        record.read = p.read;
        record.write = p.write;
        // Fills exactly one of path, host, key and command, depending on the permission's kind.
        std::visit(
            [&](auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, Kind::PreopenDir>) {
                    record.path = std::move(kind.value);
                } else if constexpr (std::is_same_v<K, Kind::NetworkHost>) {
                    record.host = std::move(kind.value);
                } else if constexpr (std::is_same_v<K, Kind::Credential>) {
                    record.key = std::move(kind.value);
                } else {
                    // Makes a newly added kind fail to compile instead of being taken for a
                    // command.
                    static_assert(std::is_same_v<K, Kind::HostExec>);
                    record.command = std::move(kind.value);
                }
            },
            p.kind.value);
        out.push_back(std::move(record));
    }
    return out;
}

std::vector<PreopenEntry> collect_grant_requests(std::span<const GrantRequest> requests) {
    std::vector<PreopenEntry> out;
    for (const GrantRequest& request : requests) {
        // Requests without a path are skipped. Asking for "/data" without write yields {"/data",
        // "/", true}.
        if (request.path) out.push_back({*request.path, "/", !request.write});
    }
    return out;
}

}  // namespace orvane::plugin_host::grant_policy
