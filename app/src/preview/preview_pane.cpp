/*
 * Builds one side's preview pane from a toolbar row, a stack of four pages and a status row, and
 * fills it from panel snapshots. sync() first binds the chosen previewer to the side, then asks it
 * for its row items and its native view or element body, and shows the page that fits the
 * preview's state. shown_id_ keeps the id of the ready previewer, is empty without one, and steers
 * both the focus target and the text keys. In the other direction, presses, menu choices and keys
 * turn into commands for root_ or for the bound previewer.
 */
#include "orvane/app/plugin_ui/ui_nodes.hpp"
#include "orvane/app/preview/preview_pane.hpp"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/navigation/root_nav_host.hpp"
#include "orvane/app/panel/cells.hpp"
#include "orvane/app/preview/previews.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/tab_host.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::previews {

namespace cmd = core::app::cmd;
namespace m = i18n::messages;
using core::preview::session::PreviewContent;

namespace {

// Height of the toolbar, the status row and the picker button, and also the picker's minimum
// width, so the button never gets narrower than a square.
constexpr int kRowHeight = 32;

QString css(std::string_view key) {
    return theme::css_color(theme::current_theme().color(key));
}

QLabel* plain_label(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    return label;
}

// A centred block at most 360 px wide whose wrapped text keeps the height it needs.
QHBoxLayout* centred_block(QLabel* label) {
    label->setWordWrap(true);
    // The cap works with the 1:100:1 stretch below: the label takes nearly all the width until it
    // reaches 360, then the side stretches share the rest. In a row 768 px wide the label gets 360
    // and each side about 204.
    label->setMaximumWidth(360);
    label->setAlignment(Qt::AlignCenter);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(label, 100);
    row->addStretch(1);
    return row;
}

// A row group that does not shrink, its items as high as the row.
QWidget* make_group(QWidget* parent, const QString& name) {
    auto* group = new QWidget(parent);
    group->setObjectName(name);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return group;
}

QString host_path_text(const std::filesystem::path& path) {
    // decodeName() turns the raw path bytes into text with the file name encoding. It needs
    // path.native() to be a std::string, as it is on POSIX systems.
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

ui_model::PanelId panel_id(bool side) {
    return side ? ui_model::PanelId::Right : ui_model::PanelId::Left;
}

}  // namespace

// Gives the key context that sync() sets on the body container. An id outside the four listed gets
// "Preview", the same context that register_actions() sets on the whole pane.
std::string preview_key_context(std::string_view id) {
    if (id == "text") return "TextPreview";
    if (id == "image") return "ImagePreview";
    if (id == "markdown") return "MarkdownPreview";
    if (id == "quicklook") return "QuickLookPreview";
    return "Preview";
}

// build() has to run before register_actions(), which attaches actions to body_. The pane itself
// accepts focus by click because focus_target() names it for every previewer but "text".
PreviewPane::PreviewPane(Orvane& root, PreviewHost& host, bool side)
    : QWidget(nullptr), root_(root), host_(host), side_(side) {
    setObjectName(QStringLiteral("preview-pane-%1").arg(int(side)));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::ClickFocus);
    build();
    register_actions();
}

PreviewPane::~PreviewPane() = default;

void PreviewPane::build() {
    // The side number ends the object names, so the two sides stay distinct. sync() finds the four
    // item groups by these names and the style sheet selects by them, so a renamed prefix has to
    // change in each place.
    const QString n = QString::number(int(side_));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Toolbar row: the previewer's start items, free space, its end items, plug-in chrome.
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("preview-toolbar-") + n);
    toolbar_->setAttribute(Qt::WA_StyledBackground);
    toolbar_->setFixedHeight(kRowHeight);
    toolbar_row_ = new QHBoxLayout(toolbar_);
    toolbar_row_->setContentsMargins(0, 0, 0, 0);
    toolbar_row_->setSpacing(0);
    toolbar_row_->addWidget(make_group(toolbar_, QStringLiteral("preview-toolbar-start-") + n));
    toolbar_row_->addStretch(1);
    toolbar_row_->addWidget(make_group(toolbar_, QStringLiteral("preview-toolbar-end-") + n));
    chrome_top_ = new plugin_ui::ChromeGroup(root_, side_, QStringLiteral("preview-chrome-top-") + n,
                                             toolbar_);
    toolbar_row_->addWidget(chrome_top_);
    column->addWidget(toolbar_);

    // Body container: message, export column, element body, native host.
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("preview-container-") + n);
    body_->setFocusPolicy(Qt::ClickFocus);
    // Ignored keeps the size hint of the current page out of the pane's height. A tall preview
    // then cannot push the toolbar or the status row out of place.
    body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // The order in which pages are added below fixes their indexes: message, export, body, native.
    // kMessage, kExport, kBody and kNative must follow the same order, since pages are switched by
    // index.
    pages_ = new QStackedLayout(body_);

    const QString message_style =
        QStringLiteral("font-size: 12px; color: %1;").arg(css("foreground"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* message_page = new QWidget(body_);
    auto* message_column = new QVBoxLayout(message_page);
    message_column->setContentsMargins(16, 16, 16, 16);
    message_ = plain_label(message_page, QStringLiteral("preview-message-") + n);
    message_->setFont(fixed);
    message_->setStyleSheet(message_style);
    message_column->addStretch(1);
    message_column->addLayout(centred_block(message_));
    message_column->addStretch(1);
    pages_->addWidget(message_page);

    export_column_ = new QWidget(body_);
    export_column_->setObjectName(QStringLiteral("preview-export-column-") + n);
    auto* export_layout = new QVBoxLayout(export_column_);
    export_layout->setContentsMargins(16, 16, 16, 16);
    export_layout->setSpacing(12);
    export_layout->addStretch(1);
    export_text_ = plain_label(export_column_, QStringLiteral("preview-export-text-") + n);
    export_text_->setFont(fixed);
    export_text_->setStyleSheet(message_style);
    export_layout->addLayout(centred_block(export_text_));
    export_bar_ = new QProgressBar(export_column_);
    export_bar_->setObjectName(QStringLiteral("preview-export"));
    export_bar_->setFixedWidth(280);
    // The range is a percentage; sync() turns copied and total bytes into 0 to 100.
    export_bar_->setRange(0, 100);
    export_bar_->setTextVisible(false);
    export_layout->addWidget(export_bar_, 0, Qt::AlignHCenter);
    export_cancel_ = new QPushButton(QString::fromStdString(m::preview_cancel()), export_column_);
    export_cancel_->setObjectName(QStringLiteral("preview-export-cancel"));
    // The button does not take the keyboard when clicked. eventFilter() sees that it refuses click
    // focus and gives the focus to the pane's own target instead.
    export_cancel_->setFocusPolicy(Qt::NoFocus);
    connect(export_cancel_, &QPushButton::clicked, this,
            [this] { root_.dispatch(cmd::CancelPreviewExport{}); });
    export_layout->addWidget(export_cancel_, 0, Qt::AlignHCenter);
    export_layout->addStretch(1);
    pages_->addWidget(export_column_);

    body_slot_ = new QWidget(body_);
    body_slot_->setObjectName(QStringLiteral("preview-body-") + n);
    auto* slot_layout = new QVBoxLayout(body_slot_);
    slot_layout->setContentsMargins(0, 0, 0, 0);
    pages_->addWidget(body_slot_);

    native_host_ = new QWidget(body_);
    native_host_->setObjectName(QStringLiteral("native-preview-") + n);
    auto* native_layout = new QVBoxLayout(native_host_);
    native_layout->setContentsMargins(0, 0, 0, 0);
    pages_->addWidget(native_host_);
    column->addWidget(body_, 1);

    // Status row: size and the previewer's status items, the picker, plug-in chrome.
    status_ = new QWidget(this);
    status_->setObjectName(QStringLiteral("preview-status-") + n);
    status_->setAttribute(Qt::WA_StyledBackground);
    status_->setFixedHeight(kRowHeight);
    status_row_ = new QHBoxLayout(status_);
    status_row_->setContentsMargins(0, 0, 0, 0);
    status_row_->setSpacing(0);
    auto* part = new QWidget(status_);
    // With the Ignored policy this part may shrink below the width of its contents. In a narrow
    // pane the size text and the status items give way first, while the picker and the plug-in
    // chrome keep their room.
    part->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* part_row = new QHBoxLayout(part);
    part_row->setContentsMargins(8, 0, 8, 0);
    part_row->setSpacing(8);
    size_ = plain_label(part, QStringLiteral("preview-size-") + n);
    part_row->addWidget(size_);
    part_row->addWidget(make_group(part, QStringLiteral("preview-status-start-") + n));
    part_row->addWidget(make_group(part, QStringLiteral("preview-status-end-") + n));
    part_row->addStretch(1);
    status_row_->addWidget(part, 1);
    picker_ = new QToolButton(status_);
    picker_->setObjectName(QStringLiteral("preview-viewer-") + n);
    picker_->setFixedHeight(kRowHeight);
    picker_->setMinimumWidth(kRowHeight);
    picker_->setFocusPolicy(Qt::NoFocus);
    picker_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    picker_->setLayoutDirection(Qt::RightToLeft);  // the arrow after the text
    picker_->setIcon(assets::icon_renderer().render("down.svg", theme::current_theme().qcolor(
                                                                    "muted.foreground"),
                                                    QSize(12, 12)));
    connect(picker_, &QToolButton::clicked, this, [this] { open_picker_menu(); });
    status_row_->addWidget(picker_);
    chrome_bottom_ = new plugin_ui::ChromeGroup(
        root_, side_, QStringLiteral("preview-chrome-bottom-") + n, status_);
    status_row_->addWidget(chrome_bottom_);
    column->addWidget(status_);

    // This arg() call replaces all nine markers in one pass, so a % inside a value is not taken
    // for a marker. The selectors use object names, so the pane, both rows and the picker must
    // have been named by now.
    setStyleSheet(QStringLiteral("#%1 { background: %2; }"
                                 "#%3, #%4 { background: %5; }"
                                 "#%3 QLabel { color: %6; font-size: 12px; }"
                                 "#%4 QLabel { color: %7; font-size: 12px; }"
                                 "QToolButton#%8 { color: %7; font-size: 12px; border: none;"
                                 " padding: 0 8px; background: transparent; }"
                                 "QToolButton#%8:hover { background: %9; }")
                      .arg(objectName(), css("background"), toolbar_->objectName(),
                           status_->objectName(), css("tab.active.background"), css("foreground"),
                           css("muted.foreground"), picker_->objectName(), css("border")));

    // Done once all rows and pages exist, so the recursive watch also covers native_host_, whose
    // resize and move events eventFilter() needs. Children added later are caught through
    // ChildAdded.
    for (QWidget* w : {toolbar_, status_, body_})
        watch_presses(w);
    show_message(QString::fromStdString(m::preview_empty()));
}

// Registers the pane's general action on the pane and the text keys on body_. Without a key system
// nothing is registered, and the pane then works by mouse only.
void PreviewPane::register_actions() {
    ui::KeySystem* keys = root_.keys();
    if (!keys) return;
    keys->set_key_context(this, "Preview");
    Orvane* root = &root_;
    keys->on_action(this, ui::ActionId::CyclePreviewViewer, [root] {
        if (auto navigation = navigation::navigation_of(*root)) navigation->cycle_preview_viewer();
        return ui::ActionResult::Handled;
    });

    // The text preview's keys: only while "text" is the chosen previewer.
    const bool side = side_;
    // Wraps a handler so that shown_id_ is checked when the key arrives, not at registration. The
    // actions thus stay registered while previewers change, and with any previewer but "text" they
    // propagate to other handlers.
    const auto text_only = [this](auto run) {
        return [this, run] {
            if (shown_id_ != "text") return ui::ActionResult::Propagate;
            return run();
        };
    };
    // Runs a text previewer command on the active side or on this pane's own side, and reports it
    // as handled whatever the command did. If this pane is the right one and the left side is
    // active, the two toggles go to the left, but save and cancel stay on the right.
    const auto perform = [this, root](bool on_active_side, std::string_view command) {
        const bool target = on_active_side ? root->state().active_side() : side_;
        perform_previewer_command(host_.registry(), "text", panel_id(target), command);
        return ui::ActionResult::Handled;
    };
    keys->on_action(body_, ui::ActionId::OpenSelected, text_only([root, side] {
                        return preview_handle_enter(*root, side) ? ui::ActionResult::Handled
                                                                 : ui::ActionResult::Propagate;
                    }));
    keys->on_action(body_, ui::ActionId::ToggleTextWrap,
                    text_only([perform] { return perform(true, "text.toggle_wrap"); }));
    keys->on_action(body_, ui::ActionId::ToggleShowBreaks,
                    text_only([perform] { return perform(true, "text.toggle_whitespace"); }));
    keys->on_action(body_, ui::ActionId::Save,
                    text_only([perform] { return perform(false, "text.save"); }));
    // Cancel is used up only while the text previewer captures Tab on this side. Otherwise it
    // propagates, so that handlers further out can still react to it.
    keys->on_action(body_, ui::ActionId::Cancel, text_only([this, perform] {
                        if (!previewer_captures_tab(host_.registry(), "text", panel_id(side_)))
                            return ui::ActionResult::Propagate;
                        return perform(false, "text.cancel_edit");
                    }));
}

// ---- Presses

void PreviewPane::watch_presses(QWidget* widget) {
    // Watching a widget twice does no harm: Qt moves a filter that is already installed to the
    // front and does not call it twice. Widgets that are taken out and added again can therefore
    // pass through here each time.
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == native_host_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        // The bounds follow the host between passes too.
        if (QWidget* view = host_.hosts().view(side_)) host_.hosts().place(side_, view, native_host_);
    } else if (event->type() == QEvent::ChildAdded) {
        // Widgets that previewers hand out later are watched as well.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // ChildAdded can arrive while the child is still being constructed, so it is treated as a
        // plain QWidget and not cast to anything more specific.
        if (child->isWidgetType()) watch_presses(static_cast<QWidget*>(child));
    } else if (event->type() == QEvent::MouseButtonPress && event != last_press_ &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // activate_side_on_press: the side becomes active and takes the keyboard.
        last_press_ = event;
        root_.dispatch(cmd::ActivatePanel{side_});
        // A widget that takes the focus by click (a previewer's input field) keeps it.
        auto* pressed = static_cast<QWidget*>(watched);
        // With a focus proxy, the proxy's state and policy decide, since Qt hands the focus on to
        // it. A disabled owner does not count as taking focus, so the press then focuses the
        // pane's target.
        const QWidget* owner = pressed->focusProxy() ? pressed->focusProxy() : pressed;
        const bool takes_focus = owner->isEnabled() && (owner->focusPolicy() & Qt::ClickFocus);
        if (QWidget* target = focus_target(); target && !takes_focus)
            target->setFocus(Qt::MouseFocusReason);
    }
    // The base filter returns false, so each watched event still reaches its widget: a press that
    // activates the side also clicks the button under it.
    return QWidget::eventFilter(watched, event);
}

// Stops a press that no child accepted at the pane. QWidget's default handler would ignore it, and
// Qt would pass it on to the pane's parent.
void PreviewPane::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

// The text keys are registered on body_, so the focus must be there for them to work; with other
// previewers, or none, the pane takes it. The answer depends on shown_id_, so callers must mind
// whether they ask before or after changing it.
QWidget* PreviewPane::focus_target() {
    return shown_id_ == "text" ? body_ : this;
}

// ---- Sync

void PreviewPane::clear() {
    unbind_all_previewers(host_.registry(), panel_id(side_));
    host_.hosts().clear_side(side_, focus_target());
    shown_id_.clear();
    set_body(nullptr);
    const std::vector<QPointer<QWidget>> none;
    place_items(toolbar_start_, none, nullptr);
    place_items(toolbar_end_, none, nullptr);
    place_items(status_start_, none, nullptr);
    place_items(status_end_, none, nullptr);
}

// Brings the whole pane in line with one snapshot. Binding has to come first, because the status
// bar, the native view and the element body are then requested from the registry for shown_id_ on
// this side.
void PreviewPane::sync(const core::app::PanelSnapshot& panel) {
    const PreviewerRegistry& registry = host_.registry();
    const ui_model::PanelId side = panel_id(side_);
    const PreviewContent::Ready* ready =
        panel.preview ? std::get_if<PreviewContent::Ready>(&panel.preview->value) : nullptr;

    // 1. Binding.
    if (ready) {
        const std::string id(ready->previewer_id);
        preview::PreviewSource source{
            .path = ready->display_name,
            .host_path = std::nullopt,
            .source_generation = 0,
            .tab = tab_host::make_tab_ref(
                root_.tab_ops(),
                panel.active_tab < panel.tabs.size() ? panel.tabs[panel.active_tab].id : 0,
                side_),
            .file = nullptr,
            .side = side,
            .editable = panel.preview_host_file_direct.value_or(false),
        };
        // A host file is described by its path alone and keeps generation 0 and a null file. Any
        // other target must be a Descriptor, as std::get throws otherwise; its file stays null
        // when there is no application state.
        if (const auto* host = std::get_if<PreviewContent::HostFile>(&ready->target)) {
            source.host_path = host->path;
        } else {
            source.source_generation = std::get<PreviewContent::Descriptor>(ready->target).generation;
            if (const core::app::AppState* state = root_.state().state())
                source.file = state->preview_file_descriptor(side_);
        }
        // The side's other previewers are unbound before the chosen one is bound. bind_previewer()
        // then runs on each pass with a ready preview, not only when the id changes, so new source
        // data reaches the previewer.
        unbind_other_previewers(registry, id, side);
        bind_previewer(registry, id, source);
        if (shown_id_ != id) {
            // Set before focus_target() is asked, which reads it. On a change from "text" to
            // "image" with the focus in body_, the focus goes to the pane; in the other direction
            // it goes to body_.
            shown_id_ = id;
            // The keyboard follows to the new focus target when the pane had it.
            if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
                focus_target()->setFocus(Qt::OtherFocusReason);
            else if (focus == this)
                focus_target()->setFocus(Qt::OtherFocusReason);
        }
    } else {
        unbind_all_previewers(registry, side);
        host_.hosts().clear_side(side_, focus_target());
        shown_id_.clear();
    }

    // 2. and 3. The rows.
    const preview::StatusBar bar =
        ready ? previewer_status_bar(registry, shown_id_, side) : preview::StatusBar{};
    const auto group = [this](const char* name) {
        return findChild<QWidget*>(QString::fromLatin1(name) + QString::number(int(side_)));
    };
    place_items(toolbar_start_, bar.toolbar_start, group("preview-toolbar-start-"));
    place_items(toolbar_end_, bar.toolbar_end, group("preview-toolbar-end-"));
    place_items(status_start_, bar.status_start, group("preview-status-start-"));
    place_items(status_end_, bar.status_end, group("preview-status-end-"));
    chrome_top_->show_nodes(panel.chrome_top);
    chrome_bottom_->show_nodes(panel.chrome_bottom);
    size_->setText(panel.preview_file_size
                       ? QString::fromStdString(util::format_bytes(*panel.preview_file_size))
                       : QString());
    update_picker(panel);

    // 4. The body.
    if (ready) {
        const PreviewerEntry* entry = registry.find(shown_id_);
        // An entry is either native or an element, so at most one of the two widgets is set. If
        // the id has no entry, or the previewer returns no widget, both are null and the empty
        // message is shown.
        QWidget* native = entry && entry->kind == PreviewerEntry::Kind::Native
                              ? native_previewer_view(registry, shown_id_, side)
                              : nullptr;
        QWidget* body = entry && entry->kind == PreviewerEntry::Kind::Element
                            ? element_previewer_render_body(registry, shown_id_, side)
                            : nullptr;
        if (native) {
            set_body(nullptr);
            // The page is switched before the view is placed and measured. If the layout resizes
            // native_host_ afterwards, eventFilter() calls place() again, so the bounds taken here
            // need not be final.
            pages_->setCurrentIndex(kNative);
            host_.hosts().place(side_, native, native_host_);
        } else {
            // Also needed between two ready previews: on a change from a native to an element
            // previewer, the old view is still in the host and would keep its recorded bounds.
            host_.hosts().clear_side(side_, focus_target());
            if (body) {
                set_body(body);
                pages_->setCurrentIndex(kBody);
            } else {
                set_body(nullptr);
                show_message(QString::fromStdString(m::preview_empty()));
            }
        }
    } else if (const auto* exporting =
                   panel.preview ? std::get_if<PreviewContent::Exporting>(&panel.preview->value)
                                 : nullptr) {
        set_body(nullptr);
        export_text_->setText(QString::fromStdString(
            m::preview_export_to(host_path_text(exporting->destination).toStdString())));
        // A missing or zero total shows no progress and avoids dividing by zero. Otherwise the
        // share is capped and cut to a whole percentage: 30 of 120 bytes gives 25, 1 of 3 gives
        // 33, and 130 of 120 stays at 100.
        if (exporting->total && *exporting->total > 0) {
            const double share =
                std::min(1.0, double(exporting->copied) / double(*exporting->total));
            export_bar_->setValue(int(share * 100));
        } else {
            export_bar_->reset();
        }
        pages_->setCurrentIndex(kExport);
    } else if (const auto* error =
                   panel.preview ? std::get_if<PreviewContent::Error>(&panel.preview->value)
                                 : nullptr) {
        set_body(nullptr);
        show_message(QString::fromStdString(error->message));
    } else {
        set_body(nullptr);
        show_message(QString::fromStdString(m::preview_empty()));
    }

    // 5. The body container's key context.
    if (ui::KeySystem* keys = root_.keys())
        keys->set_key_context(body_, ready ? preview_key_context(shown_id_) : std::string());
}

void PreviewPane::show_message(const QString& text) {
    message_->setText(text);
    pages_->setCurrentIndex(kMessage);
}

// Swaps a row's items from shown to wanted. Items that drop out are hidden and leave their layout
// but keep their parent; the rest are placed in the wanted order. From A, B to B, C, A is hidden
// and the row becomes B, C. QPointer entries turn null when a widget is deleted, and those are
// skipped.
void PreviewPane::place_items(std::vector<QPointer<QWidget>>& shown,
                              const std::vector<QPointer<QWidget>>& wanted, QWidget* group) {
    // Equal lists end here, so a sync() without changes does not disturb the layout or widgets in
    // use.
    if (shown == wanted) return;
    for (const QPointer<QWidget>& item : shown) {
        if (!item || std::find(wanted.begin(), wanted.end(), item) != wanted.end()) continue;
        item->hide();
        if (QWidget* parent = item->parentWidget())
            if (QLayout* layout = parent->layout()) layout->removeWidget(item);
    }
    // Recorded before the group check, so that clear(), which passes no group, still leaves an
    // empty list. The next sync() with items then sees a difference and places them again.
    shown = wanted;
    if (!group) return;
    for (const QPointer<QWidget>& item : wanted) {
        if (!item) continue;
        if (item->parentWidget() != group) item->setParent(group);
        // An item that stays is taken out first, so that adding it puts it at the end. Done for
        // each item in turn, this gives the row the order of the wanted list.
        group->layout()->removeWidget(item);
        group->layout()->addWidget(item);
        item->show();
    }
}

// Makes body the only widget laid out in body_slot_, or empties the slot when it is null. The old
// body is hidden but not reparented, so when it comes back it only needs to be added and shown
// again.
void PreviewPane::set_body(QWidget* body) {
    if (shown_body_ == body) return;
    if (QWidget* old = shown_body_.data()) {
        old->hide();
        body_slot_->layout()->removeWidget(old);
    }
    shown_body_ = body;
    if (!body) return;
    if (body->parentWidget() != body_slot_) body->setParent(body_slot_);
    body_slot_->layout()->addWidget(body);
    body->show();
}

// ---- The viewer picker

void PreviewPane::update_picker(const core::app::PanelSnapshot& panel) {
    // Taken from the snapshot and not from shown_id_, so the button names the panel's chosen
    // viewer also during an export or an error. When the panel names none, it falls back to
    // "quicklook".
    picker_id_ = panel.previewer_id.value_or("quicklook");
    picker_->setText(QString::fromStdString(viewer_label(picker_id_)));
}

// Builds a new menu for each click from the registry's entries and ticks the one matching
// picker_id_. The menu deletes itself on closing, so no pointer to it is kept.
void PreviewPane::open_picker_menu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("preview-viewer-menu-%1").arg(int(side_)));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const PreviewerEntry& entry : host_.registry().entries()) {
        QAction* action = menu->addAction(QString::fromStdString(viewer_label(entry.id)));
        action->setObjectName(QString::fromStdString("preview-viewer-item-" + entry.id));
        action->setCheckable(true);
        action->setChecked(entry.id == picker_id_);
        // The handler runs after this loop has ended, so it holds its own copy of the id and not
        // the reference to the registry entry.
        const std::string id = entry.id;
        const bool side = side_;
        connect(action, &QAction::triggered, this,
                [this, id, side] { root_.dispatch(cmd::SetPreviewer{id, side}); });
    }
    // Opens the menu upwards, its lower edge at the top of the button: with the button's top at y
    // 900 and a menu 120 high, it starts at 780. popup() returns at once, and the choice arrives
    // later through triggered.
    menu->popup(picker_->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height()));
}

}  // namespace orvane::app::previews
