#pragma once

// The system preview (id "quicklook"): any file as its thumbnail from the desktop's cache
// (or, once the thumbnail service made one, that), else its type's icon at 128 px, then its
// name, type, size and dates, and "Open", which hands it to its default application. A
// native previewer: the pane's native host places the side's view over the body.
//
// A bind of the path already shown (compared by components) changes nothing; `unbind`
// drops the side's view, and the next bind makes a new one. The file's facts and the
// thumbnail are read on the pool; results carry the view's request number and a result
// for an older request is dropped.
//
// UI thread only.

#include <QPointer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/platform/thumbnailer.hpp"
#include "orvane/preview_widgets/previewer.hpp"

class QLabel;
class QPushButton;

namespace orvane::app::previews {

struct SystemPreviewParts {
    std::shared_ptr<panel::JobExecutor> executor;        // null: Qt's pool
    std::shared_ptr<platform::Opener> opener;            // null: the desktop's
    std::shared_ptr<platform::Thumbnailer> thumbnailer;  // null: the session bus's
};

// One side's view, "system-preview-<side>".
class SystemPreviewView final : public QWidget {
  public:
    SystemPreviewView(bool side, SystemPreviewParts parts);
    ~SystemPreviewView() override;

    // Shows the file: the name and the type icon by the name at once, the rest when the
    // pool has read it.
    void show_file(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }
    // Whether the image shows a thumbnail (not the type icon).
    bool shows_thumbnail() const { return shows_thumbnail_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Facts;
    void read_file(bool after_thumbnailer);
    void apply(std::uint64_t request, const Facts& facts, bool after_thumbnailer);
    void set_icon(const QString& mime_name);

    SystemPreviewParts parts_;
    std::filesystem::path path_;
    std::uint64_t request_ = 0;
    bool shows_thumbnail_ = false;
    QLabel* image_;
    QLabel* name_;
    QLabel* type_;
    QLabel* size_;
    QLabel* modified_;
    QLabel* created_;
    QPushButton* open_;
};

class SystemPreviewer final : public preview_native::NativePreviewer {
  public:
    explicit SystemPreviewer(SystemPreviewParts parts = {});
    ~SystemPreviewer() override;

    ui_model::preview::PreviewerSpec spec() const override;
    void bind(const preview::PreviewSource& source) override;
    void unbind(preview::PanelId side) override;
    QWidget* view(preview::PanelId side) override;

    // The side's view when it has one (tests).
    SystemPreviewView* side_view(preview::PanelId side) const;

  private:
    struct Side {
        std::optional<std::filesystem::path> last_path;
        QPointer<SystemPreviewView> view;
    };
    SystemPreviewView& ensure_view(preview::PanelId side);

    SystemPreviewParts parts_;
    std::array<Side, 2> sides_;
};

}  // namespace orvane::app::previews
