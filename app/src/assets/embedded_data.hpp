#pragma once

// The files the build embeds (app/cmake/embed_assets.cmake writes their definitions).

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::app::assets::detail {

struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> bytes;
};

// Sorted by path in byte order.
extern const EmbeddedFile kEmbeddedIcons[];
extern const std::size_t kEmbeddedIconCount;

extern const std::span<const unsigned char> k_theme;
extern const std::span<const unsigned char> k_app_icon;
extern const std::span<const unsigned char> k_dock_ring;

}  // namespace orvane::app::assets::detail
