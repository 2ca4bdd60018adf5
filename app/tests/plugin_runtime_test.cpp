// The plug-in runtime without a window: the catalog at start, the lines each refusal writes
// on standard error, enabling, approval and activation through a restart, and rescans, on
// temporary plug-in folders and settings. The WebAssembly plug-ins are the memfs test guest
// with manifests of each test's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

#include "orvane/app/plugin_runtime/plugin_runtime.hpp"
#include "orvane/core/app/app_state.hpp"
#include "orvane/core/app/command.hpp"
#include "orvane/core/settings/app_data.hpp"
#include "orvane/core/settings/plugin_grants.hpp"
#include "orvane/core/settings/plugin_paths.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/git_plugin/builtin_factory.hpp"
#include "orvane/git_plugin/native_git_ui.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"

namespace orvane::app::plugin_runtime {
namespace {

namespace fs = std::filesystem;
namespace cmd = core::app::cmd;
using core::plugin_catalog::CatalogEntry;

// A file that cannot be opened reads as an empty string; for the guest, memfs_with_manifest then
// throws because it finds no section.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a test can write into a plug-in folder that does not exist
// yet. Truncating matters when a test overwrites a plug-in with shorter bytes: no tail of the old
// file may remain.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Unsigned LEB128, the number format of WebAssembly binaries: seven bits a byte, lowest group
// first, the high bit set on each byte but the last. 300 becomes 0xAC 0x02. The loop tests at its
// end so that 0 still yields one byte.
std::string leb(std::size_t v) {
    std::string out;
    do {
        char b = static_cast<char>(v & 0x7F);
        v >>= 7;
        out += static_cast<char>(v ? (b | 0x80) : b);
    } while (v);
    return out;
}

// The reverse of leb. It moves `at` past the number, so the caller continues with the bytes behind
// it: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. A number cut off by the end of the input throws
// through at().
std::size_t read_leb(const std::string& bytes, std::size_t& at) {
    std::size_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(bytes.at(at++));
        v |= std::size_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// The memfs guest with its top-level "manifest" section holding the text instead.
std::string memfs_with_manifest(const std::string& manifest) {
    // Read once per process and shared by the tests; it is never changed, each call builds its own
    // copy.
    static const std::string guest =
        read_file(fs::path(ORVANE_GUESTS_DIR) / "bin" / "memfs.wasm");
    // The first 8 bytes are the binary's magic and version. After them come the sections, each an
    // id byte, a LEB128 size and a body of that size.
    std::string out = guest.substr(0, 8);
    bool replaced = false;
    for (std::size_t at = 8; at < guest.size();) {
        const std::size_t start = at;
        const char id = guest[at++];
        const std::size_t size = read_leb(guest, at);
        const std::size_t body = at;
        // Stepping over the body at once leaves `at` on the next section for both the replacement
        // and the copy below. It also means that nested modules are passed over whole, so a
        // "manifest" section inside one of them is not touched.
        at += size;
        // Id 0 is a custom section, whose body begins with its own name, preceded by the name's
        // length.
        if (id == 0) {
            std::size_t name_at = body;
            const std::size_t name_size = read_leb(guest, name_at);
            if (guest.compare(name_at, name_size, "manifest") == 0) {
                // The 8 is the length of "manifest". The section size below has to be computed
                // anew, since it covers the name as well as a text of another length.
                const std::string payload = leb(8) + "manifest" + manifest;
                // The zero is added as a char and so becomes the section's id byte; as a string
                // literal it would add nothing.
                out += '\0' + leb(payload.size()) + payload;
                replaced = true;
                continue;
            }
        }
        // Copied from its id byte on, so header and body stay as they were.
        out += guest.substr(start, at - start);
    }
    // Without this, a guest lacking the section would come back without the test's manifest, and
    // the tests would fail far from the cause.
    if (!replaced) throw std::runtime_error("memfs.wasm has no manifest section");
    return out;
}

// The two lists differ in the host alone, which is enough to change the grants hash that an
// approval is tied to.
constexpr char kNetworkGrant[] = R"([{"network":{"hosts":["example.invalid"]}}])";
constexpr char kOtherGrant[] = R"([{"network":{"hosts":["other.invalid"]}}])";
// Two subscriptions are on and two off, so the refusal test can check that the flags reach
// activate_ui as written.
constexpr char kUi[] =
    R"("ui":{"watched-schemes":[],"chrome-subscriptions":{"directory-changed":true,"cursor-changed":false,"selection-changed":false,"listing-reloaded":true},"entry-decorations":true})";

// A memfs manifest of the id, whose protocol answers the scheme; `extra` goes after the vfs
// section (",\"ui\":…"); an empty `protocols` leaves the protocol out.
std::string manifest(const std::string& id, const std::string& scheme = "memfs",
                     const std::string& grants = "[]", const std::string& extra = "",
                     bool protocols = true) {
    // Only the URI scheme varies. That lets several plug-ins made from the one guest run side by
    // side and be addressed separately through connect.
    const std::string protocol =
        R"({"proto-id":"memfs","name":"Memory file system","uri-schemes":[")" + scheme +
        R"("],"file-extensions":[],"volume-connect":true})";
    // The arguments are pasted in unescaped: `grants` must be a complete JSON array, and `extra`
    // has to bring its own leading comma. The id serves as the display name too.
    return R"({"id":")" + id + R"(","name":")" + id + R"(","version":"1.0.0","required-grants":)" +
           grants + R"(,"vfs":{"protocols":[)" + (protocols ? protocol : "") +
           R"(],"default-fs-kind":"virtual","default-hints":[]})" + extra + "}";
}

// A built-in whose manifest text is given, without protocols.
class FakeBuiltin final : public vfs::VfsPluginFactory {
  public:
    // Id and manifest are given separately, so a factory can still be named in a log line when its
    // manifest does not parse.
    FakeBuiltin(std::string id, std::string manifest)
        : id_(std::move(id)), manifest_(std::move(manifest)) {}
    // This view and the next point into the members, so they hold only as long as the factory
    // lives.
    std::string_view plugin_id() const override { return id_; }
    std::string_view manifest_json() const override { return manifest_; }
    std::shared_ptr<const vfs::VfsProto> get_proto(std::string_view) const override {
        return nullptr;
    }

  private:
    std::string id_;
    std::string manifest_;
};

// Makes new objects at each call, so a test can offer git twice in one start as two factories with
// the same id.
BuiltinPlugin git_builtin() {
    return {std::make_shared<git_plugin::BuiltinGitPluginFactory>(),
            std::make_shared<git_plugin::NativeGitUi>()};
}

// What a start left: the runtime, the state over its registries, and what went to stderr.
struct Started {
    std::shared_ptr<PluginRuntime> runtime;
    std::unique_ptr<core::app::AppState> state;
    std::string err;

    // Looks the entry up afresh each time, so checks after a rescan see the current catalog; an
    // unknown id gives null.
    const CatalogEntry* entry(std::string_view id) const {
        return state->plugin_catalog.entry(id);
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const CatalogEntry& e : state->plugin_catalog.entries()) out.push_back(e.manifest.id);
        return out;
    }
    // Active means that the mount registry has the factory. This is separate from the catalog's
    // enabled flag: a plug-in can be enabled and still not active when its activation failed.
    bool active(std::string_view id) const {
        return state->registry()->is_factory_registered(id);
    }
    // The ui part is registered apart from the file system, so either can be present without the
    // other.
    bool has_facet(std::string_view id) const { return state->ui_registry.is_registered(id); }
};

// A unique temporary folder that holds home, data, config and an install prefix.
class PluginRuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the
        // real name.
        std::string pattern = (fs::temp_directory_path() / "plugin-runtime-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* folder : {"home", "data", "config"}) fs::create_directories(root_ / folder);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // Sits in the same prefix as the program path reported below, install/bin beside
        // install/share. The program file itself is never created.
        bundled_ = root_ / "install/share/orvane/plugins";
        fs::create_directories(bundled_);
        core::set_executable_path_query(
            [exe = root_ / "install/bin/orvane"] { return std::optional<fs::path>(exe); });
        // Asked for after the environment points into root_, so that the answer lies in the
        // temporary folder and not in the real home.
        user_ = *core::user_plugins_dir();
    }
    void TearDown() override {
        // The query is set for the whole process; left in place, it would go on naming a program
        // inside the removed folder.
        core::set_executable_path_query({});
        // With an error code a failed cleanup does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Runs one start of the program: make the runtime, let it fill empty registries and a catalog,
    // then hand those to the state. Git goes in front of the test's own built-ins. Calling it
    // again within a test acts as a restart, since just the files under root_ carry over.
    Started start(RuntimeParts parts = {}, bool with_git = true) {
        if (with_git) parts.builtins.insert(parts.builtins.begin(), git_builtin());
        Started s;
        ::testing::internal::CaptureStderr();
        // The capture covers this call and the catalog build, so a line written by either ends up
        // in err.
        s.runtime = PluginRuntime::make(std::move(parts));
        auto registry = vfs::MountRegistry::make();
        core::ui_plugins::UiRegistry ui;
        core::plugin_catalog::PluginCatalog catalog;
        s.runtime->build_plugin_catalog(*registry, ui, catalog);
        // Ended before the state is built, which keeps err to what the runtime wrote.
        s.err = ::testing::internal::GetCapturedStderr();
        // The state owns the registries from here on; later calls on the runtime are given the
        // state to reach them.
        s.state = core::app::AppState::with_registries(std::move(*registry), std::move(ui),
                                                       std::move(catalog));
        return s;
    }
    // Google Test allows one stderr capture at a time, so `run` must not call start() or stderr_of
    // itself.
    template <class F>
    static std::string stderr_of(F&& run) {
        ::testing::internal::CaptureStderr();
        run();
        return ::testing::internal::GetCapturedStderr();
    }
    // Returns the path so that a test can put it into the log line it expects.
    static fs::path plugin(const fs::path& file, const std::string& text) {
        write_file(file, memfs_with_manifest(text));
        return file;
    }
    // Reads the settings file anew, so it shows what was saved and not the runtime's copy in
    // memory. No value means no entry at all, which differs from an entry that is switched off.
    static std::optional<core::PluginUserSettings> stored(const std::string& id) {
        const auto settings = core::load_plugins_settings().settings;
        const auto found = settings.find(id);
        if (found == settings.end()) return std::nullopt;
        return found->second;
    }
    // The result is taken without a check, so the text must be a valid manifest. The hash tests
    // pass the same text that went into the plug-in file.
    static vfs::PluginManifest parsed(const std::string& text) {
        return *vfs::parse_plugin_manifest_json(text);
    }

    fs::path root_, bundled_, user_;
};

TEST_F(PluginRuntimeTest, TheCatalogAtStartHoldsGitThenTheFilesFound) {
    plugin(bundled_ / "memfs.wasm", manifest("org.example.memfs"));
    plugin(user_ / "one.wasm", manifest("user.one", "one"));
    Started s = start();
    EXPECT_EQ(s.err, "");
    EXPECT_TRUE(s.runtime->has_host());
    // The user's plug-in is listed ahead of the bundled one, although the bundled file was written
    // first.
    ASSERT_EQ(s.ids(), (std::vector<std::string>{"git", "user.one", "org.example.memfs"}));
    EXPECT_FALSE(s.entry("git")->wasm);
    EXPECT_TRUE(s.entry("git")->enabled);
    EXPECT_TRUE(s.active("git"));
    EXPECT_TRUE(s.has_facet("git"));
    // Seen for the first time: the bundled one runs, the user's waits to be enabled.
    EXPECT_TRUE(s.entry("org.example.memfs")->wasm);
    EXPECT_TRUE(s.entry("org.example.memfs")->enabled);
    EXPECT_TRUE(s.active("org.example.memfs"));
    EXPECT_FALSE(s.entry("user.one")->enabled);
    // It asks for no grants, so enabling it is all that is needed.
    EXPECT_FALSE(s.entry("user.one")->grants_approve_required);
    EXPECT_FALSE(s.active("user.one"));
    ASSERT_NE(s.runtime->wasm_plugin("user.one"), nullptr);
    EXPECT_EQ(s.runtime->wasm_plugin("user.one")->path, user_ / "one.wasm");
    EXPECT_EQ(s.runtime->wasm_plugin("user.one")->plugin->compiled_state(), nullptr)
        << "a disabled plug-in is not compiled";
    // The active one mounts.
    auto mount = s.state->registry()->connect("memfs://start");
    ASSERT_TRUE(mount) << mount.error().to_string();
    EXPECT_FALSE(s.state->registry()->connect("one://start")) << "not enabled";
}

TEST_F(PluginRuntimeTest, WithoutAPluginHostOnlyGitIsInTheCatalog) {
    plugin(bundled_ / "memfs.wasm", manifest("org.example.memfs"));
    plugin(user_ / "ui-only.wasm", R"({"id":"u","name":"U","version":"1.0.0","required-grants":[],)" +
                                       std::string(kUi) + "}");
    RuntimeParts parts;
    // Replaces the engine's start with a failure.
    parts.make_host = [] {
        return std::expected<plugin_host::PluginHost, plugin_host::Error>(
            std::unexpected(plugin_host::Error("no engine")));
    };
    Started s = start(std::move(parts));
    // This is the whole output: without a host the files are not reported one by one, not even the
    // ui-only one, which a running host refuses with a line of its own.
    EXPECT_EQ(s.err, "wasm plugin host init failed: no engine\n");
    EXPECT_FALSE(s.runtime->has_host());
    EXPECT_EQ(s.ids(), std::vector<std::string>{"git"});
    EXPECT_TRUE(s.active("git"));
}

TEST_F(PluginRuntimeTest, EachRefusalAtStartWritesItsLine) {
    const fs::path no_vfs =
        plugin(user_ / "a-ui-only.wasm", R"({"id":"ui.only","name":"U","version":"1.0.0","required-grants":[],)" +
                                             std::string(kUi) + "}");
    // The scheme is unused elsewhere, so the id is the one thing it shares with the built-in.
    const fs::path reuses_git = plugin(user_ / "b-git.wasm", manifest("git", "gitlike"));
    // Placed among the bundled plug-ins because those without grants are enabled at first sight.
    // In the user folder it would wait switched off, its activation would not be tried, and the
    // expected line would be missing. The same goes for d-ui.wasm.
    const fs::path no_protocols =
        plugin(bundled_ / "c-empty.wasm", manifest("empty.protocols", "x", "[]", "", false));
    const fs::path ui_fails = plugin(bundled_ / "d-ui.wasm", manifest("with.ui", "withui", "[]",
                                                                      std::string(",") + kUi));
    const fs::path changed = plugin(user_ / "e-changed.wasm", manifest("changed", "changed"));
    const fs::path grants = plugin(user_ / "f-grants.wasm", manifest("grants", "g", kNetworkGrant));
    // Approves the plug-in with the hash of the other host, so at start it is recorded as enabled
    // but for grants its manifest does not ask for.
    ASSERT_TRUE(core::save_plugin_grants_approval(
        "grants", core::wasm_grants_hash(parsed(manifest("grants", "g", kOtherGrant))), true));

    RuntimeParts parts;
    // Built-ins: a manifest that does not parse, git twice, a facet of another id, and a ui
    // section without a facet.
    parts.builtins.push_back({std::make_shared<FakeBuiltin>("broken", "{"), nullptr});
    // start() puts git in front, so this one is the second and is refused.
    parts.builtins.push_back(git_builtin());
    parts.builtins.push_back(
        {std::make_shared<FakeBuiltin>(
             "other", R"({"id":"other","name":"O","version":"1","required-grants":[],)" +
                          std::string(kUi) + "}"),
         std::make_shared<git_plugin::NativeGitUi>()});
    parts.builtins.push_back(
        {std::make_shared<FakeBuiltin>(
             "bare", R"({"id":"bare","name":"B","version":"1","required-grants":[],)" +
                         std::string(kUi) + "}"),
         nullptr});
    // Reached for with.ui alone: a-ui-only.wasm is refused earlier for its missing vfs section,
    // and the check of the id would fail for a different plug-in.
    parts.activate_ui = [](const std::shared_ptr<plugin_host::RegisteredPlugin>& plugin,
                           const vfs::ChromeSubscriptions& subscriptions, bool decorations)
        -> std::expected<std::shared_ptr<plugin_host::ui::UiFacet>, std::string> {
        EXPECT_EQ(plugin->manifest().id, "with.ui");
        EXPECT_TRUE(subscriptions.directory_changed && subscriptions.listing_reloaded);
        EXPECT_FALSE(subscriptions.cursor_changed || subscriptions.selection_changed);
        EXPECT_TRUE(decorations);
        return std::unexpected("no ui export");
    };
    // A file that changes between its enumeration and its registration.
    parts.enumerate = [changed](std::span<const std::string> locations) {
        // The list is taken first and the file spoiled afterwards, so its path is still handed to
        // the runtime, which then reads bad bytes.
        auto files = core::enumerate_wasm_files(locations);
        write_file(changed, "not a component any more");
        return files;
    };
    Started s = start(std::move(parts));

    // Splits at line ends and drops whatever follows the last one, so a message counts only if it
    // ends its line.
    const auto lines = [&] {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (std::size_t end; (end = s.err.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(s.err.substr(at, end - at));
        return out;
    }();
    // Compares the beginning only, because several lines end in an error text from the parser or
    // the host that the test does not pin down.
    auto has_line = [&](const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_TRUE(has_line("builtin plugin manifest invalid (broken): ")) << s.err;
    EXPECT_TRUE(has_line("builtin plugin catalog skipped: id git already registered")) << s.err;
    EXPECT_TRUE(has_line("builtin plugin ui skipped (other): facet id git does not match manifest"))
        << s.err;
    EXPECT_TRUE(has_line("builtin plugin ui skipped (bare): manifest declares ui but no facet provided"))
        << s.err;
    EXPECT_TRUE(has_line("wasm plugin manifest skipped (" + changed.string() + "): ")) << s.err;
    EXPECT_TRUE(has_line("wasm plugin skipped (" + no_vfs.string() + "): manifest has no vfs facet"))
        << s.err;
    EXPECT_TRUE(has_line("wasm plugin catalog skipped (" + reuses_git.string() +
                         "): id git already registered"))
        << s.err;
    EXPECT_TRUE(has_line("wasm plugin vfs skipped (" + no_protocols.string() + "): ")) << s.err;
    EXPECT_TRUE(has_line("wasm ui activate skipped (" + ui_fails.string() + "): no ui export"))
        << s.err;
    EXPECT_TRUE(has_line("wasm plugin grants disabled: required grants changed or need approval"))
        << s.err;
    // Ten refusals, ten lines. The prefix checks alone would not notice a line too many or one
    // written twice.
    EXPECT_EQ(lines.size(), 10u) << s.err;

    // What each left behind.
    EXPECT_EQ(s.ids(), (std::vector<std::string>{"git", "other", "bare", "grants",
                                                 "empty.protocols", "with.ui"}));
    // A bad manifest, a missing vfs section or a reused id leaves no entry. A plug-in whose
    // activation or ui is refused keeps its entry, and "other" lost nothing but its ui.
    EXPECT_TRUE(s.active("other"));
    EXPECT_FALSE(s.has_facet("other"));
    EXPECT_TRUE(s.entry("empty.protocols")->enabled) << "enabled as recorded";
    EXPECT_FALSE(s.active("empty.protocols"));
    EXPECT_TRUE(s.active("with.ui")) << "the file system stays active";
    EXPECT_FALSE(s.has_facet("with.ui"));
    EXPECT_FALSE(s.entry("grants")->enabled);
    EXPECT_TRUE(s.entry("grants")->grants_approve_required);
    // The start wrote this itself: the flag was saved as on above and was switched off because the
    // hash did not match.
    EXPECT_EQ(stored("grants")->enabled, false);
    EXPECT_TRUE(stored("grants")->grants_hash) << "the old approval stays";
}

TEST_F(PluginRuntimeTest, EnableApproveDisableAndRestartKeepSettingsCatalogAndRegistriesInStep) {
    const fs::path file = plugin(bundled_ / "grants.wasm", manifest("grants", "gr", kNetworkGrant));
    plugin(user_ / "plain.wasm", manifest("plain", "plain"));
    Started s = start();
    EXPECT_EQ(s.err, "");
    // Seen first: the bundled one asks for grants, the user's is off.
    EXPECT_FALSE(s.entry("grants")->enabled);
    EXPECT_TRUE(s.entry("grants")->grants_approve_required);
    EXPECT_FALSE(s.active("grants"));
    // Waiting for approval is not a user's choice, and nothing is stored for it.
    EXPECT_EQ(stored("grants"), std::nullopt);
    EXPECT_FALSE(s.entry("plain")->enabled);

    PluginRuntime& rt = *s.runtime;
    core::app::AppState& st = *s.state;
    // Enabling is no way around the approval: the call fails before the settings or the registries
    // change.
    EXPECT_EQ(rt.set_plugin_enabled(st, "grants", true),
              Result(std::unexpected("plugin grants requires grant approval")));
    EXPECT_FALSE(s.active("grants"));
    EXPECT_EQ(stored("grants"), std::nullopt);

    // Computed from the manifest text, so the stored value is checked against something other than
    // the runtime's own result.
    const std::string hash = core::wasm_grants_hash(parsed(manifest("grants", "gr", kNetworkGrant)));
    // One call does it all: it stores the hash, sets the flag, clears the request in the catalog
    // and activates the plug-in.
    ASSERT_TRUE(rt.approve_plugin_grants(st, "grants"));
    EXPECT_TRUE(s.entry("grants")->enabled);
    EXPECT_FALSE(s.entry("grants")->grants_approve_required);
    EXPECT_TRUE(s.active("grants"));
    EXPECT_EQ(stored("grants"), (core::PluginUserSettings{true, hash}));
    // The runtime's copy in memory has to follow the file.
    EXPECT_EQ(rt.settings().settings.at("grants"), (core::PluginUserSettings{true, hash}));
    // The mount is kept in `live` on purpose, so that the disabling below meets one that is still
    // in use.
    auto live = st.registry()->connect("gr://one");
    ASSERT_TRUE(live);
    EXPECT_NE(rt.wasm_plugin("grants")->sessions->find("gr://one"), nullptr);

    // Disabling keeps the hash; the factory, its live mounts and its sessions go.
    ASSERT_TRUE(rt.set_plugin_enabled(st, "grants", false));
    EXPECT_EQ(rt.wasm_plugin("grants")->sessions->find("gr://one"), nullptr)
        << "a fresh session registry";
    EXPECT_FALSE(s.entry("grants")->enabled);
    EXPECT_FALSE(s.active("grants"));
    EXPECT_EQ(stored("grants"), (core::PluginUserSettings{false, hash}));
    // A registry that still knew the held mount could hand it out again; the failure shows that
    // neither it nor the factory is left.
    EXPECT_FALSE(st.registry()->connect("gr://one")) << "evicted while still held";
    live = std::unexpected(vfs::FsError::other("dropped"));
    // Again: nothing is written.
    fs::remove(*core::settings_path());
    ASSERT_TRUE(rt.set_plugin_enabled(st, "grants", false));
    // The file was removed just before, so even a write of unchanged values would have brought it
    // back.
    EXPECT_FALSE(fs::exists(*core::settings_path()));
    // Puts back the state the file had before its removal: the hash kept, the flag off.
    ASSERT_TRUE(core::save_plugin_grants_approval("grants", hash, false));

    // Enabling needs no new approval; the hash is written again.
    ASSERT_TRUE(rt.set_plugin_enabled(st, "grants", true));
    EXPECT_TRUE(s.active("grants"));
    EXPECT_EQ(stored("grants"), (core::PluginUserSettings{true, hash}));
    // A plug-in without grants stores only its flag.
    ASSERT_TRUE(rt.set_plugin_enabled(st, "plain", true));
    EXPECT_EQ(stored("plain"), (core::PluginUserSettings{true, std::nullopt}));
    EXPECT_TRUE(s.active("plain"));
    // Approving one that is on changes nothing.
    ASSERT_TRUE(rt.approve_plugin_grants(st, "plain"));
    EXPECT_EQ(stored("plain"), (core::PluginUserSettings{true, std::nullopt}));
    // Activating an active one does nothing.
    ASSERT_TRUE(rt.activate_plugin(st, "plain"));
    ASSERT_TRUE(rt.activate_plugin(st, "git"));

    EXPECT_EQ(rt.set_plugin_enabled(st, "nope", true),
              Result(std::unexpected("unknown plugin id nope")));
    EXPECT_EQ(rt.approve_plugin_grants(st, "nope"),
              Result(std::unexpected("unknown plugin id nope")));
    // Grants are approved for WebAssembly plug-ins only; the built-in is known but refused.
    EXPECT_EQ(rt.approve_plugin_grants(st, "git"),
              Result(std::unexpected("plugin git is not a WASM plugin")));
    EXPECT_EQ(rt.activate_plugin(st, "nope"),
              Result(std::unexpected("no runtime state for plugin nope")));
    // The built-in goes off and on again.
    ASSERT_TRUE(rt.set_plugin_enabled(st, "git", false));
    EXPECT_FALSE(s.active("git"));
    EXPECT_FALSE(s.has_facet("git"));
    EXPECT_EQ(stored("git"), (core::PluginUserSettings{false, std::nullopt}));
    ASSERT_TRUE(rt.set_plugin_enabled(st, "git", true));
    EXPECT_TRUE(s.active("git"));
    EXPECT_TRUE(s.has_facet("git"));

    // A restart finds both on.
    s = Started{};
    Started again = start();
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(again.entry("grants")->enabled);
    EXPECT_TRUE(again.active("grants"));
    EXPECT_TRUE(again.active("plain"));
    EXPECT_TRUE(again.active("git"));

    // Changed grants: off again, awaiting approval.
    again = Started{};
    // Same file and same id with another host, so the stored hash no longer fits.
    plugin(file, manifest("grants", "gr", kOtherGrant));
    Started changed = start();
    EXPECT_EQ(changed.err, "wasm plugin grants disabled: required grants changed or need approval\n");
    EXPECT_FALSE(changed.entry("grants")->enabled);
    EXPECT_TRUE(changed.entry("grants")->grants_approve_required);
    EXPECT_FALSE(changed.active("grants"));
    // Only the flag changed; the hash is still that of the first grants.
    EXPECT_EQ(stored("grants"), (core::PluginUserSettings{false, hash}));
}

TEST_F(PluginRuntimeTest, ARescanDropsAVanishedPluginWithItsSettingsAndLiveMounts) {
    const fs::path file = plugin(user_ / "memfs.wasm", manifest("org.example.memfs"));
    const fs::path stays = plugin(user_ / "stays.wasm", manifest("stays", "stays"));
    // Saved before the start, so both user plug-ins are on from the beginning instead of waiting
    // to be enabled.
    ASSERT_TRUE(core::save_plugin_enabled("org.example.memfs", true));
    ASSERT_TRUE(core::save_plugin_enabled("stays", true));
    // A file can change between its enumeration and the rescan's own read.
    const fs::path late = user_ / "late.wasm";
    bool spoil_late = false;
    RuntimeParts parts;
    // The flag is captured by reference so that one hook can behave normally at start and spoil
    // the file later. It is declared before `s` and therefore outlives the runtime that keeps the
    // hook.
    parts.enumerate = [&spoil_late, late](std::span<const std::string> locations) {
        auto files = core::enumerate_wasm_files(locations);
        if (spoil_late) write_file(late, "gone bad");
        return files;
    };
    Started s = start(std::move(parts));
    ASSERT_TRUE(s.active("org.example.memfs"));
    // Deactivating a plug-in replaces its session registry, so the same pointer after the rescan
    // shows that "stays" was left running.
    const auto sessions_before = s.runtime->wasm_plugin("stays")->sessions;
    // The left panel on a live mount of the plug-in, whose scheme is not its id.
    s.state->apply(cmd::ConnectMountUri{"memfs://live", "/", false, 0, 0});
    ASSERT_TRUE(s.state->left.mount);
    ASSERT_EQ(s.state->left.mount->uri(), "memfs://live");

    // Nothing new: one line per known plug-in, nothing changes.
    std::string err = stderr_of([&] { s.runtime->rescan_user_plugins(*s.state); });
    // The exact match also shows that the built-in gets no line in a rescan.
    EXPECT_EQ(err, "wasm plugin catalog skipped (" + file.string() +
                       "): id org.example.memfs already registered\n"
                       "wasm plugin catalog skipped (" + stays.string() +
                       "): id stays already registered\n");
    EXPECT_TRUE(s.active("org.example.memfs"));
    EXPECT_EQ(s.runtime->wasm_plugin("stays")->sessions, sessions_before);
    EXPECT_EQ(s.state->left.mount->uri(), "memfs://live");

    // One rescan now meets both cases: a known plug-in whose file is gone and a new one that
    // cannot be read.
    fs::remove(file);
    plugin(late, manifest("late", "late"));
    spoil_late = true;
    err = stderr_of([&] { s.runtime->rescan_user_plugins(*s.state); });
    // Searched for and not compared whole, since "stays" still writes its line about being
    // registered already.
    EXPECT_NE(err.find("wasm rescan manifest skipped (" + late.string() + "): "), std::string::npos)
        << err;
    EXPECT_EQ(s.entry("org.example.memfs"), nullptr);
    EXPECT_EQ(s.entry("late"), nullptr);
    EXPECT_EQ(s.runtime->wasm_plugin("org.example.memfs"), nullptr);
    EXPECT_FALSE(s.active("org.example.memfs"));
    // The vanished plug-in loses its settings entry, while the one still on disk keeps its own.
    EXPECT_EQ(stored("org.example.memfs"), std::nullopt);
    EXPECT_TRUE(stored("stays"));
    EXPECT_FALSE(s.state->registry()->connect("memfs://live")) << "no live mount, no factory";
    EXPECT_EQ(s.state->left.mount->uri(), "file:///") << "the panel went home";
    EXPECT_TRUE(s.active("stays"));
    EXPECT_EQ(s.ids(), (std::vector<std::string>{"git", "stays"}));
}

TEST_F(PluginRuntimeTest, ASettingsPruneThatFailsIsReported) {
    const fs::path file = plugin(user_ / "memfs.wasm", manifest("memfs"));
    ASSERT_TRUE(core::save_plugin_enabled("memfs", true));
    Started s = start();
    // Removed after the start, so that the rescan has an entry to prune.
    fs::remove(file);
    // The settings file cannot be replaced by a directory's rename.
    const fs::path settings = *core::settings_path();
    fs::remove(settings);
    // A directory with something in it now stands at the settings path, so renaming a new file
    // onto it fails.
    fs::create_directories(settings / "blocked");
    const std::string err = stderr_of([&] { s.runtime->rescan_user_plugins(*s.state); });
    EXPECT_NE(err.find("plugin settings prune failed: "), std::string::npos) << err;
    // The failed write does not hold up the rest: the plug-in still leaves the catalog.
    EXPECT_EQ(s.entry("memfs"), nullptr);
}

TEST_F(PluginRuntimeTest, AnActivationThatFailsIsTheOperationsError) {
    // Without a file system the ui section is never activated.
    const fs::path empty = plugin(user_ / "empty.wasm",
                                  manifest("empty", "x", "[]", std::string(",") + kUi, false));
    const fs::path ui = plugin(user_ / "ui.wasm", manifest("ui", "ui", kNetworkGrant,
                                                           std::string(",") + kUi));
    std::vector<std::string> activated;
    RuntimeParts parts;
    parts.activate_ui = [&activated](const std::shared_ptr<plugin_host::RegisteredPlugin>& plugin,
                                     const auto&, bool)
        -> std::expected<std::shared_ptr<plugin_host::ui::UiFacet>, std::string> {
        // Recorded before the failure is returned, so the list holds the attempts and not the
        // successes.
        activated.push_back(plugin->manifest().id);
        return std::unexpected("instance trapped");
    };
    // Both are new user plug-ins and stay off, so activate_ui is not called during the start.
    Started s = start(std::move(parts));

    Result enabled;
    // The result is assigned inside the capture because both are checked: the caller gets the
    // error and the same text goes to stderr as a line.
    std::string err = stderr_of([&] { enabled = s.runtime->set_plugin_enabled(*s.state, "empty", true); });
    ASSERT_FALSE(enabled);
    EXPECT_TRUE(enabled.error().starts_with("wasm plugin vfs skipped (" + empty.string() + "): "))
        << enabled.error();
    EXPECT_EQ(err, enabled.error() + "\n");
    EXPECT_TRUE(s.entry("empty")->enabled) << "the settings and the catalog say enabled";
    // Settings and catalog are changed before the activation and not rolled back when it fails, so
    // enabled without being active is a state that callers must expect.
    EXPECT_TRUE(stored("empty")->enabled);
    EXPECT_FALSE(s.active("empty"));

    Result approved;
    // Approving ends in the same activation, so it reports a failure in the same way.
    err = stderr_of([&] { approved = s.runtime->approve_plugin_grants(*s.state, "ui"); });
    EXPECT_EQ(approved,
              Result(std::unexpected("wasm ui activate skipped (" + ui.string() + "): instance trapped")));
    EXPECT_EQ(err, approved.error() + "\n");
    EXPECT_TRUE(s.entry("ui")->enabled);
    EXPECT_TRUE(s.active("ui")) << "its file system runs";
    EXPECT_FALSE(s.has_facet("ui"));
    // One attempt for "ui" and none for "empty", whose activation stopped at the file system.
    EXPECT_EQ(activated, std::vector<std::string>{"ui"});
}

TEST_F(PluginRuntimeTest, ASettingsFileThatCannotBeWrittenFailsAndChangesNothing) {
    plugin(user_ / "plain.wasm", manifest("plain", "plain"));
    Started s = start();
    const fs::path settings = *core::settings_path();
    // There may be no file yet; removing a missing one is not an error.
    fs::remove(settings);
    fs::create_directories(settings / "blocked");
    const Result result = s.runtime->set_plugin_enabled(*s.state, "plain", true);
    ASSERT_FALSE(result);
    // The text depends on the file system, so the test asks only that there is one.
    EXPECT_FALSE(result.error().empty());
    // Saving comes first, and catalog and registries follow only when it worked. Otherwise the
    // plug-in would run now and be off again after a restart.
    EXPECT_FALSE(s.entry("plain")->enabled);
    EXPECT_FALSE(s.active("plain"));
}

}  // namespace
}  // namespace orvane::app::plugin_runtime
