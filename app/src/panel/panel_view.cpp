/*
 * Builds one file panel for each side of the window, keeps it in step with the application state,
 * and holds the tab-closing and row-click operations. State flows down: install_panel_views makes
 * both views and registers one callback, which gives each snapshot to PanelView::sync, and sync
 * passes the parts on to the tab strip, path bar, header, list and status strip. User input goes
 * the other way, as commands sent to the root object. A bool names the side throughout: false is
 * left, true is right.
 */
#include "orvane/app/panel/panel_view.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "file_list.hpp"
#include "list_header.hpp"
#include "orvane/app/chrome/path_bar.hpp"
#include "orvane/app/dialogs/close_tab.hpp"
#include "orvane/app/panel/cells.hpp"
#include "orvane/app/plugin_ui/ui_nodes.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/window.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/ui/key_system.hpp"
#include "tab_strip.hpp"

namespace orvane::app::panel {

namespace cmd = core::app::cmd;

namespace {

// The color is resolved at the time of the call and baked into the returned string, so a style
// sheet made from it keeps that color until it is set again.
QString css(std::string_view key) {
    return theme::css_color(theme::current_theme().color(key));
}

// Returns a reference into the snapshot, so the snapshot must outlive it. Callers here hold the
// snapshot in a local variable or receive it as a parameter.
const core::app::PanelSnapshot& side_of(const AppSnapshot& s, bool side) {
    return side ? s.right : s.left;
}

// A small spinning-free progress circle standing in for a size that is still coming.
class Spinner final : public QWidget {
  public:
    explicit Spinner(QWidget* parent) : QWidget(parent) { setFixedSize(12, 12); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 2 pixels wide and centered on the outline, so it reaches 1 pixel past it.
        // Insetting the 12 by 12 area by 1 on each edge keeps the ring from being clipped.
        const QRect r = rect().adjusted(1, 1, -1, -1);
        QColor ring = theme::current_theme().qcolor("muted.foreground");
        ring.setAlphaF(0.4);
        p.setPen(QPen(ring, 2));
        p.drawEllipse(r);
        p.setPen(QPen(theme::current_theme().qcolor("list.active.border"), 2));
        // Qt counts arc angles in sixteenths of a degree, from three o'clock, with positive values
        // counter-clockwise. This starts at 90 degrees, the top, and runs 120 degrees clockwise, a
        // third of the ring.
        p.drawArc(r, 90 * 16, -120 * 16);
    }
};

// Plain text format stops QLabel from detecting markup in the string and rendering it as rich
// text. With an empty name the label stays without an object name.
QLabel* plain_label(QWidget* parent, const QString& name = {}) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

// The status text, cut at its end with "…" where the strip is too narrow, as a name cell
// cuts a name; the whole text is then its tooltip, and so is the longer text behind it
// when it has one (the paths a report lists). It asks for the whole text's width and
// takes what the strip can give.
class StatusText final : public QLabel {
  public:
    StatusText(QWidget* parent, const QString& name) : QLabel(parent) {
        setObjectName(name);
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    void set_status(const std::string& text, const std::optional<std::string>& detail) {
        // Each sync passes the status again, so an unchanged text and detail return here without a
        // new measurement or layout request.
        if (text == text_ && detail == detail_) return;
        text_ = text;
        detail_ = detail;
        // The size hint depends on text_, which the layout can't see changing, so it has to be
        // told. refit then cuts the text for the width the label has at this moment; a later
        // resize cuts it again.
        updateGeometry();
        refit();
    }

    // Measured from the whole text, not from the shown one. If a cut text reported its own width,
    // the label would have no reason to grow back when the strip gets wider.
    QSize sizeHint() const override {
        const QString whole = QString::fromStdString(text_);
        return {fontMetrics().horizontalAdvance(whole) + 2 * margin(), QLabel::sizeHint().height()};
    }
    // A minimum width of zero lets the layout squeeze the label below its text, so a long status
    // can't force the panel to stay wide.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }

  private:
    // Runs after a new status and after each resize, since both the text and the available width
    // decide where the cut falls. It always starts from the whole text_, so repeated cuts don't
    // add up.
    void refit() {
        const columns::ElidedName cut =
            columns::elide_end(text_, contentsRect().width(), fontMetrics());
        const QString shown = columns::elided_text(text_, cut);
        if (text() != shown) setText(shown);
        // Three cases: a text that fits and has no detail gets no tooltip; a cut text without
        // detail shows the whole text; with a detail, the tooltip is the whole text, a line break
        // and the detail, even when nothing was cut.
        QString tip = cut.elided || detail_ ? QString::fromStdString(text_) : QString();
        if (detail_) tip += QLatin1Char('\n') + QString::fromStdString(*detail_);
        if (toolTip() != tip) setToolTip(tip);
    }

    // The full status, kept apart from QLabel's own text(), which may hold only the cut form.
    std::string text_;
    std::optional<std::string> detail_;
};

}  // namespace

// The bottom strip: the status text, or the listing statistics, then the plug-in chrome.
class StatusStrip final : public QWidget {
  public:
    StatusStrip(Orvane& root, bool side, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("status-strip-%1").arg(int(side)));
        setAttribute(Qt::WA_StyledBackground);
        setFixedHeight(kStripHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 0, 0);
        row->setSpacing(4);
        status_ = new StatusText(this, QStringLiteral("status-text-%1").arg(int(side)));
        counts_ = plain_label(this, QStringLiteral("listing-counts-%1").arg(int(side)));
        spinner_ = new Spinner(this);
        spinner_->setObjectName(QStringLiteral("listing-bytes-%1").arg(int(side)));
        bytes_ = plain_label(this, QStringLiteral("listing-size-%1").arg(int(side)));
        timing_ = plain_label(this, QStringLiteral("listing-timing-%1").arg(int(side)));
        for (QWidget* w : {static_cast<QWidget*>(status_), static_cast<QWidget*>(counts_),
                           static_cast<QWidget*>(spinner_), static_cast<QWidget*>(bytes_),
                           static_cast<QWidget*>(timing_)})
            row->addWidget(w);
        // The stretch takes up the spare width, which pushes the plug-in chrome to the right end
        // whichever labels are visible.
        row->addStretch(1);
        chrome_ = new plugin_ui::ChromeGroup(root, side,
                                             QStringLiteral("chrome-bottom-%1").arg(int(side)), this);
        row->addWidget(chrome_);
        setStyleSheet(
            QStringLiteral("#%1 { background: %2; } QLabel { color: %3; font-size: 12px; }")
                .arg(objectName(), css("tab.active.background"), css("muted.foreground")));
    }

    // Shows one of two modes. A status hides all the statistics widgets, the spinner and the size
    // included; without a status, the statistics take its place. The plug-in chrome is updated in
    // both modes.
    void show_panel(const core::app::PanelSnapshot& panel) {
        chrome_->show_nodes(panel.chrome_bottom);
        const bool status = panel.status.has_value();
        status_->setVisible(status);
        counts_->setVisible(!status);
        timing_->setVisible(!status);
        if (status) {
            status_->set_status(*panel.status, panel.status_detail);
            spinner_->setVisible(false);
            bytes_->setVisible(false);
            // The text is cut to the width the strip gives it now, not at the next pass.
            layout()->activate();
            return;
        }
        const auto t = columns::listing_stats_texts(panel.listing_summary, panel.stat_pending);
        counts_->setText(QString::fromStdString(t.counts));
        // The spinner and the size label exclude each other: while the size text is absent the
        // spinner holds its place, and once it is there the label replaces it.
        spinner_->setVisible(!t.bytes);
        bytes_->setVisible(t.bytes.has_value());
        if (t.bytes) bytes_->setText(QString::fromStdString(*t.bytes));
        timing_->setText(QString::fromStdString(t.timing));
    }

  private:
    // Child widgets, deleted by Qt together with the strip.
    StatusText* status_;
    QLabel* counts_;
    QWidget* spinner_;
    QLabel* bytes_;
    QLabel* timing_;
    plugin_ui::ChromeGroup* chrome_;
};

// build must come first, because the focus proxy and the key contexts both need list_, which it
// creates. The view starts without a parent; install_panel_views hands it to the root.
PanelView::PanelView(Orvane& root, bool side) : QFrame(nullptr), root_(root), side_(side) {
    setObjectName(QStringLiteral("drop-zone-%1").arg(int(side)));
    setAttribute(Qt::WA_StyledBackground);
    build();
    // The panel takes the keyboard through its list, whoever focuses it.
    setFocusProxy(list_);
    register_actions();
}

PanelView::~PanelView() = default;

QWidget* PanelView::list_viewport() const {
    return list_->viewport();
}

// Creates the whole widget tree once; sync later only changes its contents. The order of pages in
// body_ is fixed: the list stack is page 0 and the preview page 1, and both sync and
// set_preview_pane rely on these numbers.
void PanelView::build() {
    auto* column = new QVBoxLayout(this);
    // The 1 pixel margin leaves room for the 1 pixel border that sync draws around the panel, so
    // the children don't cover it.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    tabs_ = new TabStrip(root_, side_, this);
    // An event filter sees only the objects it is installed on, so widgets the strip reports
    // through this callback are added to the watched ones too.
    tabs_->on_widget = [this](QWidget* w) { watch_presses(w); };
    column->addWidget(tabs_);

    body_ = new QStackedWidget(this);
    column->addWidget(body_, 1);

    auto* stack = new QWidget(body_);
    stack->setObjectName(QStringLiteral("list-stack-%1").arg(int(side_)));
    auto* stack_column = new QVBoxLayout(stack);
    stack_column->setContentsMargins(0, 0, 0, 0);
    stack_column->setSpacing(0);

    // Path strip, with the listing progress along its bottom edge.
    auto* path_strip = new QWidget(stack);
    path_strip->setObjectName(QStringLiteral("path-strip-%1").arg(int(side_)));
    path_strip->setAttribute(Qt::WA_StyledBackground);
    path_strip->setFixedHeight(kStripHeight);
    path_strip->setStyleSheet(
        QStringLiteral("#%1 { background: %2; } QLabel { color: %3; font-size: 12px; }")
            .arg(path_strip->objectName(), css("tab.active.background"), css("foreground")));
    auto* path_column = new QVBoxLayout(path_strip);
    path_column->setContentsMargins(8, 0, 0, 0);
    path_column->setSpacing(0);
    auto* path_row = new QHBoxLayout;
    path_row->setContentsMargins(0, 0, 0, 0);
    path_row->setSpacing(0);
    path_bar_ = new chrome::PathBar(root_, side_, path_strip);
    path_row->addWidget(path_bar_, 1);
    chrome_top_ = new plugin_ui::ChromeGroup(root_, side_,
                                             QStringLiteral("chrome-top-%1").arg(int(side_)), path_strip);
    path_row->addWidget(chrome_top_);
    // The row stretches and the progress bar has a fixed height of 2, so the bar sits on the
    // bottom edge. While it is hidden, the row has the full height.
    path_column->addLayout(path_row, 1);
    progress_ = new QProgressBar(path_strip);
    progress_->setObjectName(QStringLiteral("listing-progress-%1").arg(int(side_)));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(2);
    // A range from 0 to 0 makes QProgressBar show a busy indicator instead of a share done.
    progress_->setRange(0, 0);
    progress_->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background: transparent; }"
                       "QProgressBar::chunk { background: %1; }")
            .arg(css("list.active.border")));
    progress_->hide();
    path_column->addWidget(progress_);
    stack_column->addWidget(path_strip);

    // The list region: header and list in a horizontal scroll area, the scrollbar over it.
    auto* region = new QWidget(stack);
    region->setObjectName(QStringLiteral("list-region-%1").arg(int(side_)));
    region->setAttribute(Qt::WA_StyledBackground);
    region->setStyleSheet(
        QStringLiteral("#%1 { border-top: 1px solid %2; border-bottom: 1px solid %2; }")
            .arg(region->objectName(), css("border")));
    auto* region_column = new QVBoxLayout(region);
    region_column->setContentsMargins(0, 1, 0, 1);
    auto* hscroll = new QScrollArea(region);
    hscroll->setObjectName(QStringLiteral("list-hscroll-%1").arg(int(side_)));
    hscroll->setFrameShape(QFrame::NoFrame);
    hscroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    hscroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content follows the viewport's width but never goes below its minimum width, which sync
    // sets from the columns. Horizontal scrolling begins when the viewport is narrower than that.
    hscroll->setWidgetResizable(true);
    // Only a frame around the header and the list: a press on a title leaves the keys
    // with the list.
    hscroll->setFocusPolicy(Qt::NoFocus);
    hscroll_content_ = new QWidget;
    auto* content_column = new QVBoxLayout(hscroll_content_);
    content_column->setContentsMargins(0, 0, 0, 0);
    content_column->setSpacing(0);
    header_ = new ListHeader(root_, side_, hscroll_content_);
    header_->on_widget = [this](QWidget* w) { watch_presses(w); };
    content_column->addWidget(header_);
    list_ = new FileList(root_, side_, hscroll_content_);
    content_column->addWidget(list_, 1);
    hscroll->setWidget(hscroll_content_);
    region_column->addWidget(hscroll);
    // Created after the scroll area under the same parent, so it stacks above it. It is not added
    // to the region's layout, so it takes no width from the list.
    auto* bar = new OverlayScrollbar(*list_, side_, region);
    list_->on_scrolled = [bar] { bar->refresh(); };
    stack_column->addWidget(region, 1);

    status_ = new StatusStrip(root_, side_, stack);
    stack_column->addWidget(status_);
    body_->addWidget(stack);

    // A preview tab's body stays empty until the preview pane exists.
    auto* preview = new QWidget(body_);
    preview->setObjectName(QStringLiteral("preview-body-%1").arg(int(side_)));
    body_->addWidget(preview);

    // Comes last, since watch_presses reaches only the children that exist when it is called.
    watch_presses(this);
}

// Inserting at 1 moves the old page to 2, and it is then removed by pointer, so the new pane ends
// up as page 1, where sync expects it. removeWidget only takes the page out of the stack, hence
// the separate deletion, which waits for the event loop.
void PanelView::set_preview_pane(QWidget* pane) {
    QWidget* old = body_->widget(1);
    body_->insertWidget(1, pane);
    if (old) {
        body_->removeWidget(old);
        old->deleteLater();
    }
}

// Covers the widget and all its present descendants, not ones added later. Calling it again for
// the same widget is harmless: Qt keeps a single entry for a filter on an object.
void PanelView::watch_presses(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

// Without a key system nothing is registered. Both handlers work on the active side read from the
// state when the key is pressed, not on the side of this view, so they capture only the root.
void PanelView::register_actions() {
    ui::KeySystem* keys = root_.keys();
    if (!keys) return;
    keys->set_key_context(this, "Panel");
    keys->set_key_context(list_, "FileList");
    Orvane* root = &root_;
    keys->on_action(this, ui::ActionId::NewTab, [root] {
        const AppSnapshot s = root->state().snapshot_cached();
        // During an inline edit no tab is opened, yet the action still counts as handled.
        if (!side_of(s, s.active_side).inline_edit) root->dispatch(cmd::NewTab{s.active_side});
        return ui::ActionResult::Handled;
    });
    keys->on_action(this, ui::ActionId::CloseTab, [root] {
        close_active_tab(*root);
        return ui::ActionResult::Handled;
    });
}

// Watches left presses in the panel without consuming them: the base class returns false, so the
// pressed widget still gets its event. The type is tested before the cast, which is valid only for
// mouse events.
bool PanelView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && event != last_press_ &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        last_press_ = event;
        // A press on the path bar stays there.
        auto* widget = qobject_cast<QWidget*>(watched);
        // isAncestorOf is false for the widget itself, so the path bar needs its own comparison
        // beside the one for its children.
        if (widget && (widget == path_bar_ || path_bar_->isAncestorOf(widget)))
            return QFrame::eventFilter(watched, event);
        // Any press in the panel makes it the active side first, then the list takes the
        // keys, unless this side's go-to input holds them.
        root_.dispatch(cmd::ActivatePanel{side_});
        if (root_.go_to_side() != side_) list_->setFocus(Qt::MouseFocusReason);
    }
    return QFrame::eventFilter(watched, event);
}

// Brings the view in line with a snapshot: first the frame, the tabs and the visible page, then
// the list page. For a preview tab it stops after the page switch, so the list widgets keep their
// earlier contents until a list tab is active again.
void PanelView::sync(const AppSnapshot& snapshot) {
    const core::app::PanelSnapshot& panel = side_of(snapshot, side_);
    const bool active = snapshot.active_side == side_;

    // The frame: the focus accent on the active side (fainter without the keyboard).
    QWidget* focus = QApplication::focusWidget();
    // isAncestorOf leaves out the panel itself, which is enough here because the panel passes its
    // focus on to the list. The focus widget is null when none in the application has the
    // keyboard.
    const bool focused = focus && isAncestorOf(focus);
    // 0 is the inactive side, 1 the active side without the keyboard, 2 the active side with it.
    const int look = active ? (focused ? 2 : 1) : 0;
    // With the action bar and the terminal hidden, the panels round the window's bottom
    // corners: the left one its bottom-left, the right one its bottom-right.
    const bool round = root_.bottom_edge() == BottomEdge::Panels;
    // Setting a style sheet makes Qt restyle the panel and its children, so it is done only when
    // the look or the rounding differs from the last one applied.
    if (look != look_ || round != round_bottom_corner_) {
        look_ = look;
        round_bottom_corner_ = round;
        theme::Rgba frame = theme::current_theme().color(active ? "list.active.border" : "border");
        // Cuts the opacity to 45 percent, rounding down: a fully opaque 255 becomes 114.
        if (look == 1) frame.a = static_cast<std::uint8_t>(frame.a * 0.45f);
        // The left panel yields "border-bottom-left-radius", the right one
        // "border-bottom-right-radius". Without rounding the string is empty and adds nothing to
        // the rule.
        const QString corner = round ? QStringLiteral("border-bottom-%1-radius: %2px;")
                                           .arg(side_ ? "right" : "left")
                                           .arg(kOuterCornerRadius)
                                     : QString();
        setStyleSheet(
            QStringLiteral("#%1 { background: %2; border: 1px solid %3; %4 }")
                .arg(objectName(), css("list.background"), theme::css_color(frame), corner));
    }

    tabs_->set_tabs(panel.tabs, panel.active_tab);
    body_->setCurrentIndex(panel.is_preview ? 1 : 0);
    if (panel.is_preview) return;

    path_bar_->sync(panel);
    chrome_top_->show_nodes(panel.chrome_top);
    const LoadingIndicator& marker = root_.markers(side_).loading_indicator;
    // Loading alone doesn't show the bar; this side's indicator must also have reached its Shown
    // state.
    progress_->setVisible(panel.listing_loading && marker.state == IndicatorState::Shown);
    // A known fraction is shown in thousandths, so 0.25 sets the bar to 250 of 1000. Without one,
    // the range goes back to 0 to 0, the busy indicator, which also undoes the range left by an
    // earlier container.
    if (panel.container_open_progress) {
        progress_->setRange(0, 1000);
        progress_->setValue(int(*panel.container_open_progress * 1000));
    } else {
        progress_->setRange(0, 0);
    }

    // The header and the list get the same layout object, which keeps the titles above their
    // columns. Widths are kept per side, while the chosen columns come from the snapshot and are
    // matched with those this panel supports.
    ColumnLayout layout;
    layout.columns = ui_model::ListColumnLayout{snapshot.list_columns}.effective_columns(
        panel.supported_columns);
    const core::ColumnWidths& widths = root_.list_columns();
    layout.widths = side_ ? widths.right : widths.left;
    layout.glyph = root_.glyph_icon_display();
    layout.content_width = content_width(layout.columns, layout.widths, layout.glyph);
    hscroll_content_->setMinimumWidth(int(layout.content_width));
    header_->set_header(layout, panel.sort_column, panel.sort_descending);
    list_->set_panel(panel, active, snapshot.show_hidden_files, layout);
    status_->show_panel(panel);
}

// ---- The root view's scrolling

void PanelListsHub::scroll_to_top(bool side) {
    // The bool indexes the views, 0 for left and 1 for right. A side without a view is skipped.
    if (views_[side]) views_[side]->list().scroll_to_distance(0);
}

void PanelListsHub::scroll_to_row(bool side, std::size_t row) {
    if (views_[side]) views_[side]->list().scroll_to_row(row);
}

// The hub is optional. The callback holds its own copies of the QPointers, which become null when
// a view is destroyed, so a later sync passes over that side instead of using a dead pointer.
void install_panel_views(Orvane& root, PanelListsHub* hub) {
    std::array<QPointer<PanelView>, 2> views;
    for (bool side : {false, true}) {
        auto* view = new PanelView(root, side);
        views[side] = view;
        if (hub) hub->set_view(side, view);
        root.set_panel_view(side, view);
    }
    root.on_sync([views](const AppSnapshot& snapshot) {
        for (const QPointer<PanelView>& view : views)
            if (view) view->sync(snapshot);
    });
}

// ---- Operations

void close_tab_by_id(Orvane& root, bool side, std::uint64_t tab_id, bool is_preview) {
    // A preview is closed by its id directly. Other tabs need an index, which is looked up only
    // now, because tabs may have moved since the id was taken: a tab that was third has index 1,
    // not 2, once one before it is closed. An id no longer present closes nothing.
    if (is_preview) return root.dispatch(cmd::ClosePreviewTab{tab_id, side});
    const AppSnapshot s = root.state().snapshot_cached();
    const auto& tabs = side_of(s, side).tabs;
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == tab_id) return root.dispatch(cmd::CloseTab{i, side});
}

void request_close_tab(Orvane& root, bool side, std::uint64_t tab_id, const std::string& title,
                       bool modified, bool is_preview) {
    // An unmodified tab closes at once. A modified one only opens the question here, and the id,
    // not an index, goes to the dialog, so the tab can still be found if the others change
    // meanwhile.
    if (!modified) return close_tab_by_id(root, side, tab_id, is_preview);
    // One question at a time, and none over another dialog: the tab stays.
    MainWindow* window = root.window_host();
    if (root.close_tab_guard() || !window || window->dialogs().has_dialog()) return;
    // Set before the dialog opens, so a second request made while it is up returns at the check
    // above.
    root.set_close_tab_guard(true);
    window->dialogs().open(
        dialogs::close_tab::build_close_tab_alert(root, side, tab_id, title, is_preview));
}

void close_active_tab(Orvane& root) {
    const AppSnapshot s = root.state().snapshot_cached();
    const auto& panel = side_of(s, s.active_side);
    // The last remaining tab is never closed from here, nor is any during an inline edit. The
    // range check protects the indexing below from an active index past the end.
    if (panel.inline_edit || panel.tabs.size() < 2 || panel.active_tab >= panel.tabs.size()) return;
    const core::app::TabRow& tab = panel.tabs[panel.active_tab];
    request_close_tab(root, s.active_side, tab.id, tab.title, tab.modified, tab.is_preview);
}

// Searches only the direct children of the slot. The result is null when the side has no slot or
// the slot holds no panel view, so callers must test it.
PanelView* panel_view(Orvane& root, bool side) {
    QWidget* slot = root.panel_slot(side);
    if (!slot) return nullptr;
    for (QObject* child : slot->children())
        if (auto* view = dynamic_cast<PanelView*>(child)) return view;
    return nullptr;
}

// The click is dropped while an overlay is open, while the active side has an inline edit, or
// while the clicked side is locked. The two sides can differ, so each condition reads its own.
void on_row_click(Orvane& root, bool side, std::size_t row, std::uint8_t mode) {
    const AppSnapshot s = root.state().snapshot_cached();
    if (root.overlay() || side_of(s, s.active_side).inline_edit ||
        side_of(s, side).interaction_locked)
        return;
    root.quick_search().end();
    if (PanelView* view = panel_view(root, s.active_side))
        view->list().setFocus(Qt::MouseFocusReason);
    root.apply_command(cmd::SelectEntry{row, mode, side});
    // Asked for after the command, so the views are refreshed with the new selection.
    root.request_sync();
}

}  // namespace orvane::app::panel
