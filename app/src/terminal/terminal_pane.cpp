/*
 * Builds the terminal widget: a toolbar of session tabs and toggle buttons above a grid that draws
 * the session. The pane owns the terminal and hands it hooks through which it asks for pumping,
 * redrawing, focus and event delivery. Output takes the path wake, pump, terminal, while visible
 * changes go through schedule_refresh, flush_refresh and refresh, both queued on the Qt event loop
 * and merged while one is pending. refresh copies terminal state into the widgets, so buttons and
 * actions change the terminal first and let the widgets follow. The terminal must exist before the
 * grid, and the toolbar and grid before the first refresh.
 */
#include "orvane/app/terminal/terminal_pane.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/locale.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::terminal_pane {

namespace term = orvane::terminal;

namespace {

// Reads the theme in force at the time of the call, so anything built from the result keeps that
// colour until it is built again.
QColor themed(std::string_view key) {
    return theme::current_theme().qcolor(key);
}

// The colour is fixed when the icon is rendered. An icon has to be made anew to show another
// colour.
QIcon tinted(std::string_view path, std::string_view colour, int size) {
    return QIcon(assets::icon_renderer().render(path, themed(colour), QSize(size, size)));
}

// Passes the length along because a string_view need not end in a null byte. The bytes are read as
// UTF-8.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The system clipboard as the terminal's sink.
class QtClipboard final : public term::Clipboard {
  public:
    void store_text(const std::string& text) override {
        QGuiApplication::clipboard()->setText(qtext(text));
    }
    // Returns nullopt when the clipboard is unavailable or holds something other than text, such
    // as only an image, which keeps that case apart from an empty text.
    std::optional<std::string> load_text() override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
};

// One session's tab: its label and close button; a press makes it active.
class SessionTab final : public QWidget {
  public:
    // The index only names the tab by position. Actions use the id, because positions shift when
    // an earlier session closes while the id still points at the same session.
    SessionTab(term::Terminal& terminal, std::size_t index, std::uint64_t id,
               const std::string& label, bool active, QWidget* parent)
        : QWidget(parent), terminal_(terminal), id_(id) {
        setObjectName(QStringLiteral("terminal-tab-%1").arg(index));
        // A QWidget subclass paints its style sheet background only with this attribute set.
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        const QString fg = theme::css_color(
            theme::current_theme().color(active ? "tab.active.foreground" : "tab.foreground"));
        const QString bg = theme::css_color(
            theme::current_theme().color(active ? "tab.active.background" : "tab.background"));
        // The selector is built from the object name, so the name must be set before this. With
        // index 0 the rule starts "#terminal-tab-0" and the background stays off the child
        // widgets.
        setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 4px; } QLabel { color: "
                                     "%3; background: transparent; }")
                          .arg(objectName(), bg, fg));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 2, 2, 2);
        row->setSpacing(4);
        auto* name = new QLabel(this);
        // Session names are shown literally. Without this, QLabel would guess the format and could
        // render a name containing tags as rich text.
        name->setTextFormat(Qt::PlainText);
        name->setText(qtext(label));
        row->addWidget(name);
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("terminal-tab-close-%1").arg(id));
        close->setAutoRaise(true);
        close->setIcon(tinted("close.svg", active ? "tab.active.foreground" : "tab.foreground", 12));
        close->setIconSize(QSize(12, 12));
        close->setToolTip(qtext(i18n::messages::terminal_close()));
        // Captures the id by value and the terminal by reference, so the terminal has to outlive
        // the tab's clicks. Using the tab as context drops the connection when the tab is deleted.
        connect(close, &QToolButton::clicked, this,
                [&terminal = terminal_, id] { terminal.close_session(id); });
        row->addWidget(close);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) terminal_.activate_session(id_);
        // Accepting every button keeps a press from travelling on to the parent widgets, even when
        // it activates nothing.
        event->accept();
    }

  private:
    term::Terminal& terminal_;
    std::uint64_t id_;
};

// A nullopt tooltip sets none, which lets retranslate supply the text later in the current
// language. The icon takes the plain foreground colour whether or not the button is checked.
QToolButton* toolbar_button(QWidget* parent, const char* id, std::string_view icon,
                            std::optional<std::string> tooltip, bool checkable) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(id));
    button->setAutoRaise(true);
    button->setCheckable(checkable);
    button->setIcon(tinted(icon, "foreground", 14));
    button->setIconSize(QSize(14, 14));
    if (tooltip) button->setToolTip(qtext(*tooltip));
    return button;
}

}  // namespace

// ---- Pane

TerminalPane::TerminalPane(ui::KeySystem* keys, PaneOptions options, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("integrated-terminal"));
    setAttribute(Qt::WA_StyledBackground);

    term::SessionDeps deps;
    // Callers may supply their own clipboard and process services. The system ones are only the
    // fallback.
    deps.clipboard = options.clipboard ? options.clipboard : std::make_shared<QtClipboard>();
    deps.processes = options.processes ? options.processes : platform::system_process_services();
    term::TerminalHooks hooks;
    // The hooks capture this, so the terminal must not outlive the pane. The destructor resets it
    // explicitly for that reason.
    hooks.wake = [this] { wake(); };
    hooks.redraw = [this] { schedule_refresh(); };
    hooks.emit_event = [this](term::TerminalEvent event) {
        // Iterates over a copy, so a listener may call subscribe while an event is being delivered
        // without invalidating the loop. A listener added that way first hears the next event.
        const auto listeners = listeners_;
        for (const auto& listener : listeners)
            listener(event);
    };
    hooks.focus = [this] {
        // The terminal is created before the grid, which needs a reference to it, hence the check
        // for a focus request that comes early.
        if (grid_) grid_->setFocus(Qt::OtherFocusReason);
    };
    terminal_ = std::make_unique<term::Terminal>(std::move(options.spawn_cwd), options.settings,
                                                 std::move(deps), std::move(hooks),
                                                 std::move(options.spawner));

    const theme::Theme& theme = theme::current_theme();
    setStyleSheet(QStringLiteral("#integrated-terminal { background: %1; }"
                                 "#terminal-toolbar { background: %1; border-top: 1px solid %2; }"
                                 "#terminal-toolbar QToolButton:checked { background: %3; "
                                 "border-radius: 4px; }")
                      .arg(theme::css_color(theme.color("background")),
                           theme::css_color(theme.color("border")),
                           theme::css_color(theme.color("accent.background"))));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("terminal-toolbar"));
    toolbar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(4);
    tabs_ = new QWidget(toolbar);
    tabs_->setObjectName(QStringLiteral("terminal-tabs-inner"));
    tabs_layout_ = new QHBoxLayout(tabs_);
    tabs_layout_->setContentsMargins(0, 0, 0, 0);
    tabs_layout_->setSpacing(4);
    // The stretch pushes the tabs to the left. rebuild_tabs counts on it being the one permanent
    // item in this layout.
    tabs_layout_->addStretch(1);
    row->addWidget(tabs_, 1);

    pass_hotkeys_ = toolbar_button(toolbar, "terminal-pass-hotkeys", "buttons/keyboard.svg",
                                   std::nullopt, true);
    sync_up_ = toolbar_button(toolbar, "terminal-sync-up", "buttons/move-up.svg", std::nullopt,
                              true);
    sync_down_ = toolbar_button(toolbar, "terminal-sync-down", "buttons/move-down.svg",
                                std::nullopt, true);
    new_session_ =
        toolbar_button(toolbar, "terminal-new-session", "plus.svg", std::nullopt, false);
    // Needs the sync and new-session buttons to exist, since it sets their tooltips. On this first
    // call no language has been shown yet, so it leaves the tabs alone.
    retranslate();
    for (QToolButton* button : {pass_hotkeys_, sync_up_, sync_down_, new_session_})
        row->addWidget(button);
    // Makes a click handler for one settings flag, chosen by member pointer. It flips the stored
    // setting rather than reading the button's checked state, so the terminal's settings stay the
    // single source and refresh brings the button into line.
    const auto toggle = [this](bool term::TerminalSettings::*flag) {
        return [this, flag] {
            term::TerminalSettings settings = terminal_->settings();
            settings.*flag = !(settings.*flag);
            terminal_->set_settings(settings);
            schedule_refresh();
        };
    };
    connect(pass_hotkeys_, &QToolButton::clicked, this,
            toggle(&term::TerminalSettings::pass_hotkeys));
    connect(sync_up_, &QToolButton::clicked, this,
            toggle(&term::TerminalSettings::panel_follows_terminal));
    connect(sync_down_, &QToolButton::clicked, this,
            toggle(&term::TerminalSettings::terminal_follows_panel));
    connect(new_session_, &QToolButton::clicked, this, [this] { terminal_->new_session(); });
    column->addWidget(toolbar);

    // A margin in the grid's own colour keeps text off the pane's edges.
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("terminal-grid-frame"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("#terminal-grid-frame { background: #1a1a1a; }"));
    auto* inside = new QVBoxLayout(frame);
    inside->setContentsMargins(6, 4, 6, 4);
    grid_ = new TerminalGrid(*terminal_, frame);
    inside->addWidget(grid_);
    column->addWidget(frame, 1);
    // Focus given to the pane goes to the grid, so callers can focus the pane without knowing
    // about its inner widgets.
    setFocusProxy(grid_);

    if (keys) register_actions(keys);
    // Called directly rather than queued, so the tabs and toggle states are filled in before the
    // constructor returns. It touches every button and the grid, so it has to stay after they are
    // made.
    refresh();
}

// Listeners go first, so events emitted while the terminal shuts down reach nobody.
TerminalPane::~TerminalPane() {
    // The readers stop before this object goes, so no wake reaches a dead pane.
    listeners_.clear();
    terminal_.reset();
}

// The handlers sit on the grid, so grid_ must be set before this runs. The key context "Terminal"
// on the pane is the one named by the bindings in terminal_key_bindings, and the two strings must
// match.
void TerminalPane::register_actions(ui::KeySystem* keys) {
    using ui::ActionId;
    using ui::ActionResult;
    keys->set_key_context(this, "Terminal");
    keys->set_key_context(grid_, "TerminalSession");
    // Plain Ctrl-letters belong to the shell.
    keys->set_key_claims(grid_, ui::kClaimCtrlLetters);
    // Wraps a plain handler so that it reports the action as handled. This holds even when the
    // handler finds nothing to do, as when closing with no active session.
    const auto listen = [keys, this](ActionId action, std::function<void()> handler) {
        keys->on_action(grid_, action, [handler = std::move(handler)] {
            handler();
            return ActionResult::Handled;
        });
    };
    listen(ActionId::NewTerminalSession, [this] { terminal_->new_session(); });
    listen(ActionId::CloseTerminalSession, [this] {
        if (auto id = terminal_->active_id()) terminal_->close_session(*id);
    });
    listen(ActionId::TerminalSyncUp, [this] {
        term::TerminalSettings settings = terminal_->settings();
        settings.panel_follows_terminal = !settings.panel_follows_terminal;
        terminal_->set_settings(settings);
        schedule_refresh();
    });
    listen(ActionId::TerminalSyncDown, [this] {
        term::TerminalSettings settings = terminal_->settings();
        settings.terminal_follows_panel = !settings.terminal_follows_panel;
        terminal_->set_settings(settings);
        schedule_refresh();
    });
    listen(ActionId::InsertTab, [this] { terminal_->insert_tab(); });
    listen(ActionId::InsertBacktab, [this] { terminal_->insert_backtab(); });
    listen(ActionId::CopySelection, [this] { terminal_->copy_selection(); });
}

// Listeners are called in the order they subscribed and stay until the pane is destroyed.
void TerminalPane::subscribe(std::function<void(term::TerminalEvent)> listener) {
    listeners_.push_back(std::move(listener));
}

// exchange returns the previous value, so of several threads arriving together just one sees false
// and queues the pump. The queued call runs on the pane's own thread.
void TerminalPane::wake() {
    // Reader threads: one queued pump however many chunks arrive meanwhile.
    if (pump_queued_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this, [this] { pump(); }, Qt::QueuedConnection);
}

void TerminalPane::pump() {
    // Cleared before pumping, not after. A chunk arriving during the pump then queues another one,
    // whereas clearing afterwards could wipe out that request and leave the output waiting.
    pump_queued_.store(false);
    terminal_->pump();
}

// Merges requests: ten calls before the event loop turns lead to one refresh. It also keeps
// refresh from running inside the terminal call that asked for it.
void TerminalPane::schedule_refresh() {
    if (refresh_queued_) return;
    refresh_queued_ = true;
    QPointer<TerminalPane> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->flush_refresh();
        },
        Qt::QueuedConnection);
}

void TerminalPane::flush_refresh() {
    // If the pending refresh has already been flushed, the queued call finds the flag clear and
    // does nothing.
    if (!refresh_queued_) return;
    // Cleared before refreshing, so a request made during the refresh is queued instead of lost.
    refresh_queued_ = false;
    refresh();
}

void TerminalPane::refresh() {
    std::vector<std::pair<std::uint64_t, std::string>> tabs;
    for (const auto& session : terminal_->sessions())
        tabs.emplace_back(session->id(), session->name());
    // Tabs are rebuilt only when an id, a name, the order or the active session differs from what
    // is shown. Plain output therefore costs a grid repaint and leaves the tab widgets in place.
    if (tabs != shown_tabs_ || terminal_->active_id() != shown_active_) {
        shown_tabs_ = std::move(tabs);
        shown_active_ = terminal_->active_id();
        rebuild_tabs();
    }
    const term::TerminalSettings& settings = terminal_->settings();
    // setChecked does not emit clicked, so bringing the buttons into line cannot set off the
    // toggle handlers again.
    pass_hotkeys_->setChecked(settings.pass_hotkeys);
    sync_up_->setChecked(settings.panel_follows_terminal);
    sync_down_->setChecked(settings.terminal_follows_panel);
    grid_->update();
}

void TerminalPane::retranslate() {
    const std::string_view language = i18n::locale_tag();
    // Repeated calls in the same language cost nothing and keep the existing tabs.
    if (language == shown_language_) return;
    // An empty shown language means the constructor is calling and no tabs have been made yet.
    const bool tabs_shown = !shown_language_.empty();
    shown_language_ = language;
    sync_up_->setToolTip(qtext(i18n::messages::terminal_sync_up()));
    sync_down_->setToolTip(qtext(i18n::messages::terminal_sync_down()));
    new_session_->setToolTip(qtext(i18n::messages::terminal_new()));
    // The tabs' close buttons take theirs when the tabs are made.
    if (tabs_shown) rebuild_tabs();
}

void TerminalPane::rebuild_tabs() {
    // The stretch stays last.
    while (tabs_layout_->count() > 1) {
        QLayoutItem* item = tabs_layout_->takeAt(0);
        if (QWidget* tab = item->widget()) {
            // Gone at once for anyone looking it up by name; deleted once its click is over.
            tab->hide();
            tab->setObjectName(QString());
            for (QObject* child : tab->children())
                child->setObjectName(QString());
            // The rebuild may have been started by a click on this very tab or its close button,
            // so deleting it at once could destroy an object whose handler is still running.
            tab->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting it frees the item alone, not the
        // widget it held.
        delete item;
    }
    for (std::size_t i = 0; i < shown_tabs_.size(); ++i) {
        const auto& [id, label] = shown_tabs_[i];
        auto* tab = new SessionTab(*terminal_, i, id, label, shown_active_ == id, tabs_);
        // Inserting at i puts each tab before the stretch: with two sessions the tabs take places
        // 0 and 1 and the stretch moves to 2.
        tabs_layout_->insertWidget(static_cast<int>(i), tab);
        tab->show();
    }
}

}  // namespace orvane::app::terminal_pane
