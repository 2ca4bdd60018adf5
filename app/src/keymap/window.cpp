/*
 * Runs the keymap table and the dialog that edits one row's chords. State lives in KeymapWindow:
 * rows_ is the table, key_filter_ the chord to filter by, and capture_ the edit in progress, if
 * any. Key events and clicks change that state and then call render, which redraws whatever
 * differs. Keystrokes go to the capture while one is open, otherwise to the key filter when it has
 * focus. Confirming saves the difference from the built-in keymap first, and only after a
 * successful save updates rows_ and installs the bindings.
 */
#include "orvane/app/keymap/window.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "orvane/app/keymap/action_cell.hpp"
#include "orvane/app/keymap/capture.hpp"
#include "orvane/app/keymap/filters.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/app/keys/labels.hpp"
#include "orvane/app/kit/controls.hpp"
#include "orvane/app/kit/key_cap.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/app/window.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/ui/key_event.hpp"
#include "orvane/ui/key_system.hpp"

namespace orvane::app::keymap {

namespace messages = i18n::messages;

namespace {

constexpr int kKeysWidth = 140;
constexpr int kContextWidth = 140;
const QString kCaptureDialogId = QStringLiteral("keymap-capture-dialog");

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString id(const char* prefix, std::size_t index) {
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(index);
}

// The chord a key event stands for; empty for a modifier key alone and for keys the
// notation has no name for.
std::string chord_of(const QKeyEvent& event) {
    if (ui::is_modifier_key(event.key())) return {};
    const auto keystroke = ui::keystroke_from_event(event);
    if (!keystroke) return {};
    return chord_text(keystroke->modifiers(), keystroke->key());
}

// Only the bare keys count. With a modifier the text differs, as in "ctrl-enter", so such a chord
// can still be recorded.
bool is_dialog_request(const std::string& chord) {
    return chord == "enter" || chord == "escape";
}

}  // namespace

// ---- A row of the table

class KeymapWindow::Row final : public QWidget {
  public:
    // index is the row's position in the owner's rows_ and is also part of the object names. The
    // row keeps a reference to the owner and must not outlive it; as a descendant widget of the
    // owner it is destroyed with it.
    Row(KeymapWindow& owner, std::size_t index, const core::KeymapBinding& binding, QWidget* parent)
        : QWidget(parent), owner_(owner), index_(index) {
        setObjectName(id("keymap-row", index));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(8, 6, 8, 6);
        line->setSpacing(8);
        action_ = new ActionCell(binding.context, binding.action, this);
        action_->setObjectName(id("keymap-action", index));
        keys_ = new QWidget(this);
        keys_->setObjectName(id("keymap-keys", index));
        keys_->setFixedWidth(kKeysWidth);
        // Lets a click on a key cap reach the row, which opens the capture.
        keys_->setAttribute(Qt::WA_TransparentForMouseEvents);
        keys_column_ = new QVBoxLayout(keys_);
        keys_column_->setContentsMargins(0, 0, 0, 0);
        keys_column_->setSpacing(3);
        auto* context = new QLabel(qs(binding.context), this);
        context->setObjectName(id("keymap-context", index));
        context->setTextFormat(Qt::PlainText);
        context->setFixedWidth(kContextWidth);
        context->setFont(theme::rem_font(0.875));
        line->addWidget(action_, 1);
        line->addWidget(keys_, 0, Qt::AlignVCenter);
        line->addWidget(context, 0, Qt::AlignVCenter);
    }

    ActionCell* action() const { return action_; }

    // One cap per chord, wrapped into lines of the cell's width; "—" for none.
    void show_chords(const std::vector<std::string>& chords) {
        // A line of caps is a nested layout that does not own its widgets, so the caps are deleted
        // one by one. For such a line item->widget() is null and deleting item deletes the layout
        // itself; for the dash it is the label that has to go.
        while (QLayoutItem* item = keys_column_->takeAt(0)) {
            if (QLayout* nested = item->layout()) {
                while (QLayoutItem* inner = nested->takeAt(0)) {
                    delete inner->widget();
                    delete inner;
                }
            }
            delete item->widget();
            delete item;
        }
        if (chords.empty()) {
            auto* none = new QLabel(QStringLiteral("\u2014"), keys_);
            none->setObjectName(id("keymap-keys-none", index_));
            keys_column_->addWidget(none);
            return;
        }
        QHBoxLayout* line = nullptr;
        int used = 0;
        for (const std::string& chord : chords) {
            auto* cap = new kit::KeyCap(keys_);
            cap->set_keystroke_text(chord);
            const int width = cap->sizeHint().width();
            // Starts a new line when the next cap would not fit. With caps 60 wide and a cell of
            // 140, the second gives 64 + 4 + 60 = 128 and stays, while the third gives 128 + 4 +
            // 60 = 192 and wraps. The first cap opens a line whatever its width.
            if (!line || used + 4 + width > kKeysWidth) {
                line = new QHBoxLayout;
                line->setSpacing(4);
                line->setContentsMargins(0, 0, 0, 0);
                keys_column_->addLayout(line);
                used = 0;
            }
            line->addWidget(cap);
            used += width + 4;
        }
        // The stretch pushes the caps to the left. It is added once all lines are full, since caps
        // added after it would end up on its right.
        for (int i = 0; i < keys_column_->count(); ++i)
            if (auto* nested = qobject_cast<QHBoxLayout*>(keys_column_->itemAt(i)->layout()))
                nested->addStretch(1);
    }

  protected:
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void paintEvent(QPaintEvent*) override {
        // Hover is read at paint time; the enter and leave handlers only ask for a repaint.
        if (!underMouse()) return;
        QPainter painter(this);
        painter.fillRect(rect(), theme::current_theme().qcolor("list.hover.background"));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing the button outside the row cancels the click.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        owner_.begin_capture(index_);
    }

  private:
    KeymapWindow& owner_;
    std::size_t index_;
    ActionCell* action_;
    QWidget* keys_;
    QVBoxLayout* keys_column_;
};

// ---- The window

std::vector<core::KeymapBinding> KeymapWindow::load_rows() {
    return keys::effective_keymap(core::load_keymap());
}

// build comes before render, which uses the widgets, and rows_ has to be loaded in between. keys_
// may be null; the table then still works, but no keystrokes are recorded.
KeymapWindow::KeymapWindow(Orvane& root, MainWindow& window)
    : root_(&root), window_(&window), keys_(root.keys()) {
    setObjectName(QStringLiteral("keymap-window-content"));
    build();
    rows_ = load_rows();
    if (keys_) key_filter_modifiers_ = keys_->current_modifiers();

    if (keys_) {
        // The callbacks are kept by the key system, so they hold a guarded pointer and do nothing
        // once this widget is gone.
        QPointer<KeymapWindow> self(this);
        // claims must agree with on_keystroke: it answers true for the chords that on_keystroke
        // would use, and false for bare Enter and Escape during a capture, which belong to the
        // dialog.
        keys_->observe_keystrokes(&window, ui::KeySystem::KeystrokeObserver{
                                               .on_key_press =
                                                   [self](const QKeyEvent& event) {
                                                       return self && self->on_keystroke(event);
                                                   },
                                               .claims =
                                                   [self](const QKeyEvent& event) {
                                                       if (!self) return false;
                                                       const std::string chord = chord_of(event);
                                                       if (chord.empty()) return false;
                                                       if (self->capture_)
                                                           return !is_dialog_request(chord);
                                                       return self->key_filter_has_focus();
                                                   }});
        keys_->on_modifiers_changed(&window, [self](const ui::Modifiers& held) {
            if (self) self->set_held_modifiers(held);
        });
        // set_held_modifiers ignores changes while the field has no focus, so a modifier released
        // after the focus has moved on would otherwise stay displayed in the field.
        keys_->on_focus_lost(key_filter_field_, [self] {
            if (!self || self->key_filter_modifiers_.none()) return;
            self->key_filter_modifiers_ = {};
            self->render();
        });
    }
    render();
}

// Replaces the window's observers with empty ones, so that the key system stops calling into this
// widget.
KeymapWindow::~KeymapWindow() {
    if (keys_ && window_) {
        keys_->observe_keystrokes(window_, {});
        keys_->on_modifiers_changed(window_, {});
    }
}

// Creates the widgets once; later changes only update them. The rows come from the built-in
// keymap, and their chords stay unset until the first render.
void KeymapWindow::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    action_filter_ = new kit::LineInput(this);
    action_filter_->setObjectName(QStringLiteral("keymap-action-filter"));
    action_filter_->setPlaceholderText(QStringLiteral("Action Filter"));
    connect(action_filter_, &QLineEdit::textChanged, this, [this] { render(); });
    key_filter_field_ = new KeyFilterField(this);
    connect(key_filter_field_->clear_button(), &QToolButton::clicked, this,
            [this] { clear_key_filter(); });
    reset_all_ = new QPushButton(this);
    reset_all_->setObjectName(QStringLiteral("keymap-reset-all"));
    reset_all_->setFocusPolicy(Qt::NoFocus);
    connect(reset_all_, &QPushButton::clicked, this, [this] { reset_all(); });
    header->addWidget(action_filter_, 1);
    header->addWidget(key_filter_field_);
    header->addWidget(reset_all_);
    column->addLayout(header);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("keymap-scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget below hands it to the scroll area.
    auto* table = new QWidget;
    table->setObjectName(QStringLiteral("keymap"));
    auto* table_column = new QVBoxLayout(table);
    table_column->setContentsMargins(0, 0, 0, 0);
    table_column->setSpacing(0);

    auto* head = new QWidget(table);
    head->setObjectName(QStringLiteral("keymap-head"));
    auto* head_column = new QVBoxLayout(head);
    head_column->setContentsMargins(0, 0, 0, 0);
    auto* head_row = new QWidget(head);
    head_row->setObjectName(QStringLiteral("keymap-head-row"));
    auto* head_line = new QHBoxLayout(head_row);
    head_line->setContentsMargins(8, 4, 8, 4);
    head_line->setSpacing(8);
    const QString muted =
        QStringLiteral("color: %1;")
            .arg(theme::css_color(theme::current_theme().color("muted.foreground")));
    // A width of 0 marks the column that takes the remaining space. retranslate addresses headers_
    // by position, so the order here must stay action, keys, context.
    for (const auto& [name, width] :
         {std::pair{"keymap-h-action", 0}, std::pair{"keymap-h-keys", kKeysWidth},
          std::pair{"keymap-h-context", kContextWidth}}) {
        auto* cell = new QLabel(head_row);
        cell->setObjectName(QLatin1String(name));
        cell->setStyleSheet(muted);
        cell->setFont(theme::rem_font(0.75));
        if (width > 0) cell->setFixedWidth(width);
        head_line->addWidget(cell, width > 0 ? 0 : 1);
        headers_.push_back(cell);
    }
    head_column->addWidget(head_row);
    table_column->addWidget(head);

    auto* body = new QWidget(table);
    body->setObjectName(QStringLiteral("keymap-body"));
    auto* body_column = new QVBoxLayout(body);
    body_column->setContentsMargins(0, 0, 0, 0);
    body_column->setSpacing(0);
    const auto builtin = keys::builtin_keymap();
    // Row i displays rows_[i], so the effective keymap has to list its rows in the same order as
    // the built-in one.
    for (std::size_t i = 0; i < builtin.size(); ++i) {
        auto* row = new Row(*this, i, builtin[i], body);
        body_column->addWidget(row);
        row_widgets_.push_back(row);
    }
    // The marker equals no real chord list. An empty list would compare equal for a row without
    // chords, and that row would never get its dash.
    shown_chords_.assign(builtin.size(), {std::string("\n")});  // nothing shown yet
    body_column->addStretch(1);
    table_column->addWidget(body, 1);
    scroll_->setWidget(table);
    column->addWidget(scroll_, 1);
    retranslate();
}

// Needs the headers, the button and the rows to exist, so build calls it last.
void KeymapWindow::retranslate() {
    reset_all_->setText(qs(messages::keymap_reset_defaults()));
    headers_[0]->setText(qs(messages::keymap_column_action()));
    headers_[1]->setText(qs(messages::keymap_column_keys()));
    headers_[2]->setText(qs(messages::keymap_column_context()));
    for (Row* row : row_widgets_)
        row->action()->retranslate();
}

void KeymapWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The window around it was titled when it opened.
        if (QWidget* top = window(); top != this)
            top->setWindowTitle(qs(messages::keymap_window_title()));
        retranslate();
        // The action filter searches translated labels and descriptions, so a new language can
        // change which rows match. An open capture also gets its title and conflict messages this
        // way.
        render();
    }
}

// Rebuilds a row's caps only if its chords differ from those last drawn. render runs for every
// letter typed into the action filter, and without this check each letter would recreate all the
// caps.
void KeymapWindow::show_row_keys(std::size_t index) {
    if (shown_chords_[index] == rows_[index].chords) return;
    shown_chords_[index] = rows_[index].chords;
    row_widgets_[index]->show_chords(rows_[index].chords);
}

// Brings all widgets in line with the state and is meant to be called after any change to it. Rows
// are hidden rather than removed, so their indices stay valid under a filter.
void KeymapWindow::render() {
    const std::string query = action_filter_->text().toStdString();
    for (std::size_t i = 0; i < row_widgets_.size() && i < rows_.size(); ++i) {
        show_row_keys(i);
        row_widgets_[i]->setVisible(action_filter_matches(rows_[i], query, key_filter_));
    }
    key_filter_field_->show_filter(key_filter_, key_filter_modifiers_);
    // Conflicts are worked out anew from the chords being edited, so the warnings and the confirm
    // button follow each change at once.
    if (capture_ && capture_view_) {
        const core::KeymapBinding& row = rows_[capture_->row];
        const auto conflicts = this->conflicts();
        capture_view_->show_capture(CaptureView::Shown{
            .title = qs(keys::action_label(row.context, row.action)),
            .chords = capture_->chords,
            .modifiers = capture_->modifiers,
            .conflicts = conflict_text(conflicts, row),
        });
    }
}

// ---- Keystrokes

bool KeymapWindow::key_filter_has_focus() const {
    return key_filter_field_->hasFocus();
}

// Returns true when the keystroke was used up here and false when it should go on. An open capture
// comes before the key filter, so the filter cannot change behind the dialog.
bool KeymapWindow::on_keystroke(const QKeyEvent& event) {
    // A modifier key alone reaches the modifier listener with what it leaves held.
    if (ui::is_modifier_key(event.key())) return false;
    const std::string chord = chord_of(event);
    const ui::Modifiers held = keys_ ? keys_->current_modifiers() : ui::Modifiers{};
    if (capture_) {
        // A key without a name in the notation records nothing, but the held modifiers may have
        // changed, so the display is corrected.
        if (chord.empty()) {
            if (held != capture_->modifiers) {
                capture_->modifiers = held;
                render();
            }
            return false;
        }
        // Plain Enter and Escape go on to the dialog as its ok and cancel.
        if (is_dialog_request(chord)) return false;
        // Pressing a listed chord again takes it off the list.
        toggle_chord(capture_->chords, chord);
        capture_->modifiers = held;
        render();
        return true;
    }
    if (!key_filter_has_focus()) return false;
    if (chord.empty()) {
        if (held != key_filter_modifiers_) {
            key_filter_modifiers_ = held;
            render();
        }
        return false;
    }
    // Pressing the filter's own chord again clears it: ctrl-k sets the filter, and a second ctrl-k
    // removes it.
    if (key_filter_ == chord)
        key_filter_.reset();
    else
        key_filter_ = chord;
    key_filter_modifiers_ = held;
    render();
    return true;
}

// Follows modifiers as they are pressed and released without another key. They belong to the
// capture if one is open, and otherwise to the key filter while it has focus. An unchanged set
// returns early, which avoids rebuilding the capture's rows for nothing.
void KeymapWindow::set_held_modifiers(const ui::Modifiers& held) {
    if (capture_) {
        if (capture_->modifiers == held) return;
        capture_->modifiers = held;
        render();
        return;
    }
    if (!key_filter_has_focus() || key_filter_modifiers_ == held) return;
    key_filter_modifiers_ = held;
    render();
}

void KeymapWindow::clear_key_filter() {
    if (!key_filter_) return;
    key_filter_.reset();
    key_filter_modifiers_ = {};
    // Keeps the focus in the field, so that another chord can be pressed right after clearing.
    key_filter_field_->setFocus(Qt::OtherFocusReason);
    render();
}

// ---- The capture

std::vector<core::KeyConflict> KeymapWindow::conflicts() const {
    // Without a capture there is nothing to compare. Otherwise the chords under edit are checked,
    // not those still stored in rows_ for that row.
    if (!capture_) return {};
    const core::KeymapBinding& row = rows_[capture_->row];
    return core::chord_conflicts(rows_, row.context, row.action, capture_->chords);
}

// Ignored while another capture is open, so there is at most one. The capture holds a copy of the
// row's chords, and rows_ changes only on a successful confirm; cancelling therefore has nothing
// to undo.
void KeymapWindow::begin_capture(std::size_t row) {
    if (capture_ || row >= rows_.size()) return;
    capture_ =
        ChordCapture{rows_[row].chords, row, keys_ ? keys_->current_modifiers() : ui::Modifiers{}};
    auto* view = new CaptureView;
    capture_view_ = view;
    QPointer<KeymapWindow> self(this);
    view->on_remove = [self](std::size_t k) {
        if (self) self->remove_chord(k);
    };
    view->on_reset = [self] {
        if (self) self->reset_capture_to_defaults();
    };
    view->on_cancel = [self] {
        if (self) self->cancel_capture();
    };
    view->on_confirm = [self] {
        if (self) self->confirm_capture();
    };
    // Fills the view before it is opened, so that the dialog is first laid out around its real
    // content.
    render();
    window_->dialogs().open(DialogSpec{
        .id = kCaptureDialogId,
        .content = view,
        // Both close the dialog themselves when they succeed.
        .on_ok =
            [self] {
                if (self) self->confirm_capture();
                return false;
            },
        .on_cancel =
            [self] {
                if (self) self->cancel_capture();
                return false;
            },
        .width = 420,
        .on_closed =
            [self] {
                // confirm_capture and cancel_capture reset capture_ before they close the dialog,
                // so this acts only when it is closed some other way. Without it, capture_ would
                // stay set and begin_capture would refuse every later click.
                if (self && self->capture_) {
                    self->capture_.reset();
                    self->render();
                }
            },
    });
    QPointer<CaptureView> held(view);
    // Waits for the next turn of the event loop, so that the focus is set after open has returned.
    // The timer is dropped if the view is destroyed first.
    QTimer::singleShot(0, view, [held] {
        if (held) held->setFocus(Qt::OtherFocusReason);
    });
}

void KeymapWindow::remove_chord(std::size_t index) {
    // The index comes from the rows last drawn, so it is checked against the current list.
    if (!capture_ || index >= capture_->chords.size()) return;
    capture_->chords.erase(capture_->chords.begin() + static_cast<std::ptrdiff_t>(index));
    if (capture_view_) capture_view_->setFocus(Qt::OtherFocusReason);
    render();
}

// Changes only the chords under edit; nothing is saved until the capture is confirmed. The
// built-in row is found by context and action, and if none matches the list is left empty.
void KeymapWindow::reset_capture_to_defaults() {
    if (!capture_) return;
    const core::KeymapBinding& row = rows_[capture_->row];
    capture_->chords.clear();
    for (const core::KeymapBinding& entry : keys::builtin_keymap()) {
        if (entry.context == row.context && entry.action == row.action) {
            capture_->chords = entry.chords;
            break;
        }
    }
    if (capture_view_) capture_view_->setFocus(Qt::OtherFocusReason);
    render();
}

void KeymapWindow::close_capture_dialog() {
    DialogLayer& layer = window_->dialogs();
    // Closes only the capture dialog. If another dialog were on top, close_top would close that
    // one instead.
    if (layer.top_id() == kCaptureDialogId) layer.close_top();
}

void KeymapWindow::cancel_capture() {
    // Reset before closing, so that the dialog's on_closed finds no capture and does not render a
    // second time.
    capture_.reset();
    close_capture_dialog();
    render();
}

// Returns true only when the new keymap was saved and installed. On any failure the capture stays
// open with its chords, so the user can change them or try again.
bool KeymapWindow::confirm_capture() {
    if (!capture_) return false;
    // Enter arrives here through the dialog's on_ok even while the confirm button is disabled, so
    // the conflicts are checked again.
    if (!conflicts().empty()) return false;
    ConfirmedKeymap confirmed = confirmed_keymap(rows_, capture_->row, capture_->chords);
    // Saving comes before any change in memory. If it fails, the table and the live bindings still
    // match what was in use before.
    if (auto saved = core::save_keymap(confirmed.delta); !saved) {
        std::fprintf(stderr, "failed to save keymap: %s\n", saved.error().to_string().c_str());
        return false;
    }
    // Only the rows are moved out; the delta is a separate member and is still intact for install.
    rows_ = std::move(confirmed.rows);
    install(confirmed.delta);
    capture_.reset();
    close_capture_dialog();
    render();
    return true;
}

// Takes effect at once, without a question. An empty file means no differences from the built-in
// keymap. As in confirm_capture, a failed save leaves the table and the bindings untouched.
void KeymapWindow::reset_all() {
    const core::KeymapFile empty;
    if (auto saved = core::save_keymap(empty); !saved) {
        std::fprintf(stderr, "failed to reset keymap: %s\n", saved.error().to_string().c_str());
        return;
    }
    // The table is the defaults now; no need to read back the file just written.
    rows_ = keys::effective_keymap(empty);
    install(empty);
    render();
}

// Puts an already saved keymap into effect. Without a key system only the sync is requested. Call
// it after saving, because the hints read the stored file and would otherwise pick up the old one.
void KeymapWindow::install(const core::KeymapFile& file) {
    if (!root_) return;
    if (keys_) keys::install_keymap(keys_->bindings(), root_->installed_keys(), file);
    // The key hints read the new keymap.json when they are drawn again.
    root_->request_sync();
}

// The widget is returned without a parent, so the caller has to place it in a window or delete it.
// It registers its observers on window, which is the one whose keystrokes it follows and whose
// dialog layer it uses.
QWidget* make_keymap_window(Orvane& root, MainWindow& window) {
    return new KeymapWindow(root, window);
}

}  // namespace orvane::app::keymap
