#pragma once

// The preview pane of one side, "preview-pane-<side>": a 32 px toolbar row with the
// previewer's items, the body container ("preview-container-<side>"), and a 32 px status
// row with the file size, the previewer's status items and the viewer picker
// "preview-viewer-<side>"; each row ends in the panel's plug-in chrome
// ("preview-chrome-top-<side>", "preview-chrome-bottom-<side>"). The body container stacks
// the message ("preview-message-<side>"),
// the export column ("preview-export", "preview-export-cancel"), the element body and the
// native host "native-preview-<side>".
//
// The pane keeps no state of the preview: every sync pass pushes the side's snapshot in,
// binds the previewer the tab's session chose (unbinding the others), and places what that
// previewer hands out. Its key context is "Preview"; the body container's follows the
// chosen id ("TextPreview", "ImagePreview", "MarkdownPreview", "QuickLookPreview", else
// "Preview"), and it has none while nothing is ready.
//
// UI thread only.

#include <QPointer>
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "orvane/app/state_port.hpp"
#include "orvane/preview_widgets/previewer.hpp"

class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace orvane::app {
class Orvane;
}
namespace orvane::app::plugin_ui {
class ChromeGroup;
}

namespace orvane::app::previews {

class PreviewHost;

// The body container's key context for a previewer id.
std::string preview_key_context(std::string_view previewer_id);

class PreviewPane final : public QWidget {
  public:
    PreviewPane(Orvane& root, PreviewHost& host, bool side);
    ~PreviewPane() override;

    // A pass while the side's active tab is a preview tab.
    void sync(const core::app::PanelSnapshot& panel);
    // A pass while the side shows a listing: unbinds every previewer, clears the host.
    void clear();

    // The chosen previewer of the ready content; empty otherwise.
    const std::string& shown_previewer() const { return shown_id_; }
    // The body container for "text", otherwise the pane.
    QWidget* focus_target();
    QWidget* body_container() const { return body_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Presses stop here: the panel around would give the keyboard to its hidden list.
    void mousePressEvent(QMouseEvent* event) override;

  private:
    enum Page { kMessage, kExport, kBody, kNative };

    void build();
    void register_actions();
    void watch_presses(QWidget* widget);
    void show_message(const QString& text);
    // Puts the wanted items into the group (null: nowhere) when they differ from the shown.
    void place_items(std::vector<QPointer<QWidget>>& shown,
                     const std::vector<QPointer<QWidget>>& wanted, QWidget* group);
    void set_body(QWidget* body);
    void update_picker(const core::app::PanelSnapshot& panel);
    void open_picker_menu();

    Orvane& root_;
    PreviewHost& host_;
    bool side_;
    std::string shown_id_;
    std::string picker_id_;

    QWidget* toolbar_ = nullptr;
    QHBoxLayout* toolbar_row_ = nullptr;
    QWidget* status_ = nullptr;
    QHBoxLayout* status_row_ = nullptr;
    QLabel* size_ = nullptr;
    QToolButton* picker_ = nullptr;
    plugin_ui::ChromeGroup* chrome_top_ = nullptr;
    plugin_ui::ChromeGroup* chrome_bottom_ = nullptr;
    QWidget* body_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* export_column_ = nullptr;
    QLabel* export_text_ = nullptr;
    QProgressBar* export_bar_ = nullptr;
    QPushButton* export_cancel_ = nullptr;
    QWidget* body_slot_ = nullptr;
    QWidget* native_host_ = nullptr;
    QPointer<QWidget> shown_body_;
    std::vector<QPointer<QWidget>> toolbar_start_, toolbar_end_, status_start_, status_end_;
    const QEvent* last_press_ = nullptr;
};

}  // namespace orvane::app::previews
