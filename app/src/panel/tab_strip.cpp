/*
 * Builds and refreshes the row of tabs above one panel side. set_tabs() compares the new rows with
 * the ones shown and, on a difference, rebuild() replaces all Tab widgets instead of patching
 * them. Each Tab works from its own copy of its row and sends user input outwards: a press goes
 * through the tab-op queue, the close box through request_close_tab(), and the "+" button
 * dispatches a NewTab command. The visible result comes back through the next set_tabs() call.
 */
#include "tab_strip.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/keys/labels.hpp"
#include "orvane/app/panel/panel_view.hpp"
#include "orvane/app/panel/row_layout.hpp"
#include "orvane/app/tab_host.hpp"
#include "orvane/app/panel/context_menu.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/ui/key_system.hpp"
#include "orvane/ui/keystroke.hpp"

namespace orvane::app::panel {

namespace cmd = core::app::cmd;

namespace {

QColor themed(std::string_view key) {
    return theme::current_theme().qcolor(key);
}

// The colour is fixed into the icon when it is rendered, so a different colour needs a new icon.
QIcon tinted(std::string_view path, std::string_view colour, int size) {
    return QIcon(assets::icon_renderer().render(path, themed(colour), QSize(size, size)));
}

}  // namespace

// One tab: title and close box; a press selects it through the tab-op queue.
class TabStrip::Tab final : public QWidget {
  public:
    Tab(Orvane& root, bool side, std::size_t index, const core::app::TabRow& row, bool active,
        QWidget* parent)
        : QWidget(parent), root_(root), side_(side), row_(row), active_(active) {
        // The side prints as 0 or 1, so the third tab of side false is named "tab-0-2". The number
        // is the position, not the tab's id, and changes when tabs move.
        const QString suffix = QStringLiteral("%1-%2").arg(int(side)).arg(index);
        setObjectName(QStringLiteral("tab-") + suffix);
        setFixedHeight(kStripHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto* content = new QHBoxLayout(this);
        content->setContentsMargins(12, 0, 4, 0);
        content->setSpacing(4);
        if (row.icon) {
            // An icon of the asset set; anything else (an inline drawing) is not shown yet.
            const QPixmap icon = assets::icon_renderer().render(
                *row.icon, themed(active ? "tab.active.foreground" : "tab.foreground"),
                QSize(14, 14));
            // A null pixmap means nothing could be rendered; the tab then starts directly with its
            // title.
            if (!icon.isNull()) {
                auto* label = new QLabel(this);
                label->setPixmap(icon);
                content->addWidget(label);
            }
        }
        auto* title = new QLabel(this);
        // Without this QLabel guesses the format, and a title such as "<b>x</b>" would be shown as
        // bold text instead of its characters.
        title->setTextFormat(Qt::PlainText);
        title->setText(QString::fromStdString(row.title));
        QFont f = title->font();
        f.setPixelSize(14);
        title->setFont(f);
        title->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                 .arg(theme::css_color(theme::current_theme().color(
                                     active ? "tab.active.foreground" : "tab.foreground"))));
        content->addWidget(title);

        // The 16 by 16 box is added even when the tab cannot be closed, so the space after the
        // title stays the same. The button sits inside it without a layout, and hiding the button
        // therefore does not change the tab's width.
        auto* box = new QWidget(this);
        box->setFixedSize(16, 16);
        content->addWidget(box);
        if (row.closable) {
            QWidget* holder = box;
            if (row.modified) holder->setObjectName(QStringLiteral("tab-mod-") + suffix);
            close_ = new QToolButton(holder);
            close_->setObjectName(QStringLiteral("tab-close-") + suffix);
            close_->setAutoRaise(true);
            close_->setFixedSize(16, 16);
            close_->setIconSize(QSize(12, 12));
            close_->setCursor(Qt::PointingHandCursor);
            // Ctrl+W closes a tab; Tab never stops here.
            close_->setFocusPolicy(Qt::NoFocus);
            close_->setAttribute(Qt::WA_Hover);
            // The filter lets the tab see the pointer enter and leave the button itself, which its
            // own enter and leave events do not tell apart.
            close_->installEventFilter(this);
            set_close_icon(false);
            // An unmodified inactive tab shows its close box only under the pointer. A modified
            // one keeps the button visible because it also carries the marker.
            if (!row.modified && !active) close_->setVisible(false);
            QObject::connect(close_, &QToolButton::clicked, this, [this] {
                request_close_tab(root_, side_, row_.id, row_.title, row_.modified, row_.is_preview);
            });
        }
        // Tooltips also guess at rich text, so markup in a title is escaped to appear as typed.
        setToolTip(QString::fromStdString(row.title).toHtmlEscaped());
    }

    QToolButton* close_button() const { return close_; }

  protected:
    // The active background takes precedence over the hover one. The 2 pixel underline is drawn
    // last and so covers the foot of the right-hand border.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (active_)
            p.fillRect(rect(), themed("tab.active.background"));
        else if (underMouse())
            p.fillRect(rect(), themed("list.hover.background"));
        p.fillRect(QRect(width() - 1, 0, 1, height()), themed("border"));
        if (active_) p.fillRect(QRect(0, height() - 2, width(), 2), themed("list.active.border"));
    }
    void enterEvent(QEnterEvent* event) override {
        if (close_ && !row_.modified) close_->setVisible(true);
        update();
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        // Mirrors the rule in the constructor: the active tab and a modified tab keep their button
        // after the pointer has gone.
        if (close_ && !row_.modified && !active_) close_->setVisible(false);
        update();
        QWidget::leaveEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            event->accept();
            context_menu::open_tab_context_menu(root_, side_, !row_.is_preview,
                                                event->globalPosition().toPoint());
            return;
        }
        if (event->button() != Qt::LeftButton) return;
        // The activation is queued and the queue drained at once, so the switch happens within
        // this press. That can lead to a rebuild of the strip while this handler is still running,
        // which is why rebuild() uses deleteLater().
        root_.tab_ops()->push(tab_host::Activate{row_.id, side_});
        tab_host::drain_tab_ops(root_);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A modified tab's marker turns into the close icon under the pointer.
        if (watched == close_ && row_.modified) {
            if (event->type() == QEvent::Enter) set_close_icon(true);
            if (event->type() == QEvent::Leave) set_close_icon(false);
        }
        // The base class does not consume the event, so the button still gets it and clicks keep
        // working.
        return QWidget::eventFilter(watched, event);
    }

  private:
    // Needs a non-null close_; its callers run only once the button exists. For an unmodified tab
    // the hovered flag makes no difference, as the close icon is used either way.
    void set_close_icon(bool hovered) {
        const bool marker = row_.modified && !hovered;
        close_->setIcon(tinted(marker ? "modified-marker.svg" : "close.svg",
                               active_ ? "tab.active.foreground" : "tab.foreground", 12));
    }

    Orvane& root_;
    bool side_;
    // A copy, because the strip replaces its own list before the old tabs are deleted.
    core::app::TabRow row_;
    bool active_;
    // Stays null for a tab that cannot be closed, so the hover handlers test it first.
    QToolButton* close_ = nullptr;
};

TabStrip::TabStrip(Orvane& root, bool side, QWidget* parent)
    : QWidget(parent), root_(root), side_(side) {
    setObjectName(QStringLiteral("tab-strip-%1").arg(int(side)));
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The extra pixel holds the bottom border; the layout's bottom margin of 1 keeps the children
    // off it.
    setFixedHeight(kStripHeight + 1);
    setStyleSheet(QStringLiteral("#tab-strip-%1 { background: %2; border-bottom: 1px solid %3; }")
                      .arg(int(side))
                      .arg(theme::css_color(theme::current_theme().color("tab_bar.background")),
                           theme::css_color(theme::current_theme().color("border"))));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("tabs-inner-%1").arg(int(side)));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The inner widget keeps its own width, set by the SetFixedSize constraint of its layout, and
    // can so grow wider than the viewport and be scrolled.
    scroll_->setWidgetResizable(false);
    scroll_->setFixedHeight(kStripHeight);
    scroll_->setStyleSheet(QStringLiteral("background: transparent;"));
    // A press on a tab leaves the keys with the list.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // Created without a parent because setWidget() below hands ownership to the scroll area.
    inner_ = new QWidget;
    row_ = new QHBoxLayout(inner_);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    row_->setSizeConstraint(QLayout::SetFixedSize);
    scroll_->setWidget(inner_);
    // The stretch gives the tabs the spare width and keeps the "+" area at the right end.
    row->addWidget(scroll_, 1);

    auto* new_area = new QWidget(this);
    new_area->setObjectName(QStringLiteral("new-tab-area-%1").arg(int(side)));
    new_area->setAttribute(Qt::WA_StyledBackground);
    new_area->setStyleSheet(QStringLiteral("#new-tab-area-%1 { border-left: 1px solid %2; }")
                                .arg(int(side))
                                .arg(theme::css_color(theme::current_theme().color("border"))));
    new_area->setFixedHeight(kStripHeight);
    auto* new_row = new QHBoxLayout(new_area);
    new_row->setContentsMargins(4, 0, 4, 0);
    new_tab_ = new QToolButton(new_area);
    new_tab_->setObjectName(QStringLiteral("new-tab-%1").arg(int(side)));
    new_tab_->setAutoRaise(true);
    // Ctrl+T opens a tab; Tab never stops here.
    new_tab_->setFocusPolicy(Qt::NoFocus);
    new_tab_->setIcon(tinted("plus.svg", "muted.foreground", 14));
    // The action's label and, when it has one, its key in the "Panel" context.
    QString tip = QString::fromStdString(keys::action_label("Panel", "NewTab"));
    if (ui::KeySystem* keys = root_.keys())
        if (auto key = keys->bindings().keystroke_for_action("Panel", ui::ActionId::NewTab))
            tip += QStringLiteral(" (%1)").arg(
                QString::fromStdString(ui::keystroke_display_text(*key)));
    new_tab_->setToolTip(tip.toHtmlEscaped());
    QObject::connect(new_tab_, &QToolButton::clicked, this,
                     [this] { root_.dispatch(cmd::NewTab{side_}); });
    new_row->addWidget(new_tab_);
    row->addWidget(new_area);
}

void TabStrip::set_tabs(const std::vector<core::app::TabRow>& tabs, std::size_t active) {
    // built_ lets the first call through even with no tabs and active 0, which would equal the
    // initial members.
    if (built_ && tabs == tabs_ && active == active_) return;
    tabs_ = tabs;
    active_ = active;
    built_ = true;
    rebuild();
}

void TabStrip::rebuild() {
    // takeAt() hands over the layout item but not its widget, so both are disposed of here. The
    // trailing spacer has no widget.
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    Tab* active_tab = nullptr;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        auto* tab = new Tab(root_, side_, i, tabs_[i], i == active_, inner_);
        row_->addWidget(tab);
        // A callback set after the tabs were made hears of none of them until the next rebuild.
        if (on_widget) on_widget(tab);
        if (i == active_) active_tab = tab;
    }
    row_->addSpacing(12);
    // The new size has to be in place before ensureWidgetVisible() below works out how far to
    // scroll.
    inner_->adjustSize();
    // The active tab comes into view once per id, so the strip stays where the user put it.
    if (active_tab && active_ < tabs_.size() && shown_id_ != tabs_[active_].id) {
        shown_id_ = tabs_[active_].id;
        scroll_->ensureWidgetVisible(active_tab, 0, 0);
    }
}

}  // namespace orvane::app::panel
