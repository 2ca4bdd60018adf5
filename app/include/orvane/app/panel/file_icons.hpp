#pragma once

// The file-type icons of the file lists and the bookmarks list, 16 px, through caches of
// their own (the file lists share one for the process): icons of resolved paths and icons
// of kinds (directory flag, name and MIME type), each map holding at most 512 entries and
// forgetting its oldest insertion first. A hit does not refresh an entry; the cache is
// never cleared. No lookup reads the disk: the caller brings the resolved path (see
// path_facts.hpp).
//
// The system's icons come from the MIME database and the icon theme; where the theme has
// none, the embedded folder and file drawings stand in, so a lookup always gives an image.
//
// UI thread only.

#include <QImage>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::app::assets::file_icons {

inline constexpr int kIconSize = 16;
inline constexpr std::size_t kCacheLimit = 512;

// What the lookup knows of an entry: a file name (or a path whose last component counts),
// its MIME type and whether it is a directory.
struct EntryDescription {
    std::string name;
    std::optional<std::string> mime;
    bool is_dir = false;
};

// "true:{name}:{mime}" / "false:{name}:" .
std::string kind_key(const EntryDescription& entry);

// Where the images come from.
class IconProvider {
  public:
    virtual ~IconProvider() = default;
    // The icon of an existing file by its path with links resolved; none when there is none.
    // Reads no disk.
    virtual std::optional<QImage> icon_for_path(const std::string& resolved_path, int size) = 0;
    // The icon of the entry's type; always an image.
    virtual QImage icon_for_kind(const EntryDescription& entry, int size) = 0;
};

// The MIME database and the icon theme, with the embedded drawings as the last fallback.
std::shared_ptr<IconProvider> system_icon_provider();

// The MIME type a kind's icon is chosen by: "inode/directory" for a directory; the given
// type when the database knows it; else the type of the text after the name's last "."
// when the database knows one; else "application/octet-stream".
std::string kind_mime_type(const EntryDescription& entry);

class FileIconCache {
  public:
    explicit FileIconCache(std::shared_ptr<IconProvider> provider = system_icon_provider());

    std::size_t path_entries() const { return paths_.size(); }
    std::size_t kind_entries() const { return kinds_.size(); }
    bool holds_path(const std::string& path) const { return paths_.map.contains(path); }
    bool holds_kind(const std::string& key) const { return kinds_.map.contains(key); }

  private:
    friend QImage file_icon(FileIconCache&, const std::optional<std::string>&,
                            const EntryDescription&);

    struct Map {
        std::unordered_map<std::string, QImage> map;
        std::deque<std::string> order;
        std::size_t size() const { return map.size(); }
        // A present key keeps its image; otherwise the oldest goes first at the limit.
        QImage insert(const std::string& key, QImage image);
    };

    std::shared_ptr<IconProvider> provider_;
    Map paths_;
    Map kinds_;
};

// The icon of an existing file's resolved path that the provider has an icon for, cached by
// that path; else (no path: gone, or its facts not in yet) the icon of the entry's kind,
// cached by kind key.
QImage file_icon(FileIconCache& cache, const std::optional<std::string>& resolved_path,
                 const EntryDescription& entry);

}  // namespace orvane::app::assets::file_icons
