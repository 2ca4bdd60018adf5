// A WebAssembly file-system plug-in in the real window: the memfs test guest registered in
// the mount registry through its factory, connected from a command and from a restored tab,
// listed, previewed and copied like the local disk, and a guest whose open fails. The window
// is offscreen; screenshots go to screenshots/ in the build folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "orvane/app/dialogs/transfer_views.hpp"
#include "orvane/app/navigation/panel_hooks.hpp"
#include "orvane/app/preview/previews.hpp"
#include "orvane/app/preview/text_previewers.hpp"
#include "orvane/app/startup.hpp"
#include "orvane/core/preview/read.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/tabs_store.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/plugin_host/plugin_registry.hpp"
#include "orvane/plugin_host/session.hpp"
#include "orvane/plugin_host/vfs/factory.hpp"
#include "support/eventually.hpp"
#include "support/test_window.hpp"

namespace orvane::app {
namespace {

namespace cmd = core::app::cmd;
namespace fs = std::filesystem;
using test_support::eventually;

const fs::path kMemfsWasm = fs::path(ORVANE_GUESTS_DIR) / "bin" / "memfs.wasm";
constexpr char kReadme[] = "memfs keeps its files in memory.\n";

// One engine for the run: each host makes one of its own.
const plugin_host::PluginHost& engine() {
    // Built on the first call and then shared. A failed make throws out of the initialiser, so the
    // static stays unset and a later call tries again.
    static const plugin_host::PluginHost host = [] {
        auto made = plugin_host::PluginHost::make();
        if (!made) throw std::runtime_error(made.error().message());
        return *made;
    }();
    return host;
}

// Whether the engine's module, which starts V8, is in this process.
bool engine_opened() {
    // Linux lists mapped files here by path, so a loaded module shows up by name. If the file
    // cannot be read, the text is empty and the answer is false.
    std::ifstream maps("/proc/self/maps");
    const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    return text.find("orvane_wasm_v8") != std::string::npos;
}

// The local disk and the memfs guest's factory, as the start-up registers a plug-in.
vfs::MountRegistry memfs_registry() {
    // This returns a value, which gtest's ASSERT macros do not allow, so each failed step throws
    // and gtest reports the exception as a test failure.
    auto bundle = plugin_host::read_manifest_bundle_from_wasm_path(kMemfsWasm);
    if (!bundle) throw std::runtime_error(bundle.error().chain());
    auto plugin = plugin_host::RegisteredPlugin::make(std::move(bundle->manifest), kMemfsWasm,
                                                      bundle->manifest_json, engine());
    // A new session registry is made on each call, so two registries from this function share the
    // engine but not their mount sessions.
    auto factory = plugin_host::vfs::WasmPluginFactory::make(
        std::move(plugin), plugin_host::MountSessionRegistry::make());
    if (!factory) throw std::runtime_error(factory.error().to_string());
    auto registry = vfs::MountRegistry::make();
    if (!registry) throw std::runtime_error(registry.error().to_string());
    registry->register_factory(*factory);
    return std::move(*registry);
}

// Binary mode keeps line ends as they are. A missing file reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test calls open_window() itself rather than SetUp, so that it can first write files the
// window reads at start, such as saved tabs. The other helpers need win_.root and work only after
// that call.
class WasmMountWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::empty_profile();
        // HOME is read after the profile is set up, so home_ is the folder the window will see as
        // well.
        home_ = fs::path(qEnvironmentVariable("HOME").toStdString());
        fs::create_directories(home_ / "dst");
        std::ofstream(home_ / "local.txt") << "local";
    }
    void TearDown() override { win_.close(); }

    // Builds the window over a registry that knows the local disk and memfs, with navigation and a
    // text previewer installed before it is shown. It ends with the focus on the left list,
    // because press() sends keys to whatever has the focus.
    void open_window() {
        auto state = core::app::AppState::with_registries(memfs_registry(), {}, {});
        win_.build(std::make_unique<AppStatePort>(std::move(state)));
        navigation::install_navigation(*win_.root);
        previews::PreviewParts parts;
        parts.previewers.push_back(previews::make_text_previewer(*win_.root));
        previews::install_previews(*win_.root, std::move(parts));
        ASSERT_TRUE(win_.show(1200, 760));
        focus_list(false);
    }

    core::app::AppState& state() const { return *win_.root->state().state(); }
    core::panel::PanelState& panel(bool side) const { return state().panel(side); }
    // A panel without a mount gives an empty string, so a comparison fails with a message instead
    // of dereferencing null.
    std::string uri(bool side) const {
        const auto& mount = panel(side).mount;
        return mount ? mount->uri() : std::string();
    }
    // The parent row is left out and the names are sorted, so results do not depend on the panel's
    // sort order. Expected lists must be in sorted order too.
    std::vector<std::string> listed(bool side) const {
        std::vector<std::string> names;
        for (const auto& row : panel(side).visible_rows())
            if (row.name != "..") names.push_back(row.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Matching names are not enough while a load is running, since the rows could still change;
    // both must hold at the same moment.
    bool listed_now(bool side, const std::vector<std::string>& names) const {
        return !win_.root->state().listing_loading(side) && listed(side) == names;
    }
    // Events go first because their handlers may change the state, which flush_sync then carries
    // to the widgets. This is a single pass without waiting, so results of background work need
    // eventually().
    void settle() {
        QCoreApplication::processEvents();
        win_.root->flush_sync();
    }
    // false is the left panel, list-0, and true the right one, list-1; the other helpers use the
    // same sides.
    void focus_list(bool side) {
        win_.window->findChild<QWidget*>(side ? "list-1" : "list-0")
            ->setFocus(Qt::OtherFocusReason);
        settle();
    }
    void press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key);
        settle();
    }
    // The mount is decided by the time this returns, and callers check uri() at once. The rows may
    // arrive later and have to be waited for.
    void connect(const std::string& target, const std::string& cwd = "/") {
        win_.root->dispatch(cmd::ConnectMountUri{target, cwd, false, 0, 0});
        settle();
    }
    void navigate(bool side, const fs::path& dir) {
        win_.root->dispatch(cmd::NavigateTo{dir.string(), side});
        ASSERT_TRUE(eventually([&] {
            return panel(side).path.str() == dir.string() &&
                   !win_.root->state().listing_loading(side);
        })) << dir;
    }
    // Waits until the row exists, as the cursor can be placed by name only on a listed row.
    void cursor_on(const std::string& name) {
        ASSERT_TRUE(eventually([&] {
            const auto rows = panel(false).visible_rows();
            return std::any_of(rows.begin(), rows.end(),
                               [&](const auto& row) { return row.name == name; });
        })) << name;
        // This changes the panel state directly, not through a dispatched command, so the sync has
        // to be requested by hand before settle() can show it.
        panel(false).place_cursor_on_name(name);
        win_.root->request_sync();
        settle();
    }
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        settle();
        win_.window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }

    const std::vector<std::string> root_names_{"big.bin", "docs", "empty", "fail-listing",
                                               "fail-read"};
    fs::path home_;
    test_support::TestWindow win_;
};

TEST_F(WasmMountWindow, ConnectingAMemfsUriListsItsRoot) {
    open_window();
    connect("memfs://window");
    EXPECT_EQ(uri(false), "memfs://window") << panel(false).status_message.value_or("");
    ASSERT_TRUE(eventually([&] { return listed_now(false, root_names_); }))
        << testing::PrintToString(listed(false));
    EXPECT_EQ(panel(false).status_message, std::nullopt);
    // Into a folder of the mount, as from the keyboard.
    cursor_on("docs");
    // Return reaches the left list, which has had the focus since open_window(), and opens the row
    // under the cursor.
    press(Qt::Key_Return);
    ASSERT_TRUE(eventually([&] {
        return listed_now(false, {"old.txt", "readme.txt"});
    })) << testing::PrintToString(listed(false));
    EXPECT_EQ(panel(false).path.str(), "/docs");
    screenshot("wasm-memfs-listing.png");
}

TEST_F(WasmMountWindow, F3PreviewsAMemfsFileOverItsDescriptor) {
    open_window();
    connect("memfs://preview", "/docs");
    ASSERT_TRUE(eventually([&] { return listed_now(false, {"old.txt", "readme.txt"}); }))
        << testing::PrintToString(listed(false));
    cursor_on("readme.txt");
    press(Qt::Key_F3);
    // F3 on the left panel turns the right side into a preview. Its content passes through other
    // states first, so the wait is for the Ready alternative.
    ASSERT_TRUE(eventually([&] {
        const auto right = win_.root->state().snapshot_cached().right;
        return right.is_preview && right.preview &&
               std::holds_alternative<core::preview::session::PreviewContent::Ready>(
                   right.preview->value);
    }));
    // The snapshot is kept in a local because `ready` below refers into it; taken from a
    // temporary, that reference would dangle.
    const auto right = win_.root->state().snapshot_cached().right;
    const auto& ready =
        std::get<core::preview::session::PreviewContent::Ready>(right.preview->value);
    EXPECT_EQ(ready.display_name, "readme.txt");
    // A file in the guest has no path on the local disk, so the preview has to carry a descriptor
    // for reading it.
    EXPECT_TRUE(std::holds_alternative<core::preview::session::PreviewContent::Descriptor>(
        ready.target));
    auto descriptor = state().preview_file_descriptor(true);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(core::preview::read::read_utf8_preview_descriptor(descriptor, 1 << 20),
              std::string(kReadme));
    // The text previewer reads it the same way, off the UI thread.
    ASSERT_TRUE(eventually([&] {
        // The editor is looked up afresh on each try, since it may not exist yet and its text is
        // filled in later.
        auto* editor = win_.window->findChild<QPlainTextEdit*>("preview-text-editor");
        return editor && editor->isVisible() && editor->toPlainText() == QString(kReadme);
    }));
    screenshot("wasm-memfs-preview.png");
}

TEST_F(WasmMountWindow, ATabOnAMemfsUriComesBackAtStart) {
    core::TabsFile tabs;
    tabs.left.tabs.push_back({"memfs://restored", "/docs", 0, {}, {}});
    tabs.right.tabs.push_back({std::nullopt, home_.string(), 0, {}, {}});
    // The tabs must be on disk before open_window(), because they are restored while the window is
    // being built.
    ASSERT_TRUE(core::write_tabs_file(tabs));
    open_window();
    EXPECT_EQ(uri(false), "memfs://restored");
    EXPECT_EQ(panel(false).path.str(), "/docs");
    ASSERT_TRUE(eventually([&] { return listed_now(false, {"old.txt", "readme.txt"}); }))
        << testing::PrintToString(listed(false));
    EXPECT_EQ(uri(true), "file:///");
}

TEST_F(WasmMountWindow, F5CopiesAMemfsFileToTheLocalSide) {
    open_window();
    // The right panel is the copy's destination, so it has to be in dst before F5 is pressed on
    // the left.
    navigate(true, home_ / "dst");
    connect("memfs://copy", "/docs");
    ASSERT_TRUE(eventually([&] { return listed_now(false, {"old.txt", "readme.txt"}); }))
        << testing::PrintToString(listed(false));
    cursor_on("readme.txt");
    focus_list(false);
    press(Qt::Key_F5);
    // Gives no value when there is no transfer. The test relies on both answers: Ready means the
    // dialog can be confirmed, and no value afterwards means the transfer has ended.
    auto phase = [&] {
        auto transfer = win_.root->state().snapshot_cached().transfer;
        return transfer ? std::optional(transfer->phase) : std::nullopt;
    };
    ASSERT_TRUE(eventually([&] { return phase() == core::transfer::TransferPhase::Ready; }));
    screenshot("wasm-memfs-copy.png");
    press(Qt::Key_Return);
    // The file may exist before all its bytes are written, so the end of the transfer is awaited
    // too before the content is compared.
    ASSERT_TRUE(eventually([&] { return !phase() && fs::exists(home_ / "dst/readme.txt"); },
                           std::chrono::seconds(10)));
    EXPECT_EQ(read_file(home_ / "dst/readme.txt"), kReadme);
    // Nothing navigates or reloads the right panel here; the copy itself has to bring the new row
    // in.
    ASSERT_TRUE(eventually([&] { return listed_now(true, {"readme.txt"}); }));
}

TEST_F(WasmMountWindow, AFailedOpenShowsItsErrorAndThePanelStays) {
    open_window();
    // The local rows must be in before they are recorded, or the later comparison would be against
    // an empty list.
    ASSERT_TRUE(eventually([&] { return !listed(false).empty(); }));
    const std::string before_path = panel(false).path.str();
    const auto before_rows = listed(false);
    connect("memfs://fail-open");
    EXPECT_EQ(uri(false), "file:///");
    EXPECT_EQ(panel(false).path.str(), before_path);
    EXPECT_EQ(listed(false), before_rows);
    // The guest's own failure, as the registry reports it.
    auto failed = memfs_registry().connect("memfs://fail-open");
    ASSERT_FALSE(failed);
    const std::string status = i18n::messages::error_connect(failed.error().to_string());
    EXPECT_EQ(panel(false).status_message, status);
    // The panel's status strip shows it.
    ASSERT_TRUE(eventually([&] {
        auto* label = win_.window->findChild<QLabel*>("status-text-0");
        return label && label->text().toStdString() == status;
    })) << status;
    screenshot("wasm-memfs-open-failed.png");
}

// The start-up finds the guest in the install's plug-in folder: it is in the catalog, a panel
// opens on its URI, and the settings window's switch takes it out again.
TEST(WasmStartUp, ABundledPluginIsInTheCatalogAndMounts) {
    if (engine_opened()) {
        // An earlier test of this process started the engine, which stays loaded: whether the
        // start-up starts it is seen only in a process of its own.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // /proc/self/exe links to the running test binary. The filter selects this test alone, so
        // the child finds no engine loaded, skips this branch and runs the body below.
        child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                    {QStringLiteral("--gtest_filter=WasmStartUp.ABundledPluginIsInTheCatalogAndMounts")});
        // A bound against a hang only.
        ASSERT_TRUE(child.waitForFinished(10 * 60 * 1000)) << "the child did not end";
        // A crash is told apart from a failed test: the exit code means something only after a
        // normal exit.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << "the test failed in its own process";
        return;
    }
    test_support::empty_profile();
    const fs::path home(qEnvironmentVariable("HOME").toStdString());
    const fs::path install = home / "install";
    fs::create_directories(install / "share/orvane/plugins");
    fs::copy_file(kMemfsWasm, install / "share/orvane/plugins/memfs.wasm");
    // The start-up looks for plug-ins relative to the executable, so bin/orvane leads it to
    // share/orvane/plugins beside it. Only the path is used, and no such binary is created. The
    // query is process-wide and is cleared at the end.
    core::set_executable_path_query(
        [exe = install / "bin/orvane"] { return std::optional<fs::path>(exe); });
    ASSERT_TRUE(test_support::accept_agreement());
    startup::StartOptions options;
    options.services.update_checks = test_support::quiet_update_checks();
    auto shell = startup::start_app(*qApp, std::move(options));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->window.get()));
    Orvane* root = shell->root;
    core::app::AppState& state = *root->state().state();
    ASSERT_NE(shell->plugins, nullptr);
    // A plug-in in the catalog starts no engine before it is used.
    EXPECT_FALSE(engine_opened());

    std::vector<std::string> ids;
    for (const auto& entry : state.plugin_catalog.entries()) ids.push_back(entry.manifest.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"git", "org.example.memfs"}));
    EXPECT_TRUE(state.plugin_catalog.entry("org.example.memfs")->enabled);

    root->dispatch(cmd::ConnectMountUri{"memfs://start", "/docs", false, 0, 0});
    // The reference to the mount is followed on the next line, so a failed connect has to stop the
    // test here.
    ASSERT_TRUE(state.left.mount);
    EXPECT_EQ(state.left.mount->uri(), "memfs://start") << state.left.status_message.value_or("");
    ASSERT_TRUE(eventually([&] {
        for (const auto& row : state.left.visible_rows())
            if (row.name == "readme.txt") return true;
        return false;
    }));
    EXPECT_TRUE(engine_opened());
    QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
    shell->window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/wasm-start-bundled.png"));

    // Off through the root view's plug-in service: the panel leaves the mount.
    root->set_plugin_enabled("org.example.memfs", false);
    EXPECT_FALSE(state.plugin_catalog.entry("org.example.memfs")->enabled);
    // Checked without waiting: switching the plug-in off moves the panel to the local disk before
    // the call returns, and the registry then refuses the URI.
    EXPECT_EQ(state.left.mount->uri(), "file:///");
    EXPECT_FALSE(state.registry()->connect("memfs://start"));
    // Switching it on again makes the URI connectable, which is tried on the registry directly and
    // not through the panel.
    root->set_plugin_enabled("org.example.memfs", true);
    EXPECT_TRUE(state.registry()->connect("memfs://start"));

    // The shell goes first, so the executable query stays in place for as long as the application
    // lives. `root` and `state` are invalid from here on.
    shell.reset();
    core::set_executable_path_query({});
}

}  // namespace
}  // namespace orvane::app
