#pragma once

// The program's own icons, carried inside the executable as SVG files addressed by relative
// path ("close.svg", "buttons/trash.svg"), and the asset source the views draw from: the
// embedded table first, then the component kit's icon set (Qt resources under ":/kit/").
// Also the other embedded files: the dark theme text and the application icon.
//
// The embedded bytes are static; loading one hands out a view of them, never a copy.
// Sources may be called from any thread; `register_source` belongs to start-up.

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app::assets {

struct AssetError {
    std::string message;
    std::string to_string() const { return message; }
    friend bool operator==(const AssetError&, const AssetError&) = default;
};
std::ostream& operator<<(std::ostream& out, const AssetError& error);

// The bytes of one asset: a view of static data, or of data the holder keeps alive.
struct AssetBytes {
    std::span<const unsigned char> bytes;
    std::shared_ptr<const void> keep_alive;  // null for static data
    std::string_view text() const {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

class AssetSource {
  public:
    virtual ~AssetSource() = default;
    // The asset's bytes; none when the source does not know the path.
    virtual std::expected<std::optional<AssetBytes>, AssetError> load(std::string_view path) = 0;
    // The paths under a prefix (plain text prefix).
    virtual std::expected<std::vector<std::string>, AssetError> list(std::string_view prefix) = 0;
};

// ---- The embedded table

struct EmbeddedAsset {
    std::string_view path;
    std::span<const unsigned char> bytes;
};
// Every embedded icon, sorted by path in byte order.
std::span<const EmbeddedAsset> embedded_assets();
// The entry of exactly this path (binary search), or none.
std::optional<EmbeddedAsset> find_embedded(std::string_view path);

// ---- Sources

// The component kit's icon set: Qt resource files under ":/kit/icons/". Knows nothing when
// no such resources are compiled in.
std::shared_ptr<AssetSource> kit_source();

// The application's source over a kit source.
//   load: an empty path gives none without asking the kit; backslashes become slashes for
//         the embedded lookup; an unknown path goes to the kit as it was given.
//   list: the kit's paths (its error returned as is) and the embedded ones under the prefix,
//         sorted and without repeats.
class EmbeddedSource final : public AssetSource {
  public:
    explicit EmbeddedSource(std::shared_ptr<AssetSource> kit);
    std::expected<std::optional<AssetBytes>, AssetError> load(std::string_view path) override;
    std::expected<std::vector<std::string>, AssetError> list(std::string_view prefix) override;

  private:
    std::shared_ptr<AssetSource> kit_;
};

// The process's asset source; an EmbeddedSource over kit_source() until one is registered.
std::shared_ptr<AssetSource> source();
void register_source(std::shared_ptr<AssetSource> source);

// ---- Other embedded files

// The dark theme in the kit's theme-file format (JSON).
std::string_view theme_text();
// The application icon (PNG).
std::span<const unsigned char> app_icon_png();
// The progress ring drawn over the icon while files transfer (PNG, 1024 by 1024).
std::span<const unsigned char> dock_ring_png();

}  // namespace orvane::app::assets
