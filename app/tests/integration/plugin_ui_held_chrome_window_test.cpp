// A UI plug-in whose chrome takes its time, in the real window: while the facet is held the
// window goes on taking keys and moving between folders; once released, the chrome of the
// folder shown appears, and an answer for a folder already left is never drawn.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/core/app/app_state.hpp"
#include "support/eventually.hpp"
#include "support/quiet_facet.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
namespace pui = plugin_host::ui;
using test_support::eventually;

// Chrome of one tag, labelled with the folder asked for. Each ask waits until the test
// releases it; one made on the UI thread is answered at once, so that a window that asks
// there fails the test instead of hanging.
class HeldFacet final : public test_support::QuietFacet {
  public:
    explicit HeldFacet(std::thread::id ui_thread) : ui_thread_(ui_thread) {}

    // Lets the first n asks answer.
    void release(std::size_t n) {
        std::lock_guard lock(mutex_);
        released_ = n;
        changed_.notify_all();
    }
    // The folders asked for, in order, and whether any ask came on the UI thread.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    bool asked_on_ui_thread() const {
        std::lock_guard lock(mutex_);
        return on_ui_thread_;
    }

    std::string_view plugin_id() const override { return "held"; }
    pui::ChromeSubscriptions chrome_subscriptions() const override {
        return {true, false, false, true};
    }
    bool applies_to(const pui::PanelContext&) override { return true; }
    pui::PanelChrome render_panel_chrome(const pui::PanelContext& context) override {
        std::unique_lock lock(mutex_);
        const std::size_t index = asked_.size();
        asked_.push_back(context.cwd);
        if (std::this_thread::get_id() == ui_thread_) {
            on_ui_thread_ = true;
        } else {
            changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ > index; });
        }
        pui::PanelChrome chrome;
        chrome.top.push_back(ui_model::UiNode{
            ui_model::UiNode::Tag{"where", context.cwd, std::nullopt, std::nullopt}});
        return chrome;
    }

  private:
    const std::thread::id ui_thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> asked_;
    std::size_t released_ = 0;
    bool on_ui_thread_ = false;
};

class HeldChromeWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::empty_profile();
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        fs::create_directories(home_ / "sub");
        std::ofstream(home_ / "sub" / "one.txt") << "1";
        std::ofstream(home_ / "sub" / "two.txt") << "2";
        facet_ = std::make_shared<HeldFacet>(std::this_thread::get_id());
    }
    void TearDown() override {
        facet_->release(1000);
        win_.close();
    }

    core::app::AppState& state() { return win_.state(); }
    // The label of the side's chrome tag as drawn, or none.
    std::optional<QString> drawn_label(bool side) {
        auto* tag = win_.find(QStringLiteral("chrome-%1-held-where").arg(side ? 1 : 0));
        if (!tag) return std::nullopt;
        const auto labels = tag->findChildren<QLabel*>();
        if (labels.isEmpty()) return std::nullopt;
        return labels.back()->text();
    }

    fs::path home_;
    std::shared_ptr<HeldFacet> facet_;
    test_support::TestWindow win_;
};

TEST_F(HeldChromeWindow, KeysGoOnWhileTheChromeIsHeldAndAnAnswerForAFolderLeftIsDropped) {
    core::ui_plugins::UiRegistry registry;
    registry.register_facet(facet_);
    win_.build(std::make_unique<AppStatePort>(core::app::AppState::with_registries(
        *vfs::MountRegistry::make(), std::move(registry), {})));
    navigation::install_navigation(*win_.root);
    // Every chrome the left panel draws, as drawn.
    std::vector<std::string> left_drawn;
    win_.root->on_sync([&](const core::app::AppSnapshot& s) {
        for (const auto& n : s.left.chrome_top)
            if (const auto* tag = std::get_if<ui_model::UiNode::Tag>(&n.node.value))
                left_drawn.push_back(tag->label);
    });
    ASSERT_TRUE(win_.show());
    win_.settle();
    ASSERT_TRUE(eventually([&] { return state().entry_info(false, 1).has_value(); }));
    // Both panels' chrome of the home folder is asked for, and held.
    ASSERT_TRUE(eventually([&] { return facet_->asked().size() == 2; }));
    EXPECT_FALSE(facet_->asked_on_ui_thread());

    // Into sub by keys: the window takes them while the facet is held.
    win_.find(QStringLiteral("list-0"))->setFocus(Qt::OtherFocusReason);
    win_.put_cursor_on("sub");
    win_.press(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] {
        win_.settle();
        return state().entry_info(false, 1) && state().entry_info(false, 1)->name == "one.txt";
    }));
    const std::size_t cursor = state().left.cursor;
    win_.press(Qt::Key_Down);
    win_.settle();
    EXPECT_EQ(state().left.cursor, cursor + 1);
    EXPECT_EQ(drawn_label(false), std::nullopt);

    // The home folder's answers come: the right panel, still there, draws its own; the left
    // one's is dropped and the left panel asks again for sub.
    const std::string sub = (home_ / "sub").string();
    facet_->release(2);
    ASSERT_TRUE(eventually([&] {
        const auto asked = facet_->asked();
        return std::find(asked.begin(), asked.end(), sub) != asked.end();
    }));
    ASSERT_TRUE(eventually([&] {
        win_.settle();
        return drawn_label(true) == QString::fromStdString(home_.string());
    }));
    EXPECT_EQ(drawn_label(false), std::nullopt);

    facet_->release(1000);
    ASSERT_TRUE(eventually([&] {
        win_.settle();
        return drawn_label(false) == QString::fromStdString(sub);
    }));
    for (const std::string& label : left_drawn)
        EXPECT_EQ(label, sub);
    EXPECT_FALSE(facet_->asked_on_ui_thread());
    win_.screenshot(QStringLiteral("plugin-held-chrome.png"));
}

}  // namespace
}  // namespace orvane::app
