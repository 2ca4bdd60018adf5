/*
 * Shows a file for which the desktop may have a thumbnail: an image or icon, the name, a few facts
 * and an open button. The previewer keeps one view per side and rebuilds it after an unbind. A
 * view first shows what the name alone tells, then reads the file on the job executor and applies
 * the result back in the view. If the cache has no current thumbnail, the thumbnailer is asked and
 * one second read looks for its result. A request number ties each result to the file it was read
 * for, so late answers are dropped.
 */
#include "orvane/app/preview/system_previewer.hpp"

#include <QFile>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "dbus_thumbnailer.hpp"
#include "orvane/app/panel/cells.hpp"
#include "orvane/app/panel/file_icons.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/platform/preview_dir.hpp"
#include "orvane/preview_quicklook/system_preview.hpp"

namespace orvane::app::previews {

namespace fs = std::filesystem;
namespace ql = preview_quicklook;
namespace m = i18n::messages;

namespace {

constexpr int kIconSize = 128;
// Larger thumbnails are scaled down to fit this square with their proportions kept: 512 by 256
// becomes 256 by 128. Smaller ones are not enlarged.
constexpr int kThumbnailMax = 256;

QString decoded(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// A copy the preview exported, which the desktop must not be asked to open.
bool is_exported_copy(const fs::path& path) {
    // Compares whole path components, not characters: with the directory /run/a, the path
    // /run/ab/x fails at "a" against "ab", though the text of one begins with the other. The test
    // is on the text of the paths; links are not resolved.
    const fs::path dir = platform::preview_export_dir();
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty()) continue;
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || p->native() != d->native()) return false;
    }
    return true;
}

// The first current thumbnail of the URI in the cache; a null image when there is none.
QImage cached_thumbnail(const std::string& uri, std::int64_t mtime) {
    // The order of the candidates is the order of preference, as the first current one is
    // returned. Unreadable or outdated files are passed over.
    for (const fs::path& candidate : ql::thumbnail_candidates(uri)) {
        QImageReader reader(decoded(candidate), "png");
        QImage image = reader.read();
        if (image.isNull()) continue;
        const auto key = [&](const char* name) -> std::optional<std::string> {
            const QString value = image.text(QString::fromLatin1(name));
            // A key the image does not carry becomes nullopt, so the check below can tell that it
            // is absent.
            if (value.isNull()) return std::nullopt;
            return value.toStdString();
        };
        const auto thumb_uri = key("Thumb::URI");
        const auto thumb_mtime = key("Thumb::MTime");
        if (ql::thumbnail_is_current(thumb_uri, thumb_mtime, uri, mtime)) return image;
    }
    return {};
}

// Plain text is forced because QLabel otherwise guesses the format, and a file name that looks
// like markup would be rendered as such.
QLabel* plain_label(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    return label;
}

std::shared_ptr<assets::file_icons::IconProvider> shared_icons() {
    // A weak reference: the provider lives as long as some caller holds it, and a later call asks
    // for it again once it has gone.
    static std::weak_ptr<assets::file_icons::IconProvider> held;
    auto icons = held.lock();
    if (!icons) held = icons = assets::file_icons::system_icon_provider();
    return icons;
}

}  // namespace

// What the pool read of the file.
struct SystemPreviewView::Facts {
    // When the file was not found, the remaining fields keep their defaults and apply() must not
    // rely on them.
    ql::FileFacts file;
    QString mime_name;
    QString mime_comment;
    QImage thumbnail;
    std::string uri;
    // Set on the first read alone, for a regular file whose cached thumbnail is absent or
    // outdated.
    bool thumbnailer = false;  // the service is there to ask
};

SystemPreviewView::SystemPreviewView(bool side, SystemPreviewParts parts)
    : parts_(std::move(parts)) {
    // Must be set before the style sheet, which uses this name to limit the background to this
    // widget and leave its children alone.
    setObjectName(QStringLiteral("system-preview-%1").arg(int(side)));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    const auto css = [](std::string_view key) {
        return theme::css_color(theme::current_theme().color(key));
    };
    setStyleSheet(QStringLiteral("#%1 { background: %2; } QLabel { color: %3; font-size: 12px; }"
                                 "QLabel[caption=\"true\"] { color: %4; }")
                      .arg(objectName(), css("background"), css("foreground"),
                           css("muted.foreground")));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addStretch(1);
    image_ = plain_label(this, QStringLiteral("system-preview-image"));
    image_->setAlignment(Qt::AlignCenter);
    // Fixes the height the layout reserves for the image, whatever the pixmap's size;
    // resizeEvent() counts on this number.
    image_->setMinimumSize(kIconSize, kIconSize);
    column->addWidget(image_, 0, Qt::AlignHCenter);
    name_ = plain_label(this, QStringLiteral("system-preview-name"));
    name_->setAlignment(Qt::AlignCenter);
    name_->setWordWrap(true);
    name_->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
    column->addWidget(name_);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    int row = 0;
    // Adds one caption and value pair and moves on to the next row, so the order of the calls
    // below is the order on screen. Returns the value label, which show_file() clears and apply()
    // fills.
    const auto fact = [&](const std::string& caption, const char* id) {
        auto* key = plain_label(this, {});
        key->setText(QString::fromStdString(caption));
        key->setProperty("caption", true);
        key->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* value = plain_label(this, QString::fromLatin1(id));
        grid->addWidget(key, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
        return value;
    };
    type_ = fact(m::column_mime(), "system-preview-type");
    size_ = fact(m::column_size(), "system-preview-size");
    modified_ = fact(m::column_modified(), "system-preview-modified");
    created_ = fact(m::column_created(), "system-preview-created");
    // The grid sits in a widget of its own so that it can be centred as one block.
    auto* facts = new QWidget(this);
    facts->setLayout(grid);
    column->addWidget(facts, 0, Qt::AlignHCenter);

    open_ = new QPushButton(QString::fromStdString(m::context_open()), this);
    open_->setObjectName(QStringLiteral("system-preview-open"));
    // A click must not take the keyboard focus away from where it was.
    open_->setFocusPolicy(Qt::NoFocus);
    connect(open_, &QPushButton::clicked, this, [this] {
        // The path is read at the time of the click. It is empty until the first show_file(), and
        // the exported copy test is made again here, besides disabling the button.
        if (!path_.empty() && !is_exported_copy(path_)) parts_.opener->open_paths(path_);
    });
    column->addWidget(open_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

SystemPreviewView::~SystemPreviewView() = default;

void SystemPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A pane too short for the image would draw the name over it: the facts matter more.
    const int image_room = kIconSize + layout()->spacing();
    // The layout's minimum includes the image only while it is visible, so its share is taken off
    // only then. With a minimum of 300 and 12 of spacing, the image room is 140 and the rest 160;
    // once hidden, the minimum is 160 and nothing is taken off. The limit is 300 both times, so
    // the image does not flicker on and off.
    const int without_image = layout()->minimumSize().height() - (image_->isHidden() ? 0 : image_room);
    image_->setHidden(height() < without_image + image_room);
}

void SystemPreviewView::show_file(const fs::path& path) {
    path_ = path;
    // Makes every result still on its way outdated, as apply() compares its number with this one.
    ++request_;
    name_->setText(decoded(path.filename()));
    type_->clear();
    size_->clear();
    modified_->clear();
    created_->clear();
    open_->setEnabled(!is_exported_copy(path));
    // A first guess from the extension, which needs no access to the file and so does not hold up
    // the interface; path_ must already be set, as set_icon() takes the name from it.
    set_icon(QMimeDatabase()
                 .mimeTypeForFile(decoded(path.filename()), QMimeDatabase::MatchExtension)
                 .name());
    read_file(false);
}

void SystemPreviewView::set_icon(const QString& mime_name) {
    assets::file_icons::EntryDescription entry;
    entry.name = decoded(path_.filename()).toStdString();
    if (!mime_name.isEmpty()) entry.mime = mime_name.toStdString();
    entry.is_dir = mime_name == QLatin1String("inode/directory");
    image_->setPixmap(QPixmap::fromImage(shared_icons()->icon_for_kind(entry, kIconSize)));
    shows_thumbnail_ = false;
}

void SystemPreviewView::read_file(bool after_thumbnailer) {
    // The job runs off the interface thread, so it works on copies and does not touch the view's
    // members. The view itself is held by a guarded pointer, since an unbind can delete it
    // meanwhile.
    const std::uint64_t request = request_;
    const fs::path path = path_;
    QPointer<QObject> self(this);
    std::shared_ptr<panel::JobExecutor> executor = parts_.executor;
    std::shared_ptr<platform::Thumbnailer> thumbnailer = parts_.thumbnailer;
    executor->run_blocking([self, executor, thumbnailer, request, path, after_thumbnailer] {
        auto facts = std::make_shared<Facts>();
        facts->file = ql::read_file_facts(path);
        if (facts->file.found) {
            QMimeDatabase db;
            // Only a regular file's content is read: a pipe or a device could block.
            const QMimeType type =
                facts->file.is_regular ? db.mimeTypeForFile(decoded(path))
                                       : db.mimeTypeForFile(decoded(path),
                                                            QMimeDatabase::MatchExtension);
            facts->mime_name = facts->file.is_directory ? QStringLiteral("inode/directory")
                                                        : type.name();
            facts->mime_comment =
                facts->file.is_directory ? db.mimeTypeForName(facts->mime_name).comment()
                                         : type.comment();
            facts->uri = platform::file_uri_for_path(path).value_or("");
            // The cache is looked up by URI and checked against the modification time, so without
            // either there is no thumbnail to look for.
            if (facts->file.modified && !facts->uri.empty()) {
                facts->thumbnail = cached_thumbnail(facts->uri, facts->file.modified->seconds);
                // After the thumbnailer has run, the service is not asked again, even if the cache
                // still holds nothing.
                if (facts->thumbnail.isNull() && !after_thumbnailer && facts->file.is_regular)
                    facts->thumbnailer = thumbnailer->available();
            }
        }
        // Widgets may be changed only on the interface thread, so the result is posted back; the
        // pointer is null there if the view has been deleted.
        executor->post(self, [self, request, facts, after_thumbnailer] {
            if (auto* view = static_cast<SystemPreviewView*>(self.data()))
                view->apply(request, *facts, after_thumbnailer);
        });
    });
}

void SystemPreviewView::apply(std::uint64_t request, const Facts& facts, bool after_thumbnailer) {
    // If file A was request 1 and file B is now request 2, A's late result carries 1 and is
    // dropped instead of overwriting B.
    if (request != request_) return;
    if (!facts.thumbnail.isNull()) {
        QImage image = facts.thumbnail;
        if (image.width() > kThumbnailMax || image.height() > kThumbnailMax)
            image = image.scaled(kThumbnailMax, kThumbnailMax, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
        image_->setPixmap(QPixmap::fromImage(image));
        shows_thumbnail_ = true;
    } else if (!after_thumbnailer && facts.file.found) {
        // Replaces the icon guessed from the extension with one for the type found by the read. On
        // the second read the icon is already right and stays.
        set_icon(facts.mime_name);
    }
    // The second read changes the image alone. Returning here also keeps it from queueing another
    // thumbnail and going round in a loop.
    if (after_thumbnailer) return;
    // For a file that is gone, the icon guessed from its name stays and the facts remain blank.
    if (!facts.file.found) return;
    type_->setText(facts.mime_comment);
    if (facts.file.size) size_->setText(QString::fromStdString(util::format_bytes(*facts.file.size)));
    const auto date = [](const std::optional<ql::FileTime>& t) {
        return t ? QString::fromStdString(
                       panel::columns::format_list_date(t->seconds, t->nanoseconds))
                 : QString();
    };
    modified_->setText(date(facts.file.modified));
    created_->setText(date(facts.file.created));
    if (facts.thumbnailer) {
        QPointer<SystemPreviewView> self(this);
        parts_.thumbnailer->queue(facts.uri, facts.mime_name.toStdString(), [self, request] {
            // The user may have moved on to another file while the thumbnail was made; then there
            // is nothing to read again.
            if (self && self->request_ == request) self->read_file(true);
        });
    }
}

// ---- The previewer

SystemPreviewer::SystemPreviewer(SystemPreviewParts parts) : parts_(std::move(parts)) {
    // Parts left null get the desktop's defaults here, before any view copies them, so the views
    // can use them without a check.
    if (!parts_.executor) parts_.executor = panel::qt_job_executor();
    if (!parts_.opener) parts_.opener = platform::gio_opener();
    if (!parts_.thumbnailer) parts_.thumbnailer = dbus_thumbnailer();
}

SystemPreviewer::~SystemPreviewer() {
    // A view that its Qt parent has already destroyed reads as null here, and deleting null does
    // nothing.
    for (Side& side : sides_) delete side.view.data();
}

ui_model::preview::PreviewerSpec SystemPreviewer::spec() const {
    return ql::system_previewer_spec();
}

SystemPreviewView& SystemPreviewer::ensure_view(preview::PanelId side) {
    Side& s = sides_[static_cast<std::size_t>(side)];
    if (!s.view) s.view = new SystemPreviewView(side == preview::PanelId::Right, parts_);
    return *s.view;
}

void SystemPreviewer::bind(const preview::PreviewSource& source) {
    // A source without a path on the host cannot be shown, so the side keeps what it had.
    if (!source.host_path) return;
    Side& s = sides_[static_cast<std::size_t>(source.side)];
    SystemPreviewView& view = ensure_view(source.side);
    // Binding the same path again does not read the file again, which keeps a repeated bind cheap
    // and the thumbnail in place.
    if (s.last_path && ql::same_host_path(*s.last_path, *source.host_path)) return;
    view.show_file(*source.host_path);
    s.last_path = *source.host_path;
}

void SystemPreviewer::unbind(preview::PanelId side) {
    Side& s = sides_[static_cast<std::size_t>(side)];
    if (SystemPreviewView* view = s.view.data()) {
        view->hide();
        // Deleted at once; jobs still running find their guarded pointer null and drop the result.
        delete view;
    }
    s.view = nullptr;
    // Without this, the next bind to the same file would return early and leave the newly built
    // view blank.
    s.last_path.reset();
}

QWidget* SystemPreviewer::view(preview::PanelId side) {
    return &ensure_view(side);
}

// Unlike view(), this does not create anything and gives null when the side has no view.
SystemPreviewView* SystemPreviewer::side_view(preview::PanelId side) const {
    return sides_[static_cast<std::size_t>(side)].view.data();
}

}  // namespace orvane::app::previews
