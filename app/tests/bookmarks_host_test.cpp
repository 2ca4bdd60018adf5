// The popover's host without a window, over a recording owner: the edit-mode state machine
// with the scoped popover, the confirm rules per mode, the inline rename's end rules and the
// kept search when new rows arrive.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "orvane/app/bookmarks/bookmarks_popover.hpp"
#include "support/eventually.hpp"

namespace {

using namespace orvane::app::bookmarks;
using orvane::app::test_support::eventually;
using orvane::core::bookmarks_store::BookmarkKind;

Row row(std::string id, std::uint64_t depth, BookmarkKind kind, std::string label) {
    Row r;
    r.id = std::move(id);
    r.label = std::move(label);
    r.depth = depth;
    r.kind = kind;
    r.expanded = kind == BookmarkKind::group;
    r.has_children = kind == BookmarkKind::group;
    return r;
}

std::vector<Row> rows() {
    return {row("work", 0, BookmarkKind::group, "Work"),
            row("docs", 1, BookmarkKind::place, "Docs"),
            row("home", 0, BookmarkKind::place, "Home")};
}

class Recorder final : public BookmarksOwner {
  public:
    std::vector<std::string> calls;
    std::vector<std::string> searched;

    std::vector<Row> search_rows(std::string_view query) override {
        searched.emplace_back(query);
        std::vector<Row> out;
        for (const Row& r : rows())
            if (r.label.find(query) != std::string::npos) out.push_back(r);
        return out;
    }
    QImage row_icon(const Row&) override { return {}; }
    std::optional<std::string> slot_occupant(std::uint8_t) override { return std::nullopt; }
    void open_bookmark(const std::string& id) override { calls.push_back("open " + id); }
    void toggle_group(const std::string& id) override { calls.push_back("toggle " + id); }
    void begin_rename(const std::string& id, const std::string& label) override {
        calls.push_back("begin " + id + " " + label);
    }
    void rename(const std::string& id, const std::string& label) override {
        calls.push_back("rename " + id + " " + label);
    }
    void delete_node(const std::string& id) override { calls.push_back("delete " + id); }
    void create_group() override { calls.push_back("create"); }
    void assign_slot(const std::string& id, std::uint8_t slot) override {
        calls.push_back("slot " + id + " " + std::to_string(slot));
    }
    void clear_slot(const std::string& id) override { calls.push_back("clear " + id); }
    void move(const MoveRequest& m) override { calls.push_back("move " + m.node_id + " " + m.target_id); }
    void expand_group(const std::string& id) override { calls.push_back("expand " + id); }
};

class BookmarksHost : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = std::make_unique<BookmarksListHost>(owner_, nullptr);
        host_->set_rows(rows(), false, std::nullopt);
    }
    QLineEdit* search() { return host_->tree().search_input(); }
    QWidget* footer() { return host_->findChild<QWidget*>("bookmarks-new-group-footer"); }
    QLineEdit* editor() { return host_->findChild<QLineEdit*>("bookmark-rename"); }
    void settle() { QTest::qWait(20); }
    // The focus leaves the rename input for the list.
    void focus_out(QLineEdit* input) {
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(input, &out);
    }

    Recorder owner_;
    std::unique_ptr<BookmarksListHost> host_;
};

TEST_F(BookmarksHost, EditModeClearsTheSearchShowsTheFooterAndScopingLeavesIt) {
    search()->setText("Doc");
    ASSERT_TRUE(eventually([&] { return host_->tree().delegate().rows().size() == 1; }));
    host_->toggle_edit_mode();
    EXPECT_TRUE(host_->edit_mode());
    EXPECT_TRUE(search()->text().isEmpty());
    EXPECT_EQ(host_->tree().delegate().rows().size(), 3u);
    EXPECT_TRUE(host_->tree().delegate().interactive());
    EXPECT_FALSE(footer()->isHidden());
    EXPECT_EQ(host_->tree().edit_toggle()->toolTip(), QStringLiteral("Done editing"));

    // A scoped list leaves edit mode and refuses to enter it.
    host_->set_rows(rows(), true, "work");
    EXPECT_FALSE(host_->edit_mode());
    EXPECT_FALSE(host_->tree().delegate().interactive());
    EXPECT_TRUE(footer()->isHidden());
    host_->toggle_edit_mode();
    EXPECT_FALSE(host_->edit_mode());

    host_->set_rows(rows(), false, std::nullopt);
    host_->toggle_edit_mode();
    ASSERT_TRUE(host_->edit_mode());
    host_->toggle_edit_mode();
    EXPECT_FALSE(host_->edit_mode());
    EXPECT_EQ(host_->tree().edit_toggle()->toolTip(), QStringLiteral("Edit bookmarks"));
    host_->toggle_edit_mode();
    host_->reset();
    EXPECT_FALSE(host_->edit_mode());
    EXPECT_EQ(host_->tree().delegate().selected(), std::nullopt);
}

TEST_F(BookmarksHost, FooterHidesWhileASearchTextIsTyped) {
    host_->toggle_edit_mode();
    ASSERT_FALSE(footer()->isHidden());
    host_->tree().set_list_focus(false);
    search()->setText("Do");
    ASSERT_TRUE(eventually([&] { return footer()->isHidden(); }));
    search()->clear();
    EXPECT_TRUE(eventually([&] { return !footer()->isHidden(); }));
}

TEST_F(BookmarksHost, ConfirmOpensAndFoldsWhileBrowsingAndDoesNothingInEditMode) {
    host_->select_row_by_id("home");
    host_->confirm_selected();
    ASSERT_TRUE(eventually([&] { return owner_.calls.size() == 1; }));
    EXPECT_EQ(owner_.calls.back(), "open home");
    host_->select_row_by_id("work");
    host_->confirm_selected();
    ASSERT_TRUE(eventually([&] { return owner_.calls.size() == 2; }));
    EXPECT_EQ(owner_.calls.back(), "toggle work");

    host_->toggle_edit_mode();
    host_->select_row_by_id("home");
    host_->confirm_selected();
    settle();
    EXPECT_EQ(owner_.calls.size(), 2u);
    // Selecting the selected row again arms the rename, which the next confirm starts.
    host_->tree().delegate().select_row(2);
    host_->tree().confirm_selected();
    ASSERT_TRUE(eventually([&] { return owner_.calls.size() == 3; }));
    EXPECT_EQ(owner_.calls.back(), "begin home Home");
}

TEST_F(BookmarksHost, RenameEndsByEnterOrFocusLossAndABlankTextKeepsTheLabel) {
    host_->toggle_edit_mode();
    host_->begin_rename("docs", "Docs");
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->text(), QStringLiteral("Docs"));
    EXPECT_EQ(editor()->selectedText(), QStringLiteral("Docs"));
    EXPECT_EQ(host_->tree().delegate().renaming_id(), "docs");

    // Enter on a blank text keeps the rename open.
    editor()->setText("   ");
    host_->confirm_selected();
    settle();
    ASSERT_NE(editor(), nullptr);
    EXPECT_TRUE(owner_.calls.empty());

    // Focus leaving a blank text: closed, no rename.
    focus_out(editor());
    ASSERT_TRUE(eventually([&] { return !host_->renaming_id(); }));
    EXPECT_TRUE(owner_.calls.empty());

    host_->begin_rename("docs", "Docs");
    editor()->setText("Papers");
    host_->confirm_selected();
    EXPECT_EQ(owner_.calls, std::vector<std::string>{"rename docs Papers"});
    EXPECT_FALSE(host_->renaming_id());

    host_->begin_rename("home", "Home");
    editor()->setText("House");
    focus_out(editor());
    ASSERT_TRUE(eventually([&] { return owner_.calls.size() == 2; }));
    EXPECT_EQ(owner_.calls.back(), "rename home House");
}

TEST_F(BookmarksHost, LeavingEditModeSendsAnyRenameButABlankOne) {
    host_->toggle_edit_mode();
    host_->begin_rename("docs", "Docs");
    editor()->setText("  ");
    host_->toggle_edit_mode();
    settle();
    EXPECT_TRUE(owner_.calls.empty());
    EXPECT_FALSE(host_->renaming_id());

    host_->toggle_edit_mode();
    host_->begin_rename("docs", "Docs");  // unchanged text is still sent
    host_->toggle_edit_mode();
    ASSERT_TRUE(eventually([&] { return !owner_.calls.empty(); }));
    EXPECT_EQ(owner_.calls, std::vector<std::string>{"rename docs Docs"});

    // A reopened popover starts browsing with no rename.
    host_->toggle_edit_mode();
    host_->begin_rename("docs", "Docs");
    host_->reset();
    settle();
    EXPECT_FALSE(host_->edit_mode());
    EXPECT_FALSE(host_->renaming_id());
    EXPECT_EQ(owner_.calls.size(), 1u);
}

TEST_F(BookmarksHost, NewRowsKeepAnOpenSearch) {
    search()->setText("Home");
    ASSERT_TRUE(eventually([&] { return host_->tree().delegate().rows().size() == 1; }));
    host_->set_rows(rows(), false, std::nullopt);
    EXPECT_EQ(host_->tree().delegate().rows().size(), 1u);
    EXPECT_EQ(host_->tree().delegate().rows()[0].id, "home");
}

}  // namespace
