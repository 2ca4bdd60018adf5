#pragma once

// How a plug-in's required grants read on its card: one row per grant (the kind's icon and
// title, a one-line summary, the author's reason below), and the texts the settings search
// finds the plug-in by. Texts are fetched in the interface language at each call; paths,
// hosts, keys and commands stay as the manifest writes them. UI thread only.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/vfs/manifest.hpp"

class QWidget;

namespace orvane::app::settings::grant_display {

using vfs::GrantDeclaration;

std::string grant_title(const GrantDeclaration& grant);
// The icon asset of the grant's kind.
std::string_view grant_icon(const GrantDeclaration& grant);
// The wildcard ["*"] reads as any host, any command or the access level; may be empty.
std::string grant_summary(const GrantDeclaration& grant);
// The path, with "(Read only)" or "(Write only)" when just one of the flags is set.
std::string access_label(std::string_view path, bool read, bool write);
std::optional<std::string> grant_reason(const GrantDeclaration& grant);
// Per grant in order: its reason (when given), its summary (even when empty), its title.
std::vector<std::string> grant_keywords(std::span<const GrantDeclaration> grants);

// The grant's row; its texts are plain text.
QWidget* render_grant(const GrantDeclaration& grant, QWidget* parent);

}  // namespace orvane::app::settings::grant_display
