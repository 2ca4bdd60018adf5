/*
 * Builds the form part for choosing a bookmark's parent group and the dialog that wraps it with a
 * name box and two buttons. The picker is a closed trigger with a popup tree; choices come back
 * through an adapter owner, which calls the field to update its label and close the popup. The
 * label is display text, while the parent id is read from the tree's selection when asked for. A
 * request is made from a target first, then handed to the dialog, which prefills the form and
 * keeps the request.
 */
#include "orvane/app/bookmarks/group_pick.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::bookmarks {

namespace messages = i18n::messages;
namespace flatten = core::bookmarks_flatten;

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The picker's list reaches the field through this owner; the rest goes to the root view's.
class BookmarkGroupPickField::PickerOwner final : public BookmarksOwner {
  public:
    PickerOwner(BookmarksOwner& base, BookmarkGroupPickField& field) : base_(base), field_(field) {}
    // No rows are supplied on a search; the tree gets its rows through set_rows in reset_to_root.
    std::vector<Row> search_rows(std::string_view) override { return {}; }
    QImage row_icon(const Row& row) override { return base_.row_icon(row); }
    std::optional<std::string> slot_occupant(std::uint8_t slot) override {
        return base_.slot_occupant(slot);
    }
    // The overrides from here to expand_group are empty on purpose of the role: activity in the
    // picker's tree must not open, rename, move or delete real bookmarks through this owner.
    void open_bookmark(const std::string&) override {}
    void toggle_group(const std::string&) override {}
    void begin_rename(const std::string&, const std::string&) override {}
    void rename(const std::string&, const std::string&) override {}
    void delete_node(const std::string&) override {}
    void create_group() override {}
    void assign_slot(const std::string&, std::uint8_t) override {}
    void clear_slot(const std::string&) override {}
    void move(const MoveRequest&) override {}
    void expand_group(const std::string&) override {}
    // The id is dropped because selected_parent_id derives it later from the tree's selected row.
    void pick(const std::string& label, const std::optional<std::string>&) override {
        field_.take_pick(label);
    }

  private:
    // Both references are borrowed, so the base owner has to outlive the field that holds this
    // adapter.
    BookmarksOwner& base_;
    BookmarkGroupPickField& field_;
};

// The adapter is created in the initializer list because the tree built further down takes a
// reference to it. It merely stores the reference to this half-built field, so passing it that
// early is fine.
BookmarkGroupPickField::BookmarkGroupPickField(BookmarksOwner& owner, QWidget* parent)
    : QWidget(parent), picker_owner_(std::make_unique<PickerOwner>(owner, *this)) {
    setObjectName(QStringLiteral("bookmark-group-pick"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_StyledBackground);
    const theme::Theme& t = theme::current_theme();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    click_ = new QWidget(this);
    click_->setObjectName(QStringLiteral("bookmark-group-pick-click"));
    click_->setCursor(Qt::PointingHandCursor);
    click_->installEventFilter(this);
    auto* click_column = new QVBoxLayout(click_);
    click_column->setContentsMargins(0, 0, 0, 0);
    trigger_ = new QWidget(click_);
    trigger_->setObjectName(QStringLiteral("bookmark-group-pick-trigger"));
    trigger_->setAttribute(Qt::WA_StyledBackground);
    trigger_->setMinimumHeight(28);
    // Presses pass through the trigger to click_, the widget whose events the filter watches.
    trigger_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* inner = new QWidget(trigger_);
    inner->setObjectName(QStringLiteral("inner"));
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(8, 0, 8, 0);
    title_ = new QLabel(inner);
    title_->setObjectName(QStringLiteral("title"));
    // Group names are shown literally, so a name containing markup characters is not rendered as
    // rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(theme::rem_font(0.875));
    row->addWidget(title_, 1);
    auto* caret = new QLabel(QStringLiteral("\u25BE"), inner);
    caret->setTextFormat(Qt::PlainText);
    row->addWidget(caret);
    auto* trigger_column = new QVBoxLayout(trigger_);
    trigger_column->setContentsMargins(0, 0, 0, 0);
    trigger_column->addWidget(inner);
    click_column->addWidget(trigger_);
    column->addWidget(click_);
    setStyleSheet(QStringLiteral("#bookmark-group-pick-trigger { border: 1px solid %1; "
                                 "border-radius: 6px; background: %2; }")
                      .arg(theme::css_color(t.color("input.border")),
                           theme::css_color(t.color("background"))));
    theme::with_focus_ring(this, {1, 1, 1, 1}, {6, 6, 6, 6});

    // The popup is a top-level window but still a child of this field, so the field owns it.
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setObjectName(QStringLiteral("bookmark-group-pick-popup"));
    popup_->setAttribute(Qt::WA_StyledBackground);
    theme::popover_surface(popup_);
    popup_->setMaximumHeight(kPopupMaxHeight);
    popup_->installEventFilter(this);
    auto* popup_column = new QVBoxLayout(popup_);
    popup_column->setContentsMargins(4, 4, 4, 4);
    tree_ = new BookmarksSearchableTree(*picker_owner_, true, popup_);
    popup_column->addWidget(tree_);

    label_ = q(messages::bookmarks_group_root());
    title_->setText(label_);
}

BookmarkGroupPickField::~BookmarkGroupPickField() {
    // The tree calls into its owner while it goes.
    delete popup_;
}

// Brings the field back to its starting state for a new set of groups. Unlike the other closing
// paths, it does not take the focus.
void BookmarkGroupPickField::reset_to_root(std::vector<Row> rows) {
    label_ = q(messages::bookmarks_group_root());
    title_->setText(label_);
    picked_ = false;
    if (open_) set_open(false);
    tree_->set_rows(std::move(rows));
}

// Returns true when the popup was opened or closed, false when the call did nothing visible. Right
// after a pick the first call returns false and clears picked_, so the popup does not spring open
// again; a second call with focus still here opens it.
bool BookmarkGroupPickField::toggle_popup() {
    if (open_) {
        close_popup();
        return true;
    }
    if (hasFocus() && !picked_) {
        open_popup();
        return true;
    }
    picked_ = false;
    return false;
}

// Closes by confirming the current row. The label changes when that row yields a pick; any other
// action leaves it as it was.
void BookmarkGroupPickField::close_popup() {
    const ConfirmAction action = tree_->delegate().confirm_row();
    if (action.kind == ConfirmAction::Kind::Pick) {
        label_ = q(action.label);
        title_->setText(label_);
    }
    if (open_) {
        set_open(false);
        setFocus(Qt::OtherFocusReason);
    }
}

void BookmarkGroupPickField::take_pick(const std::string& label) {
    label_ = q(label);
    title_->setText(label_);
    // Makes the next toggle_popup decline once, since focus returns to this field below.
    picked_ = true;
    if (open_) {
        set_open(false);
        setFocus(Qt::OtherFocusReason);
    }
}

void BookmarkGroupPickField::click_trigger() {
    if (!open_) open_popup();
}

void BookmarkGroupPickField::sync_texts() {
    tree_->sync_texts();
}

std::optional<std::string> BookmarkGroupPickField::selected_parent_id() const {
    const BookmarksListDelegate& d = tree_->delegate();
    const auto selected = d.selected();
    // The index is checked against the current rows, so no selection or a stale one gives no
    // parent id instead of an out-of-range read.
    if (!selected || *selected >= d.rows().size()) return std::nullopt;
    return flatten::group_picker_parent_id(d.rows()[*selected].id);
}

void BookmarkGroupPickField::open_popup() {
    const QPoint below = click_->mapToGlobal(QPoint(0, click_->height() + 4));
    // At least 240 wide: a field 180 wide gets a 240 popup, one 360 wide gets 360. The height
    // below follows the content up to kPopupMaxHeight.
    popup_->setFixedWidth(std::max(click_->width(), 240));
    popup_->adjustSize();
    popup_->resize(popup_->width(), std::min(popup_->sizeHint().height(), kPopupMaxHeight));
    popup_->move(below);
    set_open(true);
    // Comes after showing, so that typing goes straight to the search box.
    tree_->search_input()->setFocus(Qt::PopupFocusReason);
}

void BookmarkGroupPickField::set_open(bool open) {
    open_ = open;
    popup_->setVisible(open);
}

void BookmarkGroupPickField::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void BookmarkGroupPickField::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Losing focus to a popup keeps the mark of a fresh pick; leaving for any other reason drops
    // it, so toggling works at once on return.
    if (event->reason() != Qt::PopupFocusReason) picked_ = false;
    update();
}

bool BookmarkGroupPickField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == click_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        click_trigger();
        return true;
    }
    // Qt can hide a popup without going through set_open. Clearing open_ on Hide keeps the flag
    // true to the screen; otherwise click_trigger would take the popup for open and ignore the
    // click.
    if (watched == popup_) {
        // A press outside closed the popup: no pick.
        if (event->type() == QEvent::Hide) open_ = false;
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            set_open(false);
            setFocus(Qt::OtherFocusReason);
            // Consumes Escape, so it closes the popup without going further.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The request

std::string label_from_path(const std::string& path) {
    // Trailing slashes go first, so "/srv/data/" gives "data" rather than an empty name. "/" trims
    // to nothing and falls back to the full path, "/"; a path without slashes is its own label.
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return last.empty() ? path : last;
}

AddBookmarkRequest add_bookmark_request(core::bookmarks_store::BookmarkTarget target,
                                        std::optional<std::uint8_t> slot) {
    AddBookmarkRequest request;
    // The label must be read before the target is moved from on the next line. A focused entry
    // wins over the path's last part.
    request.label = target.focused_entry ? *target.focused_entry : label_from_path(target.path);
    request.target = std::move(target);
    request.slot = slot;
    return request;
}

// ---- The dialog

AddBookmarkDialogHost::AddBookmarkDialogHost(BookmarksOwner& owner, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("add-bookmark"));
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Multiplying before dividing matters: 3 / 4 alone is zero in integer arithmetic.
    column->setSpacing(theme::kRemPixels * 3 / 4);
    title_ = new QLabel(q(messages::bookmarks_add_title()), this);
    title_->setTextFormat(Qt::PlainText);
    QFont bold = theme::rem_font(1.0);
    bold.setBold(true);
    title_->setFont(bold);
    column->addWidget(title_);

    form_ = new BookmarkAddForm(owner, QStringLiteral("add-bookmark-name"), this);
    column->addWidget(form_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    cancel_ = new HintedButton(messages::connect_cancel(), QStringLiteral("add-bookmark-cancel"),
                               ui::ActionId::Cancel, this);
    ok_ = new HintedButton(messages::connect_ok(), QStringLiteral("add-bookmark-ok"),
                           ui::ActionId::Confirm, this);
    footer->addWidget(cancel_);
    footer->addWidget(ok_);
    column->addLayout(footer);
    // OK follows the name box and is enabled while the name is not empty. The form has to exist by
    // now, as name_input reaches through it.
    connect(name_input(), &QLineEdit::textChanged, this, [this] { ok_->setEnabled(!name().empty()); });
    ok_->setEnabled(false);
}

QLineEdit* AddBookmarkDialogHost::name_input() const {
    return form_->label_input();
}

BookmarkGroupPickField& AddBookmarkDialogHost::group_field() {
    return form_->group_field();
}

void AddBookmarkDialogHost::set_request(AddBookmarkRequest request, std::vector<Row> group_rows) {
    // Uses the label before the request is moved into request_.
    form_->fill(request.label, std::move(group_rows));
    request_ = std::move(request);
    // Set directly because textChanged is not emitted when the new text equals the old one.
    ok_->setEnabled(!name().empty());
}

std::string AddBookmarkDialogHost::name() const {
    return form_->label();
}

void AddBookmarkDialogHost::sync_texts() {
    title_->setText(q(messages::bookmarks_add_title()));
    form_->sync_texts();
    cancel_->set_text(messages::connect_cancel());
    ok_->set_text(messages::connect_ok());
}

void AddBookmarkDialogHost::refresh_hints(const ui::KeyBindingTable& bindings, bool visible) {
    cancel_->refresh_hint(bindings, visible);
    ok_->refresh_hint(bindings, visible);
}

}  // namespace orvane::app::bookmarks
