/*
 * Holds the chord editing logic and the dialog content that displays it. The free functions turn
 * key input into chord text, toggle chords in a list, word the conflicts and compute the keymap to
 * save. CaptureView keeps no chords of its own: its owner passes the whole state to show_capture
 * after each change, and the view redraws the chord rows, the held modifiers and the conflict
 * lines from it. User actions go back through the on_remove, on_reset, on_cancel and on_confirm
 * callbacks, each of which may be left unset.
 */
#include "orvane/app/keymap/capture.hpp"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/keys/install.hpp"
#include "orvane/app/keys/labels.hpp"
#include "orvane/app/kit/controls.hpp"
#include "orvane/app/kit/key_cap.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::keymap {

namespace messages = i18n::messages;

// ---- Chords

namespace {

constexpr std::array<std::string_view, 14> kModifierKeyNames = {
    "fn",    "alt",    "cmd",     "win",     "ctrl",     "meta",     "shift",
    "super", "option", "control", "command", "function", "platform", "capslock"};

}  // namespace

// Writes the modifiers in the fixed order fn, ctrl, alt, cmd, shift, so that equal chords give
// equal text: "K" with shift and ctrl held becomes "ctrl-shift-k". Only ASCII letters are lowered.
// An empty key or the name of a modifier gives an empty string, which callers take to mean no
// chord.
std::string keystroke_text(const ui::Modifiers& modifiers, std::string_view key) {
    std::string name(key);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.empty() || std::ranges::find(kModifierKeyNames, name) != kModifierKeyNames.end())
        return {};
    std::string text;
    if (modifiers.fn) text += "fn-";
    if (modifiers.ctrl) text += "ctrl-";
    if (modifiers.alt) text += "alt-";
    if (modifiers.cmd) text += "cmd-";
    if (modifiers.shift) text += "shift-";
    return text + name;
}

std::string chord_text(const ui::Modifiers& modifiers, std::string_view key) {
    std::string text = keystroke_text(modifiers, key);
    if (text.empty()) return text;
    // Text that has no canonical form is kept as built, so the chord is not lost.
    return ui::canonical_keystroke(text).value_or(std::move(text));
}

// Pressing a chord that is already listed removes it, and a new one is appended. Once kMaxChords
// are listed, a new chord replaces the last one, so the earlier chords stay and the list never
// grows past the limit through this function.
void toggle_chord(std::vector<std::string>& chords, const std::string& text) {
    if (text.empty()) return;
    if (auto it = std::ranges::find(chords, text); it != chords.end()) {
        chords.erase(it);
        return;
    }
    if (chords.size() < kMaxChords)
        chords.push_back(text);
    else
        chords.back() = text;
}

// ---- Conflicts and confirmation

std::vector<ConflictLine> conflict_text(std::span<const core::KeyConflict> conflicts,
                                        const core::KeymapBinding& row) {
    // One line per conflicting chord, with the labels of all its clashing actions joined by
    // commas. The labels are looked up in the context of the row being edited.
    std::vector<ConflictLine> lines;
    for (const core::KeyConflict& conflict : conflicts) {
        std::string labels;
        for (const std::string& action : conflict.actions) {
            if (!labels.empty()) labels += ", ";
            labels += keys::action_label(row.context, action);
        }
        lines.push_back({conflict.chord, messages::keymap_conflict(labels)});
    }
    return lines;
}

// Works on a copy, so the caller's rows stay as they are until it decides to take the result. A
// row index past the end changes nothing, and chords beyond kMaxChords are cut off.
ConfirmedKeymap confirmed_keymap(std::span<const core::KeymapBinding> rows, std::size_t row,
                                 std::span<const std::string> chords) {
    ConfirmedKeymap out{std::vector<core::KeymapBinding>(rows.begin(), rows.end()), {}};
    if (row < out.rows.size()) {
        const std::size_t kept = std::min(chords.size(), kMaxChords);
        out.rows[row].chords.assign(chords.begin(),
                                    chords.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    // The delta is taken against the built-in keymap, not against the rows passed in, so it also
    // covers changes made to other rows earlier.
    out.delta = core::delta(keys::builtin_keymap(), out.rows);
    return out;
}

double rec_pulse_opacity(double t) {
    return 0.75 - 0.25 * std::cos(2 * std::numbers::pi * t);
}

// ---- The dialog's content

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString color_style(std::string_view key) {
    return QStringLiteral("color: %1;").arg(theme::css_color(theme::current_theme().color(key)));
}

}  // namespace

// A box with the theme's border; painted, so that no style sheet reaches the key caps in it.
BorderedBox::BorderedBox(QWidget* parent) : QWidget(parent) {}

void BorderedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(theme::current_theme().qcolor("border"));
    painter.setBrush(Qt::NoBrush);
    // The half pixel inset puts the one pixel pen on pixel centres; on the bare rectangle, half of
    // the line would fall outside the widget and be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

CaptureView::CaptureView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("keymap-capture"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("keymap-capture-title"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(theme::rem_font(1.0));
    column->addWidget(title_);

    field_ = new BorderedBox(this);
    field_->setObjectName(QStringLiteral("keymap-capture-field"));
    field_->setMinimumHeight(36);
    // The capture's focus sits on the field, so that its ring shows while chords are recorded.
    field_->setFocusPolicy(Qt::StrongFocus);
    // Calling setFocus on the view therefore lands on the field.
    setFocusProxy(field_);
    chord_column_ = new QVBoxLayout(field_);
    chord_column_->setContentsMargins(8, 6, 8, 6);
    chord_column_->setSpacing(4);
    hint_ = new QLabel(field_);
    hint_->setObjectName(QStringLiteral("keymap-capture-hint"));
    hint_->setFont(theme::rem_font(0.875));
    hint_->setStyleSheet(color_style("muted.foreground"));
    column->addWidget(field_);
    theme::with_focus_ring_alt(field_, {1, 1, 1, 1}, {6, 6, 6, 6});

    auto* rec = new QWidget(this);
    auto* rec_row = new QHBoxLayout(rec);
    rec_row->setContentsMargins(0, 0, 0, 0);
    rec_row->setSpacing(4);
    auto* mark = new QLabel(rec);
    mark->setObjectName(QStringLiteral("keymap-rec-pulse"));
    const QColor alert = theme::current_theme().qcolor("danger");
    mark->setPixmap(assets::icon_renderer().render("buttons/record.svg", alert, QSize(10, 10),
                                                   devicePixelRatioF()));
    auto* effect = new QGraphicsOpacityEffect(mark);
    effect->setOpacity(rec_pulse_opacity(0));
    // The label takes ownership of the effect.
    mark->setGraphicsEffect(effect);
    rec_text_ = new QLabel(QStringLiteral("REC"), rec);
    rec_text_->setFont(theme::rem_font(0.75));
    rec_text_->setStyleSheet(color_style("danger"));
    rec_row->addWidget(mark);
    rec_row->addWidget(rec_text_);
    rec_row->addStretch(1);
    column->addWidget(rec);
    pulse_ = new QVariantAnimation(this);
    pulse_->setStartValue(0.0);
    pulse_->setEndValue(1.0);
    pulse_->setDuration(kRecPulseMs);
    pulse_->setLoopCount(-1);
    // The effect is the connection's context object, so the lambda cannot run after the effect is
    // destroyed.
    connect(pulse_, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) {
        effect->setOpacity(rec_pulse_opacity(value.toDouble()));
    });
    pulse_->start();

    conflicts_box_ = new QWidget(this);
    conflict_column_ = new QVBoxLayout(conflicts_box_);
    conflict_column_->setContentsMargins(0, 0, 0, 0);
    conflict_column_->setSpacing(4);
    column->addWidget(conflicts_box_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    reset_ = new QPushButton(this);
    reset_->setObjectName(QStringLiteral("keymap-reset"));
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("keymap-cancel"));
    confirm_ = new QPushButton(this);
    confirm_->setObjectName(QStringLiteral("keymap-confirm"));
    confirm_->setProperty("primary", true);
    // Blocked while a chord clashes: it must look so.
    confirm_->setStyleSheet(
        QStringLiteral("QPushButton:disabled { background: %1; color: %2; }")
            .arg(theme::css_color(theme::current_theme().color("secondary.background")),
                 theme::css_color(theme::current_theme().color("muted.foreground"))));
    // The buttons take no focus, so clicking one leaves it on the field, with the ring still
    // showing.
    for (QPushButton* button : {reset_, cancel_, confirm_})
        button->setFocusPolicy(Qt::NoFocus);
    footer->addWidget(reset_);
    footer->addStretch(1);
    footer->addWidget(cancel_);
    footer->addWidget(confirm_);
    column->addLayout(footer);
    connect(reset_, &QPushButton::clicked, this, [this] {
        if (on_reset) on_reset();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (on_cancel) on_cancel();
    });
    connect(confirm_, &QPushButton::clicked, this, [this] {
        if (on_confirm) on_confirm();
    });
    retranslate();
}

CaptureView::~CaptureView() = default;

// Covers only the fixed texts. The title and the conflict messages arrive already translated
// through show_capture, so the owner has to call that again after a language change.
void CaptureView::retranslate() {
    hint_->setText(qs(messages::keymap_capture_hint()));
    reset_->setText(qs(messages::keymap_reset_defaults()));
    cancel_->setText(qs(messages::keymap_cancel()));
    confirm_->setText(qs(messages::keymap_confirm()));
}

void CaptureView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

void CaptureView::show_capture(const Shown& shown) {
    title_->setText(shown.title);
    // The chord rows are rebuilt each time: three at most.
    // Gone from the window at once (a remove button may be the one clicked).
    while (QLayoutItem* item = chord_column_->takeAt(0)) {
        // Taking an item out of the layout does not remove its widget, so the old rows are
        // discarded separately. The hint is spared because it is a permanent member that is shown
        // again when the list is empty.
        if (QWidget* w = item->widget(); w && w != hint_) kit::discard(w);
        delete item;
    }
    const QColor alert = theme::current_theme().qcolor("danger");
    const QColor foreground = theme::current_theme().qcolor("foreground");
    const bool modifiers_held = !shown.modifiers.none();
    hint_->setVisible(shown.chords.empty() && !modifiers_held);
    // isVisibleTo tells whether the hint would show once the view itself does. isVisible would be
    // false here on the first call, which comes before the dialog is open, and the hint would be
    // left out of the layout.
    if (hint_->isVisibleTo(this)) chord_column_->addWidget(hint_);
    for (std::size_t k = 0; k < shown.chords.size(); ++k) {
        const std::string& chord = shown.chords[k];
        // Marks the cap whose chord appears in a conflict line; the two texts must match exactly,
        // so both sides need the same notation.
        const bool conflicting = std::ranges::any_of(
            shown.conflicts, [&](const ConflictLine& line) { return line.chord == chord; });
        auto* row = new QWidget(field_);
        row->setObjectName(QStringLiteral("keymap-chord-%1").arg(k));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* cap = new kit::KeyCap(row);
        cap->setObjectName(QStringLiteral("keymap-chord-cap-%1").arg(k));
        cap->set_keystroke_text(chord);
        if (conflicting) {
            QPalette palette = cap->palette();
            palette.setColor(QPalette::WindowText, alert);
            palette.setColor(QPalette::ButtonText, alert);
            palette.setColor(QPalette::Button, QApplication::palette().color(QPalette::Button));
            cap->setPalette(palette);
        }
        cap->setProperty("conflicting", conflicting);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("keymap-chord-remove-%1").arg(k));
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::NoFocus);
        remove->setIcon(QIcon(assets::icon_renderer().render("buttons/clear.svg", foreground,
                                                             QSize(12, 12), devicePixelRatioF())));
        // k is the chord's position in the list just shown. Since every change redraws all rows,
        // the index stays in step with the owner's list.
        connect(remove, &QToolButton::clicked, this, [this, k] {
            if (on_remove) on_remove(k);
        });
        line->addWidget(cap);
        line->addWidget(remove);
        line->addStretch(1);
        chord_column_->addWidget(row);
    }
    // Modifiers held without a key yet appear as a cap of their own after the finished chords.
    if (modifiers_held) {
        auto* held = new kit::KeyCap(field_);
        held->setObjectName(QStringLiteral("keymap-capture-modifiers"));
        held->set_modifiers(shown.modifiers);
        chord_column_->addWidget(held, 0, Qt::AlignLeft);
    }

    // The conflict lines are rebuilt in the same way, but nothing in this column is kept.
    while (QLayoutItem* item = conflict_column_->takeAt(0)) {
        if (QWidget* w = item->widget()) kit::discard(w);
        delete item;
    }
    for (std::size_t n = 0; n < shown.conflicts.size(); ++n) {
        auto* row = new QWidget(conflicts_box_);
        row->setObjectName(QStringLiteral("keymap-conflict-%1").arg(n));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* cap = new kit::KeyCap(row);
        cap->set_keystroke_text(shown.conflicts[n].chord);
        auto* text = new QLabel(qs(shown.conflicts[n].message), row);
        text->setObjectName(QStringLiteral("keymap-conflict-text-%1").arg(n));
        text->setTextFormat(Qt::PlainText);
        text->setFont(theme::rem_font(0.875));
        text->setStyleSheet(QStringLiteral("color: %1;").arg(alert.name()));
        line->addWidget(cap);
        line->addWidget(text, 1);
        conflict_column_->addWidget(row);
    }
    conflicts_box_->setVisible(!shown.conflicts.empty());
    // This blocks only the button. A confirm that comes from the keyboard does not pass through
    // it, so the owner has to check for conflicts as well.
    confirm_->setEnabled(shown.conflicts.empty());
    // The dialog's frame was sized for the first content; it follows the lines shown since.
    if (QWidget* frame = parentWidget(); frame && frame->property("dialog_frame").toBool()) {
        layout()->invalidate();
        layout()->activate();
        frame->layout()->invalidate();
        frame->layout()->activate();
        frame->resize(frame->width(), frame->sizeHint().height());
    }
}

}  // namespace orvane::app::keymap
