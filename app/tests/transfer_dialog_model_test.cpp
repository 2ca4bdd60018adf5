// The transfer dialog decided from snapshots: titles, status lines, the bar, the parts of
// each phase, the preserve options, and the command of every key action and control.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvane/app/dialogs/transfer_model.hpp"
#include "orvane/i18n/locale.hpp"

namespace {

using namespace orvane::app::dialogs::transfer;
using orvane::core::transfer::PendingConflict;
using orvane::core::transfer::TransferKind;
using orvane::core::transfer::TransferPhase;
using orvane::ui::ActionId;
namespace cmd = orvane::core::app::cmd;

// set_locale acts on no object, so a choice outlives the test that made it. SetUp picks English
// for the expected texts, and TearDown puts it back after Titles, which ends with Russian set.
class TransferDialogModel : public ::testing::Test {
  protected:
    void SetUp() override { orvane::i18n::set_locale(orvane::i18n::Locale::En); }
    void TearDown() override { orvane::i18n::set_locale(orvane::i18n::Locale::En); }
};

// Fields not set here keep the defaults of TransferSnapshot, and expectations rest on them:
// trash_available and preserve_attributes start as true, which is why a plain Ready delete offers
// the permanent option and the attribute toggle while scanning gives preserve=0. Changing such a
// default changes results in the tables below.
TransferSnapshot snap(TransferKind kind, TransferPhase phase) {
    TransferSnapshot s;
    s.kind = kind;
    s.phase = phase;
    s.destination_label = "/home/u/dest";
    return s;
}

// Takes the snapshot by value, so several cases can be derived from one const base. Copies of the
// result share one list, held through a pointer to const.
TransferSnapshot with_names(TransferSnapshot s, std::vector<std::string> names) {
    s.names = std::make_shared<const std::vector<std::string>>(std::move(names));
    return s;
}

// The command as a short text, so that a table compares whole commands.
std::string describe(const std::optional<AppCommand>& command) {
    if (!command) return "none";
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            // The generic lambda is compiled once for each command type, so these tests have to be
            // if constexpr: a plain if would look up c.value in commands that have no such member,
            // and the build would fail. A type without a branch becomes "other", which no expected
            // text here matches. A conflict answer carries the task id when there is one:
            // resolve#7=1 against resolve=1.
            if constexpr (std::is_same_v<C, cmd::CancelTransfer>) return "cancel";
            else if constexpr (std::is_same_v<C, cmd::ProceedTransfer>) return "proceed";
            else if constexpr (std::is_same_v<C, cmd::QueueTransfer>) return "queue";
            else if constexpr (std::is_same_v<C, cmd::RunTransferInBackground>) return "run-now";
            else if constexpr (std::is_same_v<C, cmd::SetDeletePermanent>)
                return std::string("delete-permanent=") + (c.value ? "1" : "0");
            else if constexpr (std::is_same_v<C, cmd::SetPreserveAttributes>)
                return std::string("preserve=") + (c.value ? "1" : "0");
            else if constexpr (std::is_same_v<C, cmd::SetPreservePermissions>)
                return std::string("permissions=") + (c.value ? "1" : "0");
            else if constexpr (std::is_same_v<C, cmd::SetPreserveTimestamps>)
                return std::string("dates=") + (c.value ? "1" : "0");
            else if constexpr (std::is_same_v<C, cmd::SetPreserveOwner>)
                return std::string("owner=") + (c.value ? "1" : "0");
            else if constexpr (std::is_same_v<C, cmd::ResolveConflict>)
                return (c.task_id ? "resolve#" + std::to_string(*c.task_id) : std::string("resolve")) +
                       "=" + std::to_string(c.decision);
            else return "other";
        },
        command->value);
}

// Copy and move build the title from the destination label, delete from the names. One name is
// quoted; the other numbers, zero included, give a count.
TEST_F(TransferDialogModel, Titles) {
    EXPECT_EQ(title_text(snap(TransferKind::Copy, TransferPhase::Ready)), "Copying to /home/u/dest");
    EXPECT_EQ(title_text(snap(TransferKind::Move, TransferPhase::Ready)), "Moving to /home/u/dest");
    const auto del = snap(TransferKind::Delete, TransferPhase::Ready);
    EXPECT_EQ(title_text(with_names(del, {"a.txt"})), "Delete \"a.txt\"?");
    EXPECT_EQ(title_text(with_names(del, {"a", "b"})), "Delete 2 items?");
    EXPECT_EQ(title_text(with_names(del, {})), "Delete 0 items?");

    // Russian chooses the noun form by the number: 2 takes one ending and 5 another, so a singular
    // and plural pair as in English would not be enough.
    orvane::i18n::set_locale(orvane::i18n::Locale::Ru);
    EXPECT_EQ(title_text(with_names(del, {"a", "b"})), "Удалить 2 объекта?");
    EXPECT_EQ(title_text(with_names(del, {"a", "b", "c", "d", "e"})), "Удалить 5 объектов?");
}

TEST_F(TransferDialogModel, StatusLineByPhaseAndKind) {
    auto scanning = snap(TransferKind::Copy, TransferPhase::Scanning);
    scanning.scanned = 12;
    auto ready = snap(TransferKind::Copy, TransferPhase::Ready);
    ready.files_total = 3;
    ready.scanned = 5;  // the larger count shows
    // The copy inherits both counts and adds a known size, 1536 / 1024 = 1.5 KB, which is appended
    // to the same "5 files".
    auto ready_bytes = ready;
    ready_bytes.total_bytes = 1536;
    auto ready_one = ready;
    ready_one.files_total = 1;
    ready_one.scanned = 0;
    auto running = snap(TransferKind::Copy, TransferPhase::Running);
    running.current = "big.iso";
    auto conflict = snap(TransferKind::Copy, TransferPhase::AwaitingDecision);
    conflict.pending_conflict = PendingConflict{"/src/c.txt", "a/b/c.txt"};
    auto conflict_bare = conflict;
    // In the case before, both paths end in c.txt, so it shows just that the folders are cut off.
    // Here x and plain.txt differ, which proves that the second path is the one shown.
    conflict_bare.pending_conflict = PendingConflict{"x", "plain.txt"};
    auto conflict_none = conflict;
    conflict_none.pending_conflict.reset();
    conflict_none.current = "from-status";

    // The three Running cases made directly by snap set no current name, so the text falls back to
    // a verb chosen by the kind.
    const struct {
        TransferSnapshot s;
        const char* text;
    } cases[] = {
        {scanning, "Scanning…  files found: 12"},
        {ready, "5 files"},
        {ready_bytes, "5 files, 1.5 KB"},
        {ready_one, "1 file"},
        {running, "big.iso"},
        {snap(TransferKind::Copy, TransferPhase::Running), "Copying…"},
        {snap(TransferKind::Move, TransferPhase::Running), "Moving…"},
        {snap(TransferKind::Delete, TransferPhase::Running), "Deleting…"},
        {conflict, "File already exists: c.txt"},
        {conflict_bare, "File already exists: plain.txt"},
        {conflict_none, "File already exists: from-status"},
        {snap(TransferKind::Delete, TransferPhase::Cancelled), "Cancelling…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_text(c.s), c.text) << "phase " << c.s.phase;
}

TEST_F(TransferDialogModel, ProgressValues) {
    auto with = [](TransferPhase phase, std::optional<std::uint64_t> total, std::uint64_t done) {
        auto s = snap(TransferKind::Copy, phase);
        s.total_bytes = total;
        s.bytes_done = done;
        return s;
    };
    // Scanning and Cancelled give a fixed 35 marked busy, although 50 of 100 bytes would make 50.
    // Running and AwaitingDecision divide: 50 of 200 is 25, 100 of 200 is 50. More bytes than the
    // total, 150 of 100, stop at 100, and a total that is 0 or unknown gives 0 instead of a
    // division.
    const struct {
        TransferSnapshot s;
        ProgressValue value;
    } cases[] = {
        {with(TransferPhase::Scanning, 100, 50), {35, true}},
        {with(TransferPhase::Cancelled, 100, 50), {35, true}},
        {with(TransferPhase::Ready, 100, 50), {0, false}},
        {with(TransferPhase::Running, 200, 50), {25, false}},
        {with(TransferPhase::AwaitingDecision, 200, 100), {50, false}},
        {with(TransferPhase::Running, 100, 150), {100, false}},
        {with(TransferPhase::Running, 0, 10), {0, false}},
        {with(TransferPhase::Running, std::nullopt, 10), {0, false}},
    };
    for (const auto& c : cases) {
        const ProgressValue v = progress_value(c.s);
        EXPECT_EQ(v, c.value) << "phase " << c.s.phase << " done " << c.s.bytes_done << ": "
                              << v.percent << (v.busy ? " busy" : "");
    }
}

TEST_F(TransferDialogModel, PartsOfEachPhase) {
    auto ready_delete = snap(TransferKind::Delete, TransferPhase::Ready);
    auto no_trash = ready_delete;
    no_trash.trash_available = false;
    auto conflict = snap(TransferKind::Move, TransferPhase::AwaitingDecision);
    auto conflict_multi = conflict;
    // Set on a move and on a delete conflict, because the row for all items needs both multi_item
    // and a kind that offers conflict buttons.
    conflict_multi.multi_item = true;
    auto conflict_delete = snap(TransferKind::Delete, TransferPhase::AwaitingDecision);
    conflict_delete.multi_item = true;

    // Whole structs are compared and a part not named in the initializer keeps its default, so a
    // part that wrongly appears fails just like a missing one. While scanning, the start buttons
    // are there but proceed_enabled stays false: the transfer can be queued before the scan ends,
    // not started.
    EXPECT_EQ(dialog_shape(snap(TransferKind::Copy, TransferPhase::Scanning)),
              (DialogShape{.options_row = true, .buttons = ButtonsRow::Start}));
    EXPECT_EQ(dialog_shape(snap(TransferKind::Copy, TransferPhase::Ready)),
              (DialogShape{.options_row = true, .buttons = ButtonsRow::Start, .proceed_enabled = true}));
    EXPECT_EQ(dialog_shape(ready_delete),
              (DialogShape{.options_row = true, .buttons = ButtonsRow::Start, .proceed_enabled = true,
                           .delete_options = true, .delete_permanent_enabled = true}));
    EXPECT_FALSE(dialog_shape(no_trash).delete_permanent_enabled);
    EXPECT_EQ(dialog_shape(snap(TransferKind::Copy, TransferPhase::Running)),
              (DialogShape{.buttons = ButtonsRow::Running, .metrics = true}));
    // Cancelled shares the button row of Running but shows no metrics, so the two phases can't be
    // treated as one.
    EXPECT_EQ(dialog_shape(snap(TransferKind::Copy, TransferPhase::Cancelled)),
              (DialogShape{.buttons = ButtonsRow::Running}));
    EXPECT_EQ(dialog_shape(conflict),
              (DialogShape{.buttons = ButtonsRow::Conflict, .conflict_buttons = true}));
    EXPECT_TRUE(dialog_shape(conflict_multi).apply_to_all_row);
    // A delete has no destination file to replace or rename, so even with several items it gets
    // neither the answer buttons nor the row for all items.
    EXPECT_EQ(dialog_shape(conflict_delete), (DialogShape{.buttons = ButtonsRow::Conflict}));

    EXPECT_EQ(key_context(conflict), "TransferResolve");
    // These four phases share one key context, so the context alone doesn't tell which keys apply;
    // command_for_action decides that, for example by giving nothing for TransferProceed while
    // scanning.
    for (auto phase : {TransferPhase::Scanning, TransferPhase::Ready, TransferPhase::Running,
                       TransferPhase::Cancelled})
        EXPECT_EQ(key_context(snap(TransferKind::Copy, phase)), "TransferStart") << phase;
}

TEST_F(TransferDialogModel, PreserveSummary) {
    auto s = snap(TransferKind::Copy, TransferPhase::Ready);
    // An attribute counts when it is both chosen and supported by the destination. The three
    // choices are on by default, so full support makes all of them count and gives "All" instead
    // of a list.
    s.dest_can_chmod = s.dest_can_set_times = s.dest_can_chown = true;
    EXPECT_EQ(preserve_summary(s), "All");
    s.dest_can_chown = false;  // chosen but not supported
    EXPECT_EQ(preserve_summary(s), "Permissions, Dates");
    s.preserve_permissions = false;
    EXPECT_EQ(preserve_summary(s), "Dates");
    // Owner is still chosen, but the destination can't set it, so nothing counts and the general
    // label appears.
    s.preserve_timestamps = false;
    EXPECT_EQ(preserve_summary(s), "Preserve attributes");
    // The choice of owner was not cleared in between, so it takes effect again once the
    // destination supports it.
    s.dest_can_chown = true;
    EXPECT_EQ(preserve_summary(s), "Owner");
}

TEST_F(TransferDialogModel, PreserveMenuStatesAndFlips) {
    auto s = snap(TransferKind::Copy, TransferPhase::Ready);
    s.dest_can_chmod = true;
    s.dest_can_set_times = true;
    s.dest_can_chown = false;
    s.preserve_timestamps = false;
    const auto items = preserve_details_menu(s);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "Permissions");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_TRUE(items[0].checked);
    EXPECT_EQ(describe(items[0].command), "permissions=0");
    EXPECT_EQ(items[1].label, "Dates");
    EXPECT_TRUE(items[1].enabled);
    EXPECT_FALSE(items[1].checked);
    EXPECT_EQ(describe(items[1].command), "dates=1");
    EXPECT_EQ(items[2].label, "Owner");
    EXPECT_FALSE(items[2].enabled);
    EXPECT_FALSE(items[2].checked) << "chosen but unsupported shows unchecked";
    // The command flips the stored choice, not the drawn tick. Owner is stored as on and drawn
    // unchecked, so it gives 0; flipping the tick would give 1.
    EXPECT_EQ(describe(items[2].command), "owner=0");
}

TEST_F(TransferDialogModel, KeyActionsFollowThePhase) {
    auto copy = [](TransferPhase phase) { return snap(TransferKind::Copy, phase); };
    auto del = [](TransferPhase phase, bool trash = true) {
        auto s = snap(TransferKind::Delete, phase);
        s.trash_available = trash;
        s.delete_permanent = false;
        return s;
    };
    auto copy_ready = copy(TransferPhase::Ready);
    copy_ready.preserve_attributes = false;
    const std::optional<TransferSnapshot> none;
    // Cancel gives its command even without a transfer, while proceed then gives none. The
    // attribute toggle is refused for a delete and the permanent toggle for a copy, and both are
    // refused once the transfer runs. Conflict answers are refused while running and, as with
    // replace, for a delete. TransferToggleApplyToAll gives no command even in a conflict: that
    // flag comes from the caller, as the last argument.
    const struct {
        std::optional<TransferSnapshot> s;
        ActionId action;
        const char* command;
    } cases[] = {
        {copy(TransferPhase::Ready), ActionId::TransferProceed, "proceed"},
        {copy(TransferPhase::Scanning), ActionId::TransferProceed, "none"},
        {copy(TransferPhase::Running), ActionId::TransferProceed, "none"},
        {none, ActionId::TransferProceed, "none"},
        {copy(TransferPhase::Scanning), ActionId::TransferQueue, "queue"},
        {copy(TransferPhase::Running), ActionId::TransferQueue, "queue"},
        {copy(TransferPhase::AwaitingDecision), ActionId::TransferQueue, "none"},
        {copy(TransferPhase::Ready), ActionId::TransferRunInBackground, "run-now"},
        {copy(TransferPhase::AwaitingDecision), ActionId::TransferRunInBackground, "none"},
        {copy(TransferPhase::AwaitingDecision), ActionId::Cancel, "cancel"},
        {none, ActionId::Cancel, "cancel"},
        {copy_ready, ActionId::TransferTogglePreserveAttributes, "preserve=1"},
        {copy(TransferPhase::Scanning), ActionId::TransferTogglePreserveAttributes, "preserve=0"},
        {copy(TransferPhase::Running), ActionId::TransferTogglePreserveAttributes, "none"},
        {del(TransferPhase::Ready), ActionId::TransferTogglePreserveAttributes, "none"},
        {del(TransferPhase::Ready), ActionId::TransferToggleDeletePermanent, "delete-permanent=1"},
        {del(TransferPhase::Scanning), ActionId::TransferToggleDeletePermanent, "delete-permanent=1"},
        {del(TransferPhase::Ready, false), ActionId::TransferToggleDeletePermanent, "none"},
        {del(TransferPhase::Running), ActionId::TransferToggleDeletePermanent, "none"},
        {copy(TransferPhase::Ready), ActionId::TransferToggleDeletePermanent, "none"},
        {copy(TransferPhase::AwaitingDecision), ActionId::TransferConflictSkip, "resolve=0"},
        {copy(TransferPhase::AwaitingDecision), ActionId::TransferConflictReplace, "resolve=1"},
        {copy(TransferPhase::AwaitingDecision), ActionId::TransferConflictRename, "resolve=2"},
        {copy(TransferPhase::Running), ActionId::TransferConflictSkip, "none"},
        {del(TransferPhase::AwaitingDecision), ActionId::TransferConflictReplace, "none"},
        {copy(TransferPhase::AwaitingDecision), ActionId::TransferToggleApplyToAll, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(command_for_action(c.s, c.action, false)), c.command)
            << c.action << " in " << (c.s ? to_string(c.s->phase) : "no transfer");
}

// The for-all answers lie three above the plain ones: skip goes from 0 to 3, replace from 1 to 4,
// rename from 2 to 5. The key actions and conflict_decision have to agree on these numbers, or a
// key would send another answer than the one it names.
TEST_F(TransferDialogModel, ApplyToAllTurnsTheAnswersIntoTheirForAllForms) {
    const auto conflict = snap(TransferKind::Copy, TransferPhase::AwaitingDecision);
    EXPECT_EQ(describe(command_for_action(conflict, ActionId::TransferConflictSkip, true)), "resolve=3");
    EXPECT_EQ(describe(command_for_action(conflict, ActionId::TransferConflictReplace, true)),
              "resolve=4");
    EXPECT_EQ(describe(command_for_action(conflict, ActionId::TransferConflictRename, true)),
              "resolve=5");
    for (std::uint8_t base = 0; base < 3; ++base) {
        EXPECT_EQ(conflict_decision(base, false), base);
        EXPECT_EQ(conflict_decision(base, true), base + 3);
    }
    // The offset is added to 0, 1 and 2; added again here it would turn 4 into 7.
    EXPECT_EQ(conflict_decision(4, true), 4) << "a for-all answer stays as it is";
}

TEST_F(TransferDialogModel, EveryOpeningClearsBothHostFlags) {
    // Both flags are set by hand first, so the checks can't pass on values that were false from
    // the start.
    HostFlags flags;
    flags.apply_to_all = true;
    flags.focus_taken = true;
    flags.reset_on_open();
    EXPECT_FALSE(flags.apply_to_all);
    EXPECT_FALSE(flags.focus_taken);
}

TEST_F(TransferDialogModel, DeletePermanentCheckboxSendsOnlyAChange) {
    auto s = snap(TransferKind::Delete, TransferPhase::Ready);
    s.delete_permanent = false;
    // The second argument says whether the box is drawn enabled, the third is the value the click
    // asks for. An unchanged value, a disabled box and a missing transfer each suppress the
    // command.
    EXPECT_EQ(describe(delete_permanent_click(s, true, true)), "delete-permanent=1");
    EXPECT_EQ(describe(delete_permanent_click(s, true, false)), "none") << "the value it already has";
    EXPECT_EQ(describe(delete_permanent_click(s, false, true)), "none") << "drawn disabled";
    EXPECT_EQ(describe(delete_permanent_click(std::nullopt, true, true)), "none");
}

TEST_F(TransferDialogModel, LastPathPart) {
    EXPECT_EQ(last_path_part("a/b/c.txt"), "c.txt");
    EXPECT_EQ(last_path_part("c.txt"), "c.txt");
    // The text after the last slash is taken as it is, so a trailing slash leaves an empty part.
    EXPECT_EQ(last_path_part("dir/"), "");
}

}  // namespace
