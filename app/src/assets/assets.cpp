/*
 * Serves assets by path, first from bytes embedded in the program, then from the kit's Qt
 * resources. source() hands out the registered AssetSource and, when none is set, builds an
 * EmbeddedSource over kit_source(). Its load tries the embedded table before the kit, while its
 * list merges both. The theme text and the two PNGs bypass the sources and come straight from the
 * embedded data.
 */
#include "orvane/app/assets.hpp"

#include <QDirIterator>
#include <QFile>
#include <algorithm>
#include <mutex>
#include <ostream>

#include "assets/embedded_data.hpp"

// The kit's icons are a resource of this static library: registered before the first read.
static void init_kit_resources() {
    // The macro must be used outside any namespace, so this helper stands at file scope.
    Q_INIT_RESOURCE(kit);
}

namespace orvane::app::assets {

std::ostream& operator<<(std::ostream& out, const AssetError& error) {
    return out << error.message;
}

std::span<const EmbeddedAsset> embedded_assets() {
    static_assert(sizeof(EmbeddedAsset) == sizeof(detail::EmbeddedFile));
    // Built once, on the first call, and not changed afterwards, so spans over it stay valid.
    static const std::vector<EmbeddedAsset> table = [] {
        std::vector<EmbeddedAsset> out;
        out.reserve(detail::kEmbeddedIconCount);
        for (std::size_t i = 0; i < detail::kEmbeddedIconCount; ++i)
            out.push_back({detail::kEmbeddedIcons[i].path, detail::kEmbeddedIcons[i].bytes});
        return out;
    }();
    return table;
}

std::optional<EmbeddedAsset> find_embedded(std::string_view path) {
    const auto table = embedded_assets();
    // string_view compares byte-wise, a prefix first.
    auto it =
        std::lower_bound(table.begin(), table.end(), path,
                         [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    // lower_bound gives the first path not less than the wanted one: with "a" and "c" in the
    // table, "b" lands on "c", so equality still has to be checked.
    if (it == table.end() || it->path != path) return std::nullopt;
    return *it;
}

namespace {

constexpr std::string_view kKitRoot = ":/kit/icons/";

class KitResourceSource final : public AssetSource {
  public:
    std::expected<std::optional<AssetBytes>, AssetError> load(std::string_view path) override {
        QFile file(QString::fromUtf8(kKitRoot.data(), qsizetype(kKitRoot.size())) +
                   QString::fromUtf8(path.data(), qsizetype(path.size())));
        // A missing file is an empty result, not an error; only a file that exists but does not
        // open gives AssetError.
        if (!file.exists()) return std::optional<AssetBytes>();
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(AssetError{file.errorString().toStdString()});
        // The bytes returned are a view into this array, so the array travels with them as their
        // shared owner.
        auto data = std::make_shared<QByteArray>(file.readAll());
        AssetBytes bytes{
            {reinterpret_cast<const unsigned char*>(data->constData()), std::size_t(data->size())},
            data};
        return std::optional<AssetBytes>(std::move(bytes));
    }

    std::expected<std::vector<std::string>, AssetError> list(std::string_view prefix) override {
        std::vector<std::string> out;
        const QString root = QString::fromUtf8(kKitRoot.data(), qsizetype(kKitRoot.size()));
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Strips the root, so ":/kit/icons/a/b.svg" is listed as "a/b.svg", the form load
            // accepts.
            std::string path = it.next().mid(root.size()).toStdString();
            if (path.starts_with(prefix)) out.push_back(std::move(path));
        }
        return out;
    }
};

std::mutex& source_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or replace this only while holding source_mutex.
std::shared_ptr<AssetSource>& registered() {
    static std::shared_ptr<AssetSource> source;
    return source;
}

}  // namespace

std::shared_ptr<AssetSource> kit_source() {
    // The comma expression registers the resource once, before any caller can get the source.
    static const bool registered_kit = (init_kit_resources(), true);
    (void)registered_kit;
    static const auto source = std::make_shared<KitResourceSource>();
    return source;
}

EmbeddedSource::EmbeddedSource(std::shared_ptr<AssetSource> kit) : kit_(std::move(kit)) {}

std::expected<std::optional<AssetBytes>, AssetError> EmbeddedSource::load(std::string_view path) {
    if (path.empty()) return std::optional<AssetBytes>();
    std::string normalized(path);
    // A path written "a\b" is looked up in the embedded table as "a/b".
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    if (auto hit = find_embedded(normalized))
        return std::optional<AssetBytes>(AssetBytes{hit->bytes, nullptr});
    if (!kit_) return std::optional<AssetBytes>();
    return kit_->load(path);
}

std::expected<std::vector<std::string>, AssetError> EmbeddedSource::list(std::string_view prefix) {
    std::vector<std::string> out;
    if (kit_) {
        auto listed = kit_->list(prefix);
        // A kit failure fails the whole listing, embedded paths included.
        if (!listed) return std::unexpected(listed.error());
        out = std::move(*listed);
    }
    for (const EmbeddedAsset& asset : embedded_assets())
        if (asset.path.starts_with(prefix)) out.emplace_back(asset.path);
    // unique drops only neighbouring duplicates, so the sort must come first; a path found in both
    // places is then listed once.
    std::stable_sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::shared_ptr<AssetSource> source() {
    // The lock covers both the check and the creation, so concurrent first callers share one
    // source.
    std::lock_guard lock(source_mutex());
    auto& current = registered();
    if (!current) current = std::make_shared<EmbeddedSource>(kit_source());
    return current;
}

// Passing null makes the next source() call build the default again. Callers already holding the
// earlier source keep it alive.
void register_source(std::shared_ptr<AssetSource> source) {
    std::lock_guard lock(source_mutex());
    registered() = std::move(source);
}

std::string_view theme_text() {
    return {reinterpret_cast<const char*>(detail::k_theme.data()), detail::k_theme.size()};
}

std::span<const unsigned char> app_icon_png() {
    return detail::k_app_icon;
}

std::span<const unsigned char> dock_ring_png() {
    return detail::k_dock_ring;
}

}  // namespace orvane::app::assets
