/*
 * Feeds small JSON catalogues to parse_catalogue and checks what comes back. Good input must give
 * rows, which go on to render_sources to show the accessor declaration made from them. Bad input
 * must give an error that says which row is wrong and why. The placeholder scan, on which the
 * checks of arguments and languages rest, is tested on its own.
 */
#include <gtest/gtest.h>

#include "catalogue_source.hpp"

namespace orvane::i18n::generator {
namespace {

// The third row has placeholders but no accessor or args, which is allowed: its accessor stays
// empty. "text" arguments become std::string_view parameters, in the order of args.
TEST(Generator, ReadsRowsWithTheirAccessors) {
    const auto rows = parse_catalogue(R"([
        {"key": "transfer.copy_to", "en": "Copying to %{dest}", "ru": "Копирование в %{dest}",
         "accessor": "transfer_copy_to", "args": [["dest", "text"]]},
        {"key": "list.date.date_at", "en": "%{date} at %{time}", "ru": "%{date} в %{time}",
         "accessor": "list_date_date_at", "args": [["date", "text"], ["time", "text"]]},
        {"key": "status.bar", "en": "%{total} · %{selected}", "ru": "%{total} · %{selected}"}
    ])");
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[1].arguments.size(), 2u);
    EXPECT_EQ((*rows)[1].arguments[0].name, "date");
    EXPECT_FALSE((*rows)[2].accessor);
    const auto sources = render_sources(*rows);
    EXPECT_NE(sources.messages_header.find(
                  "std::string list_date_date_at(std::string_view date, std::string_view time);"),
              std::string::npos)
        << sources.messages_header;
}

// Each input breaks one rule, and the message is searched for inside the error, so the error may
// say more around it. Names in braces are listed sorted: "%{n} %{m}" is reported as {m, n}. A row
// without a key cannot be named by it and is given by its position, counted from 1. The last input
// breaks off inside the array.
TEST(Generator, RejectsMalformedRowsNamingTheKey) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"([{"key": "a.b", "en": "A", "ru": "А"}, {"key": "a.b", "en": "B", "ru": "Б"}])",
         "row \"a.b\": duplicate key"},
        {R"([{"key": "a.b", "en": "A"}])", "row \"a.b\": missing Russian text"},
        {R"([{"key": "a.b", "en": "A", "ru": ""}])", "row \"a.b\": empty Russian text"},
        {R"([{"key": "a.b", "en": "%{n}", "ru": "%{n}", "accessor": "a_b", "args": [["n", "i32"]]}])",
         "row \"a.b\": unknown argument type \"i32\""},
        {R"([{"key": "a.b", "en": "%{n} %{m}", "ru": "%{n} %{m}", "accessor": "a_b",
              "args": [["n", "u8"]]}])",
         "row \"a.b\": accessor arguments {n} do not match the placeholders {m, n}"},
        {R"([{"key": "a.b", "en": "A", "ru": "А", "accessor": "a_b", "args": [["n", "u8"]]}])",
         "row \"a.b\": accessor arguments {n} do not match the placeholders {}"},
        {R"([{"key": "a.b", "en": "%{n}", "ru": "%{m}"}])",
         "row \"a.b\": English placeholders {n} differ from Russian placeholders {m}"},
        {R"([{"key": "a.b", "en": "A", "ru": "А", "acessor": "a_b"}])",
         "row \"a.b\": unknown field \"acessor\""},
        {R"([{"key": "A.b", "en": "A", "ru": "А"}])", "row \"A.b\": malformed key"},
        {R"([{"key": "a.b", "en": "A", "ru": "А", "accessor": "x"},
             {"key": "a.c", "en": "A", "ru": "А", "accessor": "x"}])",
         "row \"a.c\": duplicate accessor \"x\""},
        {R"([{"en": "A", "ru": "А"}])", "row 1: missing key"},
        {R"([{"key": "a.b", "en": "A", "ru": "А",)", "parse error"},
    };
    for (const auto& c : cases) {
        const auto rows = parse_catalogue(c.json);
        ASSERT_FALSE(rows) << c.json;
        EXPECT_NE(rows.error().find(c.message), std::string::npos)
            << "input " << c.json << "\n got " << rows.error() << "\n want " << c.message;
    }
}

// The second "%{b}" adds nothing, the percent sign after "%{value}" is plain text, and the
// unclosed "%{" at the end gives no name.
TEST(Generator, PlaceholderNamesInOrderOfFirstUse) {
    EXPECT_EQ(placeholder_names("%{b} %{a} %{b} %{value}% %{"),
              (std::vector<std::string>{"b", "a", "value"}));
}

}  // namespace
}  // namespace orvane::i18n::generator
