/*
 * Finds the icon image for a file row and remembers it. file_icon tries the resolved path first,
 * then falls back to the entry's kind, with a bounded cache for each. On a miss the system
 * provider maps the name or MIME type to a theme icon, and for a kind it falls back to an embedded
 * drawing. The provider keeps its own maps of types and theme images, so many files of one type
 * share a lookup.
 */
#include "orvane/app/panel/file_icons.hpp"

#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <map>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::app::assets::file_icons {

// A folder "src" without a MIME type gives "true:src:". The name is part of the key because
// kind_mime_type may decide by its suffix.
std::string kind_key(const EntryDescription& entry) {
    return std::string(entry.is_dir ? "true" : "false") + ":" + entry.name + ":" +
           entry.mime.value_or(std::string());
}

// Tries in order: folder, the entry's own MIME type if the database knows it, the suffix, and last
// the generic binary type.
std::string kind_mime_type(const EntryDescription& entry) {
    if (entry.is_dir) return "inode/directory";
    const QMimeDatabase db;
    if (entry.mime) {
        const QMimeType t = db.mimeTypeForName(QString::fromStdString(*entry.mime));
        if (t.isValid()) return t.name().toStdString();
    }
    std::string_view name = entry.name;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    // The last dot decides: "docs/a.tar.gz" is cut to "a.tar.gz", then to "gz", and is looked up
    // as "x.gz". A name ending in a dot has no suffix and gets the generic type.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot + 1 < name.size()) {
        const QString probe = QStringLiteral("x.") + QString::fromUtf8(name.substr(dot + 1));
        const QList<QMimeType> types = db.mimeTypesForFileName(probe);
        if (!types.isEmpty()) return types.front().name().toStdString();
    }
    return "application/octet-stream";
}

namespace {

QImage image_of(const QIcon& icon, int size) {
    if (icon.isNull()) return {};
    QImage image = icon.pixmap(size, size).toImage();
    if (image.isNull()) return {};
    // QIcon may return a smaller pixmap than asked. Scaling keeps the proportions, so an icon that
    // is not square still has one side shorter than size.
    if (image.size() != QSize(size, size))
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QIcon theme_icon(const QMimeType& type) {
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    return icon;
}

class SystemIconProvider final : public IconProvider {
  public:
    std::optional<QImage> icon_for_path(const std::string& resolved_path, int size) override {
        // No value sends file_icon on to the icon by kind.
        if (resolved_path.empty() || !vfs_types::is_valid_utf8(resolved_path)) return std::nullopt;
        // The name decides, so that drawing a row reads no file content.
        const QImage& image = theme_image(type_by_name(resolved_path), size);
        if (image.isNull()) return std::nullopt;
        return image;
    }

    // Gives an image even when the theme has none, by way of the embedded drawing.
    QImage icon_for_kind(const EntryDescription& entry, int size) override {
        const QMimeType type = db_.mimeTypeForName(QString::fromStdString(kind_mime_type(entry)));
        const QImage& image = theme_image(type, size);
        if (!image.isNull()) return image;
        return embedded_icon(entry.is_dir, size);
    }

  private:
    // The type the database gives the file's name, remembered by the name's suffix from its
    // first dot (or the whole name without one): the glob match is costly, rows are many.
    QMimeType type_by_name(const std::string& path) {
        std::string_view name = path;
        if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
            name = name.substr(slash + 1);
        // The first dot, not the last, so that double suffixes stay apart: "a.tar.gz" is kept
        // under ".tar.gz", "b.gz" under ".gz" and "Makefile" under its whole name.
        const auto dot = name.find('.');
        const QString key =
            QString::fromUtf8(dot == std::string_view::npos ? name : name.substr(dot));
        auto it = by_suffix_.find(key);
        if (it == by_suffix_.end()) {
            // Names without a dot each take an entry, so the map is emptied at 4096 to bound it;
            // later lookups fill it again.
            if (by_suffix_.size() >= 4096) by_suffix_.clear();
            it = by_suffix_
                     .emplace(key, db_.mimeTypeForFile(QString::fromUtf8(name),
                                                       QMimeDatabase::MatchExtension))
                     .first;
        }
        return it->second;
    }

    // The theme's image of a type, looked up once per type and size (null: the theme has
    // none).
    const QImage& theme_image(const QMimeType& type, int size) {
        // The size is part of the key, as in "text/plain@16".
        const QString key = type.name() + QLatin1Char('@') + QString::number(size);
        auto it = by_type_.find(key);
        if (it == by_type_.end())
            it = by_type_.emplace(key, image_of(theme_icon(type), size)).first;
        return it->second;
    }

    static QImage embedded_icon(bool is_dir, int size) {
        const QColor tint = theme::current_theme().qcolor("muted.foreground");
        QImage image =
            icon_renderer()
                .render(is_dir ? "folder-outline.svg" : "file-outline.svg", tint, QSize(size, size))
                .toImage();
        if (image.isNull()) {
            // Not even the drawing: a transparent square keeps the row's layout.
            image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    QMimeDatabase db_;
    std::map<QString, QImage> by_type_;
    std::map<QString, QMimeType> by_suffix_;
};

}  // namespace

std::shared_ptr<IconProvider> system_icon_provider() {
    return std::make_shared<SystemIconProvider>();
}

FileIconCache::FileIconCache(std::shared_ptr<IconProvider> provider)
    : provider_(std::move(provider)) {}

// Keeps order and map on the same set of keys. A key already present keeps its stored image, and
// the caller gets back the one it passed.
QImage FileIconCache::Map::insert(const std::string& key, QImage image) {
    if (map.contains(key)) return image;
    // The oldest inserted key goes first. A cache hit does not renew a key's place.
    if (map.size() >= kCacheLimit && !order.empty()) {
        map.erase(order.front());
        order.pop_front();
    }
    order.push_back(key);
    map.emplace(key, image);
    return image;
}

QImage file_icon(FileIconCache& cache, const std::optional<std::string>& resolved_path,
                 const EntryDescription& entry) {
    // An image found here is kept by path. A failure is not recorded, so the provider is asked
    // again next time, while the kind's image below comes from its cache.
    if (resolved_path) {
        if (const auto it = cache.paths_.map.find(*resolved_path); it != cache.paths_.map.end())
            return it->second;
        if (auto image = cache.provider_->icon_for_path(*resolved_path, kIconSize);
            image && !image->isNull() && image->width() * image->height() > 0)
            return cache.paths_.insert(*resolved_path, std::move(*image));
    }
    const std::string key = kind_key(entry);
    if (const auto it = cache.kinds_.map.find(key); it != cache.kinds_.map.end()) return it->second;
    return cache.kinds_.insert(key, cache.provider_->icon_for_kind(entry, kIconSize));
}

}  // namespace orvane::app::assets::file_icons
