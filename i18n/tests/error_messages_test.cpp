/*
 * Pins the wording of connection, error and terminal texts by calling their accessors under both
 * locales through expect_in_both.
 */
#include <gtest/gtest.h>

#include "both_locales.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::i18n {
namespace {

using namespace messages;

// An argument that itself looks like a placeholder, "%{msg}", must come out as given and not be
// filled in again. An empty argument leaves the prefix with its trailing space.
TEST(ErrorMessages, FormattedAccessorsPlaceTheirTextUnchanged) {
    expect_in_both({
        {"connect empty", [] { return error_connect(""); },
         "Connection error: ", "Ошибка подключения: "},
        {"connect", [] { return error_connect("timed out"); }, "Connection error: timed out",
         "Ошибка подключения: timed out"},
        {"generic rescanned", [] { return error_generic("%{msg}"); }, "Error: %{msg}",
         "Ошибка: %{msg}"},
        {"terminate", [] { return terminal_run_terminate("top"); }, "Terminate top",
         "Завершить top"},
    });
}

TEST(ErrorMessages, GenericButtonsAndNames) {
    expect_in_both({
        {"ok", connect_ok, "OK", "OK"},
        {"uri", connect_dialog_uri, "URI", "URI"},
        {"cancel", connect_cancel, "Cancel", "Отмена"},
        {"read only", error_read_only, "Read-only", "Только для чтения"},
    });
}

}  // namespace
}  // namespace orvane::i18n
