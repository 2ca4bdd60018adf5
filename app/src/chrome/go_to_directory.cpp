// The go-to-directory input of the root view: one text input for both sides, shown by the
// open side's path bar in place of its segments. Enter goes to exactly the typed text; a
// loss of focus closes it on a later turn, so that a confirm in the same event wins.

#include <QApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"

namespace orvane::app {

namespace cmd = core::app::cmd;

namespace {

// Schedules the close when the input loses the keyboard. The input's own context menu
// takes the focus only for a moment and leaves it open.
class FocusLossWatch final : public QObject {
  public:
    FocusLossWatch(Orvane& root, QLineEdit* input) : QObject(input), root_(&root) {
        input->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::FocusOut) return false;
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason) return false;
        if (!root_ || !root_->go_to_side()) return false;
        QPointer<Orvane> root = root_;
        QTimer::singleShot(0, root, [root] {
            if (root) root->close_go_to_directory_after_focus_loss();
        });
        return false;
    }

  private:
    QPointer<Orvane> root_;
};

}  // namespace

void Orvane::build_go_to_input() {
    auto* input = new QLineEdit(this);
    input->setObjectName(QStringLiteral("go-to-input"));
    input->hide();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    input->setFont(font);
    input->setFrame(false);
    const theme::Theme& t = theme::current_theme();
    input->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 4px; padding: 0 4px; }")
            .arg(theme::css_color(t.color("background")), theme::css_color(t.color("foreground")),
                 theme::css_color(t.color("list.active.border"))));
    connect(input, &QLineEdit::returnPressed, this, [this] { confirm_go_to_directory(); });
    new FocusLossWatch(*this, input);
    go_to_.input = input;
}

QLineEdit* Orvane::go_to_input() const {
    return go_to_.input;
}

bool Orvane::go_to_input_has_focus() const {
    return go_to_.input && go_to_.input->hasFocus();
}

void Orvane::open_go_to_directory(bool side) {
    const AppSnapshot s = state_->snapshot_cached();
    const auto& active = s.active_side ? s.right : s.left;
    const auto& panel = side ? s.right : s.left;
    if (active.inline_edit || overlay_ || go_to_.side || panel.is_preview || !go_to_.input) return;
    go_to_.side = side;
    go_to_.input->setText(QString::fromStdString(panel.location));
    go_to_.input->selectAll();
    // The pass puts the input into the side's path bar; only a shown input takes the keys.
    request_sync();
    flush_sync();
    go_to_.input->setFocus(Qt::OtherFocusReason);
}

void Orvane::close_go_to_directory() {
    if (!go_to_.side) return;
    const bool side = *go_to_.side;
    go_to_.side.reset();
    if (go_to_.input) go_to_.input->clear();
    dispatch(cmd::EndPathEdit{});
    focus_panel_list(side);
    request_sync();
}

void Orvane::close_go_to_directory_after_focus_loss() {
    if (!go_to_.side) return;
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused == go_to_.input || focused->window() != window()) {
        close_go_to_directory();
        return;
    }
    go_to_.side.reset();
    if (go_to_.input) go_to_.input->clear();
    dispatch(cmd::EndPathEdit{});
}

void Orvane::confirm_go_to_directory() {
    if (!go_to_.side) return;
    const bool side = *go_to_.side;
    go_to_.side.reset();
    const std::string text = go_to_.input ? go_to_.input->text().toStdString() : std::string();
    if (go_to_.input) go_to_.input->clear();
    dispatch(cmd::GoToTypedPath{text, side});
    focus_panel_list(side);
    request_sync();
}

}  // namespace orvane::app
