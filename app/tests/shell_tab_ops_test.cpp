// The tab-op queue: previewers' calls only queue; the root view applies them at its next
// drain, finding tabs to activate by id.

#include <gtest/gtest.h>

#include "orvane/app/tab_host.hpp"
#include "shell_fake_state.hpp"

namespace {

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;
namespace cmd = core::app::cmd;

class ShellTabOps : public RootFixture {
  protected:
    // Replaces the tab rows of one side in the snapshot, the right one when `side` is true. Only
    // the ids are filled in, as activation looks tabs up by id.
    void tabs(bool side, std::vector<std::uint64_t> ids) {
        auto& rows = (side ? state_->snap.right : state_->snap.left).tabs;
        rows.clear();
        for (std::uint64_t id : ids) {
            core::app::TabRow row;
            row.id = id;
            rows.push_back(row);
        }
    }
};

TEST_F(ShellTabOps, OperationsApplyInOrderAtTheNextDrain) {
    // The ref carries tab id 7 and the right side, and both turn up in the commands it queues.
    const auto ref = tab_host::make_tab_ref(root_->tab_ops(), 7, true);
    ref.set_modified(true);
    ref.set_title("notes.md");
    ref.set_icon(std::nullopt);
    // Not merged with the first set_modified: the drain yields four commands, and the last one
    // leaves the tab unmodified.
    ref.set_modified(false);
    EXPECT_TRUE(state_->applied.empty());

    tab_host::drain_tab_ops(*root_);
    ASSERT_EQ(state_->applied.size(), 4u);
    // std::get throws when the variant holds another command, so each of these lines checks the
    // kind and the order as well as the value.
    const auto& first = std::get<cmd::SetTabModified>(state_->applied[0].value);
    EXPECT_EQ(first.tab_id, 7u);
    EXPECT_TRUE(first.side);
    EXPECT_TRUE(first.modified);
    EXPECT_EQ(std::get<cmd::SetTabTitle>(state_->applied[1].value).title, "notes.md");
    // An empty icon is still a command of its own, not a call to be skipped.
    EXPECT_FALSE(std::get<cmd::SetTabIcon>(state_->applied[2].value).icon);
    EXPECT_FALSE(std::get<cmd::SetTabModified>(state_->applied[3].value).modified);
    EXPECT_EQ(jobs_->listing_work, 4);  // each went through dispatch

    tab_host::drain_tab_ops(*root_);  // nothing left
    EXPECT_EQ(state_->applied.size(), 4u);
}

TEST_F(ShellTabOps, ActivateFindsTheTabByIdAtDrainTime) {
    tabs(false, {3, 7, 9});
    const auto ref = tab_host::make_tab_ref(root_->tab_ops(), 7, false);
    ref.activate();
    // Tab 7 was at index 1 when activate was called and is at index 0 now. The command must carry
    // 0; an index worked out at the call would select tab 9.
    tabs(false, {7, 9});  // a tab before it closed after the call
    tab_host::drain_tab_ops(*root_);
    ASSERT_EQ(state_->applied.size(), 1u);
    const auto& select = std::get<cmd::SelectTab>(state_->applied[0].value);
    EXPECT_EQ(select.index, 0u);
    EXPECT_FALSE(select.side);

    ref.activate();
    // The id is no longer found at the drain, so the operation is dropped without any command and
    // the count stays at 1.
    tabs(false, {9});  // closed
    tab_host::drain_tab_ops(*root_);
    EXPECT_EQ(state_->applied.size(), 1u);
}

TEST_F(ShellTabOps, AnOperationQueuedDuringADrainWaitsForTheNextOne) {
    const auto ref = tab_host::make_tab_ref(root_->tab_ops(), 2, false);
    state_->on_apply = [&](const AppCommand&) {
        // Runs while the drain is applying a command. The size check lets only the first command
        // queue another, so the title change does not queue one in turn.
        if (state_->applied.size() == 1) ref.set_title("again");
    };
    ref.set_modified(true);
    tab_host::drain_tab_ops(*root_);
    // A drain that ran until the queue was empty would already show 2 here.
    EXPECT_EQ(state_->applied.size(), 1u);
    tab_host::drain_tab_ops(*root_);
    EXPECT_EQ(state_->applied.size(), 2u);
}

}  // namespace
