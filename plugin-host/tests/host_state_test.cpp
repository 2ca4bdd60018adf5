/*
 * Calls the plug-in host's import functions directly on a default-constructed HostState, which has
 * no bridge, and checks what a plug-in would get back. Logging writes to a stream that the test
 * passes in, so the exact text can be compared. Commands and panel queries depend on the bridge:
 * without one a command returns an error string and a query returns nullopt, and neither of them
 * creates a bridge.
 */
#include "orvane/plugin_host/host_state.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orvane::plugin_host {
namespace {

TEST(PluginHostImports, LogWritesOneLineWithTheLevelAndTheMessageAsGiven) {
    // The message is neither escaped nor split: an embedded newline starts a second line without a
    // prefix, and an empty message still leaves the space after the colon.
    const std::vector<std::tuple<wit::LogLevel, std::string, std::string>> cases = {
        {wit::LogLevel::Warn, "disk is slow", "wasm-plugin [LogLevel::Warn]: disk is slow\n"},
        {wit::LogLevel::Debug, "", "wasm-plugin [LogLevel::Debug]: \n"},
        {wit::LogLevel::Info, "two\nlines", "wasm-plugin [LogLevel::Info]: two\nlines\n"},
        {wit::LogLevel::Error, "\"quoted\" \\ \x1b",
         "wasm-plugin [LogLevel::Error]: \"quoted\" \\ \x1b\n"},
    };
    for (const auto& [level, message, line] : cases) {
        HostState state;
        std::ostringstream err;
        plugin_host_log(state, level, message, err);
        EXPECT_EQ(err.str(), line) << message;
    }
}

TEST(PluginHostImports, WithoutABridgeCommandsAreRefusedAndThereIsNoPanelContext) {
    HostState state;
    const std::vector<wit::HostCommand> commands = {
        {wit::HostCommand::ActivatePanel{wit::PanelSide::Right}},
        {wit::HostCommand::BeginCreateDir{}},
        {wit::HostCommand::BeginRename{}},
        {wit::HostCommand::GoUp{}},
        {wit::HostCommand::ConnectMountUri{{"sftp://h/", "/", std::nullopt, wit::TabTarget::New}}},
        {wit::HostCommand::ReloadPanel{}},
        {wit::HostCommand::ShowDialog{{"d", "t", {wit::UiNode::Label{{"l", "x"}}}, {}, false}}},
        {wit::HostCommand::CloseDialog{}},
    };
    for (const auto& c : commands) {
        auto result = plugin_host_apply_command(state, c);
        ASSERT_FALSE(result) << c.value.index();
        EXPECT_EQ(result.error(), "plugin-host apply-command called without bridge");
    }
    EXPECT_EQ(plugin_host_get_panel_context(state, wit::PanelSide::Left), std::nullopt);
    EXPECT_EQ(plugin_host_get_panel_context(state, wit::PanelSide::Right), std::nullopt);
    EXPECT_EQ(state.bridge, nullptr);
}

}  // namespace
}  // namespace orvane::plugin_host
