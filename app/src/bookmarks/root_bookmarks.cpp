// The root view's bookmark operations: the popover's opening and closing on the dialog
// stack, the changes the popover asks for (through dispatch into bookmarks.yml), the
// delete-group alert, the slot-replace confirmation and the slot jumps.

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "orvane/app/bookmarks/bookmarks_popover.hpp"
#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/panel/file_icons.hpp"
#include "orvane/app/panel/path_facts.hpp"
#include "orvane/app/root_view.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/core/text.hpp"
#include "orvane/core/uuid.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app {

namespace cmd = core::app::cmd;
namespace messages = i18n::messages;
using bookmarks::BookmarksListHost;
using bookmarks::Row;
using core::bookmarks_ops::BookmarkMutation;

namespace {

// Each id names one dialog on the layer's stack. The closing code compares it with the top
// dialog's id, so that a close takes away only the dialog it was meant for.
constexpr const char* kPopoverId = "bookmarks-popover";
constexpr const char* kSlotConfirmId = "slot-confirm";
constexpr const char* kDeleteGroupId = "bookmark-delete-group";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// An empty overlay counts as not holding the case, so callers can ask without testing for
// emptiness first.
template <class Case>
bool holds(const std::optional<Overlay>& overlay) {
    return overlay && std::holds_alternative<Case>(*overlay);
}

// Stands guard before close_top, which takes no id and would close whatever lies on top. A null
// window gives false, so callers may use window_host() without a null test once this has returned
// true.
bool top_is(MainWindow* window, const char* id) {
    return window && window->dialogs().has_dialog() &&
           window->dialogs().top_id() == QLatin1String(id);
}

// What the popover asks of the root view.
class RootBookmarks final : public bookmarks::BookmarksOwner {
  public:
    explicit RootBookmarks(Orvane& root)
        : root_(root), facts_(panel::qt_job_executor(), &root, [this] {
              // Looks the host up without building it: fresh path facts only need to repaint a
              // list that already exists.
              if (QWidget* host = root_.existing_bookmarks_list_host()) host->update();
          }) {}

    // Searches inside the current view root, so a popover scoped to one group finds rows of that
    // scope. Without a state there are no rows.
    std::vector<Row> search_rows(std::string_view query) override {
        core::app::AppState* state = root_.state().state();
        if (!state) return {};
        return state->bookmark_visible_rows_search(state->bookmarks_view_root, query);
    }

    // Picks the icon in three steps: a group gets the bookmarks icon, a row with both a path and a
    // hint gets a file icon, and a row that lacks either gets the plain file outline.
    QImage row_icon(const Row& row) override {
        const QColor tint = theme::current_theme().qcolor("foreground");
        if (row.kind == core::bookmarks_store::BookmarkKind::group)
            return assets::icon_renderer().render("icons/bookmarks.svg", tint, QSize(16, 16)).toImage();
        if (row.icon_path && row.icon_hint) {
            const assets::file_icons::EntryDescription entry{row.icon_hint->name,
                                                             row.icon_hint->mime,
                                                             row.icon_hint->is_dir};
            // The kind's icon until the pool has looked at the path.
            const std::string path = row.icon_path->string();
            // The first call for a path finds no facts, asks for them and draws from the hint
            // alone. The callback given to facts_ in the constructor repaints the list, and the
            // call made by that repaint can then use the resolved value.
            const panel::PathFacts* facts = facts_.find(path);
            if (!facts) {
                facts_.want(path);
                facts_.ask();
            }
            return assets::file_icons::file_icon(icons_, facts ? facts->resolved : std::nullopt,
                                                 entry);
        }
        return assets::icon_renderer().render("file-outline.svg", tint, QSize(16, 16)).toImage();
    }

    // Without a state a slot reads as free.
    std::optional<std::string> slot_occupant(std::uint8_t slot) override {
        core::app::AppState* state = root_.state().state();
        return state ? state->bookmark_slot_occupant_id(slot) : std::nullopt;
    }

    void open_bookmark(const std::string& id) override {
        // The id goes into the command before the popover is dismissed, since dismissing resets
        // the list host.
        root_.dispatch(cmd::OpenBookmark{id});
        root_.dismiss_bookmarks_popover();
    }
    void toggle_group(const std::string& id) override {
        root_.dispatch(cmd::ToggleBookmarkGroup{id});
        // Passing no id still reloads the rows, which is what makes the group's new open or closed
        // state show in the list.
        root_.select_bookmark_row(std::nullopt);
    }
    void begin_rename(const std::string& id, const std::string& label) override {
        root_.begin_bookmark_rename(id, label);
    }
    void rename(const std::string& id, const std::string& label) override {
        root_.rename_bookmark(id, label);
    }
    void delete_node(const std::string& id) override { root_.delete_bookmark(id); }
    void create_group() override { root_.create_bookmark_group(); }
    void assign_slot(const std::string& id, std::uint8_t slot) override {
        root_.assign_slot_to_bookmark(id, slot);
    }
    void clear_slot(const std::string& id) override { root_.clear_bookmark_slot(id); }
    void move(const bookmarks::MoveRequest& move) override {
        root_.dispatch(cmd::MutateBookmarks{
            BookmarkMutation{BookmarkMutation::Move{move.node_id, move.target_id, move.position}}});
        root_.select_bookmark_row(std::nullopt);
    }
    void expand_group(const std::string& id) override {
        core::app::AppState* state = root_.state().state();
        // The rows are reloaded only when the state reports true, so a call that returns false
        // leaves the list and its selection alone.
        if (state && state->ensure_bookmark_group_expanded(id)) root_.select_bookmark_row(std::nullopt);
    }

  private:
    Orvane& root_;
    assets::file_icons::FileIconCache icons_;
    panel::PathFactsCache facts_;
};

// A press on the backdrop around the popover closes it.
class BackdropWatch final : public QObject {
  public:
    // The root view is the parent and deletes the watch. Qt drops an event filter whose object is
    // destroyed, so nothing has to uninstall it.
    BackdropWatch(Orvane& root, DialogLayer& layer) : QObject(&root), root_(root), layer_(layer) {
        layer.installEventFilter(this);
    }

  protected:
    // Acts only while the popover is the top dialog. With the delete-group alert or the slot
    // confirmation above it, a press passes through untouched and the popover stays.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &layer_ && event->type() == QEvent::MouseButtonPress &&
            layer_.top_id() == QLatin1String(kPopoverId)) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            // The content's parent is the frame drawn around it, so a press on the frame's own
            // padding still counts as inside. Without a frame every press counts as outside.
            QWidget* frame = layer_.top_content() ? layer_.top_content()->parentWidget() : nullptr;
            if (!frame || !frame->geometry().contains(pos)) {
                // The close waits for the next turn of the event loop, because it takes a dialog
                // off the layer that is still delivering this press. The press itself is
                // swallowed. With the root view as the timer's context, the call is dropped if the
                // root view is destroyed first.
                QTimer::singleShot(0, &root_, [root = &root_] { root->dismiss_bookmarks_popover(); });
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    Orvane& root_;
    DialogLayer& layer_;
};

// Plain text matters because bookmark labels end up in these texts: a group named "<b>x</b>" shows
// its characters instead of turning bold.
QLabel* text_label(const QString& text, double rem, QWidget* parent, const char* id = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::rem_font(rem));
    if (id) label->setObjectName(QString::fromLatin1(id));
    return label;
}

QPushButton* footer_button(const QString& text, const char* id, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(id));
    // Auto-default would let a focused button become the default button of a dialog window and
    // take Enter. Here Enter's button is marked by the "primary" property instead.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// ---- The popover

BookmarksListHost* Orvane::bookmarks_list_host() {
    // Builds the host at first need. The owner comes first because the host is constructed on a
    // reference to it. The backdrop watch and the sync hook belong to this one-time branch, so
    // later openings do not add them again.
    if (!bookmarks_.list_host) {
        if (!bookmarks_.owner) bookmarks_.owner = std::make_unique<RootBookmarks>(*this);
        bookmarks_.list_host = new BookmarksListHost(*bookmarks_.owner, this);
        bookmarks_.list_host->hide();
        if (window_) new BackdropWatch(*this, window_->dialogs());
        // Kept between openings, so its texts follow a language switch at every pass.
        on_sync([host = QPointer<BookmarksListHost>(bookmarks_.list_host)](const AppSnapshot&) {
            if (host) host->sync_texts();
        });
    }
    return bookmarks_.list_host;
}

// Null until the popover has been needed once. Callers that must not create the host as a side
// effect use this one.
BookmarksListHost* Orvane::existing_bookmarks_list_host() const {
    return bookmarks_.list_host;
}

// Also true while a confirmation covers the popover. Then overlay_ holds ModalDialog and the
// popover sits in remembered_overlays, but its rows still have to follow changes.
bool Orvane::bookmarks_popover_involved() const {
    if (holds<BookmarksPopover>(overlay_)) return true;
    for (const auto& remembered : bookmarks_.remembered_overlays)
        if (holds<BookmarksPopover>(remembered)) return true;
    return false;
}

// Serves as a refresh too. When the popover is already open, the reset and the dialog opening are
// skipped, while the active place is selected again and the list takes the keyboard.
void Orvane::open_bookmarks_popover() {
    if (agreement_pending_) return;
    core::app::AppState* state = state_->state();
    // With bookmarks unavailable a toast is queued instead of a popover, and the sync is requested
    // so that the change in state is picked up.
    if (!state_->snapshot_cached().bookmarks_available) {
        if (state)
            if (auto toast = state->bookmarks_unavailable_toast()) state->queue_toast(*toast);
        request_sync();
        return;
    }
    // Another overlay is left in place; only an empty overlay or the popover itself goes on.
    if (overlay_ && !holds<BookmarksPopover>(overlay_)) return;
    MainWindow* window = window_host();
    if (!window) return;
    // Taken before overlay_ changes below, because both the reset and the dialog opening depend on
    // it.
    const bool opening = !overlay_;
    BookmarksListHost* host = bookmarks_list_host();
    if (opening) host->reset();
    // The place of the active location, revealed in its groups and selected.
    std::optional<std::string> place = state ? state->bookmark_place_id_for_active_panel() : std::nullopt;
    // Has to come before select_bookmark_row, which reads the visible rows: a place inside a
    // collapsed group has no row to select until its groups are open. A place exists only when
    // state is not null, so state needs no test here.
    if (place) state->ensure_bookmark_visible_in_tree(*place);
    select_bookmark_row(place);
    if (opening) {
        QPointer<Orvane> self(this);
        // Enter and Escape: the handlers close the popover themselves, so that the layer never
        // deletes the kept host with its frame.
        window->dialogs().open(DialogSpec{
            .id = QString::fromLatin1(kPopoverId),
            .content = host,
            .on_ok =
                [self] {
                    if (self) self->confirm_bookmarks_selection();
                    return false;
                },
            .on_cancel =
                [self] {
                    if (self) self->close_bookmarks_popover();
                    return false;
                },
        });
        // The host was hidden when it was built or when it was last closed, so it has to be shown
        // explicitly inside its new frame.
        host->show();
        // close_bookmarks_popover does nothing unless overlay_ holds this case, so it is recorded
        // together with the dialog's opening.
        overlay_ = BookmarksPopover{};
    }
    QPointer<BookmarksListHost> weak(host);
    // The focus is set one turn later, after the opening above has returned.
    QTimer::singleShot(0, host, [weak] {
        if (weak) weak->focus();
    });
    request_sync();
}

void Orvane::close_bookmarks_popover() {
    // Returns as well while the slot confirmation covers the popover, since overlay_ then holds
    // ModalDialog. Calling it twice is harmless for the same reason: the first call empties
    // overlay_.
    if (!holds<BookmarksPopover>(overlay_)) return;
    if (BookmarksListHost* host = bookmarks_.list_host) {
        host->reset();
        // The host outlives its frame: it comes back to the root view, hidden.
        host->hide();
        host->setParent(this);
    }
    // Comes after the host has been given back to the root view, because a deleted frame takes its
    // children with it. The id check spares any other dialog that may be on top.
    if (top_is(window_host(), kPopoverId)) window_host()->dialogs().close_top();
    overlay_.reset();
    dispatch(cmd::ClearBookmarksViewRoot{});
}

void Orvane::dismiss_bookmarks_popover() {
    close_bookmarks_popover();
}

// Reloads the rows from the state on every call and selects one only when given an id. The methods
// that change bookmarks dispatch first and then call this, often with no id, just to bring the
// list up to date.
void Orvane::select_bookmark_row(const std::optional<std::string>& id) {
    BookmarksListHost* host = bookmarks_.list_host;
    core::app::AppState* state = state_->state();
    if (!host || !state) return;
    // One copy of the scope is used for reading the rows and for telling the host about it, so
    // both describe the same view.
    const std::optional<std::string> scope = state->bookmarks_view_root;
    host->set_rows(state->bookmark_visible_rows(scope), scope.has_value(), scope);
    if (id) host->select_row_by_id(*id);
}

// Reached from the popover dialog's on_ok, which leaves the decision about what the selected row
// does to the host.
void Orvane::confirm_bookmarks_selection() {
    if (bookmarks_popover_involved() && bookmarks_.list_host)
        bookmarks_.list_host->confirm_selected();
}

void Orvane::stop_bookmarks_auto_scroll() {
    if (bookmarks_.list_host) bookmarks_.list_host->tree().stop_drag_scroll();
}

void Orvane::begin_bookmark_rename(const std::optional<std::string>& id, const std::string& label) {
    // Without an id there is no row to edit, and without a host no list to edit it in; either way
    // nothing happens.
    if (id && bookmarks_.list_host) bookmarks_.list_host->begin_rename(*id, label);
}

namespace {
// Moves the focus to the next turn of the event loop, when the dialog that was closing or the
// editor that was ending has finished with it. A null host is accepted, so callers pass the
// pointer on untested.
void focus_later(BookmarksListHost* host) {
    if (!host) return;
    QPointer<BookmarksListHost> weak(host);
    QTimer::singleShot(0, host, [weak] {
        if (weak) weak->focus();
    });
}
}  // namespace

void Orvane::rename_bookmark(const std::string& id, std::string_view label) {
    // "  Docs " is stored as "Docs", while "   " trims to nothing and returns before any change,
    // leaving the old label.
    const std::string_view trimmed = core::text::trim_white_space(label);
    if (trimmed.empty()) return;
    dispatch(cmd::MutateBookmarks{BookmarkMutation{BookmarkMutation::Rename{id, std::string(trimmed)}}});
    select_bookmark_row(std::nullopt);
    focus_later(bookmarks_list_host());
}

void Orvane::remove_bookmark(const std::string& id) {
    // An edit under way for this id is dropped before the removal, so that no rename is left open
    // for a row that is about to go.
    if (bookmarks_.list_host) bookmarks_.list_host->drop_rename(id);
    dispatch(cmd::MutateBookmarks{BookmarkMutation{BookmarkMutation::Remove{{id}}}});
    select_bookmark_row(std::nullopt);
    focus_later(bookmarks_list_host());
}

// Both ways end in remove_bookmark: directly, or from the alert's on_ok when the state asks for a
// confirmation. Without a state no question is asked.
void Orvane::delete_bookmark(const std::string& id) {
    core::app::AppState* state = state_->state();
    if (state && state->bookmark_group_delete_needs_confirm(id))
        open_delete_group_dialog(id);
    else
        remove_bookmark(id);
}

void Orvane::create_bookmark_group() {
    core::app::AppState* state = state_->state();
    if (!state || !state->bookmarks_available()) return;
    BookmarksListHost* host = bookmarks_list_host();
    // The selected row decides where the group goes. When the state finds no valid parent from it,
    // the group is added without one.
    const core::bookmarks_ops::NewGroupParent parent =
        state->bookmarks_new_group_parent(host->selected_row_id());
    const std::optional<std::string> parent_id = parent.valid ? parent.parent_id : std::nullopt;
    // The id is made here and handed to the mutation, so that the same id can then reveal, select
    // and rename the new row without searching for it.
    const std::string id = core::new_uuid_v4();
    const std::string label = messages::bookmarks_new_group();
    dispatch(cmd::MutateBookmarks{BookmarkMutation{BookmarkMutation::AddGroup{parent_id, label, id}}});
    // A collapsed parent opens, so that the new group's row is there to be renamed.
    state->ensure_bookmark_visible_in_tree(id);
    // The reload has to precede begin_rename: the new group's row enters the list only here.
    select_bookmark_row(id);
    host->begin_rename(id, label);
}

// ---- The delete-group alert

void Orvane::open_delete_group_dialog(const std::string& id) {
    MainWindow* window = window_host();
    // The flag keeps a second request from stacking another alert on the first.
    if (!window || bookmarks_.delete_group_dialog_open) return;
    bookmarks_.delete_group_dialog_open = true;
    core::app::AppState* state = state_->state();
    // The alert names the group by its id when the state has no label for it.
    std::string label = id;
    if (state)
        if (auto found = state->bookmark_node_label(id)) label = *found;

    auto* content = new QWidget;
    content->setObjectName(QString::fromLatin1(kDeleteGroupId));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::kRemPixels * 3 / 4);
    auto* title = text_label(q(messages::bookmarks_delete_group_title(label)), 1.0, content,
                             "bookmark-delete-group-title");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(text_label(q(messages::bookmarks_delete_group_description()), 0.875, content,
                                 "bookmark-delete-group-description"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = footer_button(q(messages::bookmarks_delete_group_cancel()),
                                        "bookmark-delete-group-cancel", content);
    QPushButton* confirm =
        footer_button(q(messages::bookmarks_delete()), "bookmark-delete-group-confirm", content);
    // Enter's button, wherever the keyboard is.
    confirm->setProperty("primary", true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    content->setFixedWidth(360 - 32);

    QPointer<Orvane> self(this);
    // However the alert goes (a button, Enter, Escape), the flag goes with it.
    QObject::connect(content, &QObject::destroyed, this, [self] {
        if (self) self->bookmarks_.delete_group_dialog_open = false;
    });
    DialogLayer* layer = &window->dialogs();
    // The buttons go through the layer instead of doing the work themselves, so the group's
    // removal is written once, in on_ok, and cancelling once, in on_cancel.
    QObject::connect(cancel, &QPushButton::clicked, content, [layer] { layer->request_cancel(); });
    QObject::connect(confirm, &QPushButton::clicked, content, [layer] { layer->request_ok(); });
    window->dialogs().open(DialogSpec{
        .id = QString::fromLatin1(kDeleteGroupId),
        .content = content,
        .on_ok =
            [self, id] {
                // Returning true leaves the closing of the alert to the layer, unlike the
                // popover's handlers, which close for themselves and return false.
                if (!self) return true;
                self->bookmarks_.delete_group_dialog_open = false;
                // Runs while the alert is still on the stack. remove_bookmark only schedules the
                // list's focus, so the list takes the keyboard after this handler has returned.
                self->remove_bookmark(id);
                return true;
            },
        .on_cancel =
            [self] {
                if (self) self->bookmarks_.delete_group_dialog_open = false;
                return true;
            },
    });
}

// ---- Slots

void Orvane::open_modal_dialog(ModalRecord record) {
    MainWindow* window = window_host();
    if (agreement_pending_ || !window) return;
    // Remembers what the confirmation covers, the popover or the add-bookmark dialog, so that
    // close_slot_confirm can put it back. It must be saved before overlay_ becomes ModalDialog
    // below.
    bookmarks_.remembered_overlays[0] = overlay_;
    bookmarks_.modal_dialog = std::move(record);

    // Both kinds of record carry a slot, so one generic visitor reads it from either.
    const std::uint8_t slot =
        std::visit([](const auto& r) { return r.slot; }, *bookmarks_.modal_dialog);
    core::app::AppState* state = state_->state();
    const std::optional<std::string> holder =
        state ? state->bookmark_slot_occupant_id(slot) : std::nullopt;
    // The message names the slot's present holder by its label, by its id when no label is found,
    // and with an empty text when the slot has no holder.
    std::string label = holder.value_or(std::string());
    if (state && holder)
        if (auto found = state->bookmark_node_label(*holder)) label = *found;

    auto* content = new QWidget;
    content->setObjectName(QString::fromLatin1(kSlotConfirmId));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::kRemPixels * 3 / 4);
    auto* title = text_label(q(messages::bookmarks_slot_replace()), 1.0, content, "slot-confirm-title");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    column->addWidget(
        text_label(q(messages::bookmarks_slot_confirm(slot, label)), 0.875, content, "slot-confirm-message"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = footer_button(q(messages::connect_cancel()), "slot-confirm-cancel", content);
    QPushButton* no = footer_button(q(messages::bookmarks_slot_without()), "slot-confirm-no", content);
    QPushButton* ok = footer_button(q(messages::bookmarks_slot_replace()), "slot-confirm-ok", content);
    // Enter's button, wherever the keyboard is.
    ok->setProperty("primary", true);
    for (QPushButton* button : {cancel, no, ok})
        buttons->addWidget(button);
    column->addLayout(buttons);
    content->setFixedWidth(400);

    QPointer<Orvane> self(this);
    // Cancel applies nothing, No goes on without the slot, and Replace takes the slot over. Each
    // handler ends by closing the confirmation itself.
    QObject::connect(cancel, &QPushButton::clicked, content, [self] {
        if (self) self->cancel_slot_confirm();
    });
    QObject::connect(no, &QPushButton::clicked, content, [self] {
        if (self) self->decline_slot_replace();
    });
    QObject::connect(ok, &QPushButton::clicked, content, [self] {
        if (self) self->confirm_slot_replace();
    });
    window->dialogs().open(DialogSpec{
        .id = QString::fromLatin1(kSlotConfirmId),
        .content = content,
        .on_ok =
            [self] {
                // The handler closes the dialog through close_slot_confirm, so it returns false to
                // keep the layer from closing one as well.
                if (self) self->confirm_slot_replace();
                return false;
            },
        .on_cancel =
            [self] {
                if (self) self->cancel_slot_confirm();
                return false;
            },
    });
    // close_slot_confirm returns early unless overlay_ holds this case, so without it the
    // confirmation could not be closed.
    overlay_ = ModalDialog{};
    request_sync();
}

void Orvane::assign_slot_to_bookmark(const std::string& id, std::uint8_t slot) {
    core::app::AppState* state = state_->state();
    if (!state || !state->bookmarks_available()) return;
    // Only a different holder needs the question. If slot 3 belongs to bookmark "a", assigning 3
    // to "a" goes straight to the dispatch, while assigning it to "b" opens the confirmation and
    // returns with nothing changed.
    if (auto holder = state->bookmark_slot_occupant_id(slot); holder && *holder != id) {
        open_modal_dialog(SlotReplaceRecord{id, slot});
        return;
    }
    // The last value is the leave to replace a holder. It is true only in confirm_slot_replace,
    // after the user has agreed.
    dispatch(cmd::AssignBookmarkSlot{id, true, slot, false});
    if (bookmarks_popover_involved()) select_bookmark_row(std::nullopt);
}

void Orvane::clear_bookmark_slot(const std::string& id) {
    // Clearing uses the same command as assigning, with false in place of true and 0 where the
    // slot number would be.
    dispatch(cmd::AssignBookmarkSlot{id, false, 0, false});
    if (bookmarks_popover_involved()) select_bookmark_row(std::nullopt);
}

void Orvane::confirm_slot_replace() {
    if (!bookmarks_.modal_dialog) return;
    // A copy, because closing the confirmation resets modal_dialog while the pointers below still
    // point into the record.
    const ModalRecord record = *bookmarks_.modal_dialog;
    if (const auto* replace = std::get_if<SlotReplaceRecord>(&record)) {
        dispatch(cmd::AssignBookmarkSlot{replace->bookmark_id, true, replace->slot, true});
        // The popover is still covered here, so it is found among the remembered overlays and its
        // rows are fresh by the time it is uncovered.
        if (bookmarks_popover_involved()) select_bookmark_row(std::nullopt);
    } else if (const auto* add = std::get_if<AddWithSlotRecord>(&record)) {
        // The add request was held back until the question was answered. It now gets its slot
        // together with the leave to replace the holder.
        BookmarkMutation::AddPlace place = add->request;
        place.slot = add->slot;
        place.replace_slot = true;
        finish_add_with_slot(std::move(place));
        return;
    }
    close_slot_confirm();
}

// After Replace or No the bookmark is added; done, the confirmation and the add-bookmark
// dialog both close. Refused, the confirmation closes over the dialog, shown again as it was.
void Orvane::finish_add_with_slot(BookmarkMutation::AddPlace place) {
    core::app::AppState* state = state_->state();
    // Calls the state directly instead of dispatching, because the result decides whether the
    // add-bookmark dialog may close. A missing state counts as refused.
    const bool added = state && state->mutate_bookmarks_ui(BookmarkMutation{std::move(place)}).has_value();
    if (added && bookmarks_popover_involved()) select_bookmark_row(std::nullopt);
    close_slot_confirm();
    // Follows close_slot_confirm, which first takes the confirmation off the top and makes the
    // covered overlay current again.
    if (added) close_add_bookmark_dialog();
    request_sync();
}

void Orvane::decline_slot_replace() {
    if (!bookmarks_.modal_dialog) return;
    // A slot-replace record applies nothing: the slot keeps its bookmark.
    if (const auto* add = std::get_if<AddWithSlotRecord>(&*bookmarks_.modal_dialog)) {
        BookmarkMutation::AddPlace place = add->request;
        // The bookmark is still added, only without a slot, so the present holder keeps its own.
        place.slot.reset();
        place.replace_slot = false;
        finish_add_with_slot(std::move(place));
        return;
    }
    close_slot_confirm();
}

// Applies neither kind of record. A held-back add request is dropped with it, and the covered
// dialog comes back.
void Orvane::cancel_slot_confirm() {
    close_slot_confirm();
}

void Orvane::close_slot_confirm() {
    // Makes a second close harmless, and keeps the remembered overlay from being restored over one
    // that is not the confirmation.
    if (!holds<ModalDialog>(overlay_)) return;
    if (top_is(window_host(), kSlotConfirmId)) window_host()->dialogs().close_top();
    // The covered overlay is restored before the popover check below, which reads overlay_ to
    // decide whether the list needs the keyboard.
    overlay_ = bookmarks_.remembered_overlays[0];
    bookmarks_.remembered_overlays[0].reset();
    bookmarks_.modal_dialog.reset();
    // The layer showed the covered dialog again; the popover puts the keyboard back itself.
    if (holds<BookmarksPopover>(overlay_)) focus_later(bookmarks_.list_host);
    // The add-bookmark dialog shown again has its name field focused by the layer.
    request_sync();
}

void Orvane::jump_bookmark_slot(std::uint8_t slot) {
    const AppSnapshot snapshot = state_->snapshot_cached();
    // active_side true means the right panel. The jump is refused while that panel has an inline
    // edit open or is locked.
    const auto& panel = snapshot.active_side ? snapshot.right : snapshot.left;
    if (panel.inline_edit || panel.interaction_locked || !snapshot.bookmarks_available) return;
    dispatch(cmd::JumpBookmarkSlot{slot});
    core::app::AppState* state = state_->state();
    // Read after the dispatch, since the snapshot above predates the jump; without a state a new
    // snapshot is fetched. A view root set by now calls for the popover, which opens on that scope
    // or refreshes if it is already open.
    const bool scoped = state ? state->bookmarks_view_root.has_value()
                              : state_->snapshot_cached().bookmarks_view_root.has_value();
    if (scoped) open_bookmarks_popover();
}

}  // namespace orvane::app
