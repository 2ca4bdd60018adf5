#pragma once

// Reading and checking the catalogue data file, and writing the sources
// built from it. Used by the generator program and by its tests.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::i18n::generator {

enum class ArgumentType { Text, U8, U32, U64 };

struct Argument {
    std::string name;
    ArgumentType type;
};

struct Row {
    std::string key;
    std::string en;
    std::string ru;
    // The accessor's name; none for keys read through built keys or not at all.
    std::optional<std::string> accessor;
    std::vector<Argument> arguments;
    // The accessor is written by hand: declared here, defined beside the library.
    bool manual = false;
};

// The distinct "%{name}" names of a text, in order of first occurrence.
std::vector<std::string> placeholder_names(std::string_view text);

// Parses the data file and checks every row. The error names the row's key
// (or its position when it has none).
std::expected<std::vector<Row>, std::string> parse_catalogue(std::string_view json);

struct GeneratedSources {
    std::string messages_header;
    std::string messages_source;
    std::string rows_source;
};

GeneratedSources render_sources(const std::vector<Row>& rows);

}  // namespace orvane::i18n::generator
