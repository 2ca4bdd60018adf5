/*
 * Turns the JSON text of a message catalogue into checked rows, and the rows into the text of
 * three C++ sources: accessor declarations, their definitions and a packed table of all texts.
 * parse_catalogue comes first; it has each row checked on its own, then refuses keys and accessors
 * that repeat, and the first error ends the run with a message naming the row. render_sources
 * makes no checks of its own and relies on those rules, since keys, accessors and argument names
 * go into the generated code as they stand. Nothing here touches files: text comes in and text
 * goes out.
 */
#include "catalogue_source.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace orvane::i18n::generator {
namespace {

using nlohmann::json;

// For error messages only, so nothing is escaped; text meant for generated code goes through
// cxx_literal.
std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Gives "{a, b}" for two items and "{}" for none.
std::string joined(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + items[i];
    return out + "}";
}

// Accepts dot-separated segments such as "menu.open_file"; digits and capitals are refused, and so
// is an empty segment. The narrow alphabet also lets render_sources put a key in a one-line
// comment unescaped.
bool valid_key(std::string_view key) {
    if (key.empty() || key.front() == '.' || key.back() == '.') return false;
    if (key.find("..") != std::string_view::npos) return false;
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '_' || c == '.'; });
}

// Used for accessors and argument names, which become function and parameter names in the
// generated code; hence no leading digit.
bool valid_identifier(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::optional<ArgumentType> argument_type(std::string_view word) {
    if (word == "text") return ArgumentType::Text;
    if (word == "u8") return ArgumentType::U8;
    if (word == "u32") return ArgumentType::U32;
    if (word == "u64") return ArgumentType::U64;
    return std::nullopt;
}

// One row, checked on its own; the error is the part after the row's name.
std::expected<Row, std::string> parse_row(const json& item) {
    if (!item.is_object()) return std::unexpected("is not an object");
    // Unknown fields are refused before anything is read, so a misspelt optional field such as
    // "arg" is an error and not silently ignored.
    for (const auto& [field, value] : item.items()) {
        static const std::set<std::string> known{"key", "en", "ru", "accessor", "args", "manual"};
        if (!known.contains(field)) return std::unexpected("unknown field " + in_quotes(field));
    }
    Row row;
    // Returns the error, or nullopt when the field was read into out; a result that holds a value
    // therefore means failure.
    const auto text_field = [&](const char* field, std::string& out,
                                std::string_view what) -> std::optional<std::string> {
        const auto it = item.find(field);
        if (it == item.end()) return "missing " + std::string(what);
        if (!it->is_string()) return std::string(what) + " is not a string";
        out = it->get<std::string>();
        if (out.empty()) return "empty " + std::string(what);
        return std::nullopt;
    };
    if (auto e = text_field("key", row.key, "key")) return std::unexpected(*e);
    if (!valid_key(row.key)) return std::unexpected("malformed key");
    if (auto e = text_field("en", row.en, "English text")) return std::unexpected(*e);
    if (auto e = text_field("ru", row.ru, "Russian text")) return std::unexpected(*e);
    if (const auto it = item.find("accessor"); it != item.end()) {
        if (!it->is_string() || !valid_identifier(it->get<std::string>())) {
            return std::unexpected("accessor is not a lower-case identifier");
        }
        row.accessor = it->get<std::string>();
    }
    if (const auto it = item.find("manual"); it != item.end()) {
        if (!it->is_boolean()) return std::unexpected("manual is not true or false");
        row.manual = it->get<bool>();
        // The flag only keeps render_sources from writing the accessor's definition, so without an
        // accessor it would mean nothing.
        if (row.manual && !row.accessor) return std::unexpected("manual without an accessor");
    }
    if (const auto it = item.find("args"); it != item.end()) {
        // Even an empty list is refused here, because the test comes before the list is looked at.
        if (!row.accessor) return std::unexpected("arguments without an accessor");
        if (!it->is_array()) return std::unexpected("args is not a list");
        for (const auto& arg : *it) {
            if (!arg.is_array() || arg.size() != 2 || !arg[0].is_string() || !arg[1].is_string()) {
                return std::unexpected("an argument is not a [name, type] pair");
            }
            const auto name = arg[0].get<std::string>();
            const auto type_word = arg[1].get<std::string>();
            const auto type = argument_type(type_word);
            if (!type) return std::unexpected("unknown argument type " + in_quotes(type_word));
            if (!valid_identifier(name)) return std::unexpected("malformed argument name");
            row.arguments.push_back({name, *type});
        }
    }

    // Sorted because word order may differ between the languages: "%{n} of %{total}" matches a
    // translation that puts total first. Each name is listed once, so a language may also repeat a
    // placeholder.
    auto en_names = placeholder_names(row.en);
    auto ru_names = placeholder_names(row.ru);
    std::sort(en_names.begin(), en_names.end());
    std::sort(ru_names.begin(), ru_names.end());
    if (en_names != ru_names) {
        return std::unexpected("English placeholders " + joined(en_names) +
                               " differ from Russian placeholders " + joined(ru_names));
    }
    if (row.accessor) {
        std::vector<std::string> arg_names;
        for (const auto& arg : row.arguments)
            arg_names.push_back(arg.name);
        // The copy is sorted for comparing; arg_names keeps the declared order for the messages.
        auto sorted = arg_names;
        std::sort(sorted.begin(), sorted.end());
        // Tested before the comparison below: the placeholder names hold no repeats, so a repeated
        // argument would otherwise be reported as a plain mismatch.
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            return std::unexpected("accessor arguments " + joined(arg_names) + " repeat a name");
        }
        // Comparing with the English names is enough, as the Russian ones were found equal above.
        // A row without an accessor skips this and may still have placeholders.
        if (sorted != en_names) {
            return std::unexpected("accessor arguments " + joined(arg_names) +
                                   " do not match the placeholders " + joined(en_names));
        }
    }
    return row;
}

// Gives a quoted C++ literal whose value is the text, byte for byte.
std::string cxx_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast matters where char is signed: bytes of 0x80 and above would be negative
                // and count as control characters, while here UTF-8 text passes through unchanged.
                if (static_cast<unsigned char>(c) < 0x20) {
                    const auto u = static_cast<unsigned char>(c);
                    // Three octal digits are written each time, as an octal escape ends after
                    // three and cannot swallow a digit that follows; 0x1F becomes \037.
                    out += '\\';
                    out += char('0' + (u >> 6));
                    out += char('0' + ((u >> 3) & 7));
                    out += char('0' + (u & 7));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string parameter_type(ArgumentType type) {
    switch (type) {
        case ArgumentType::Text:
            return "std::string_view";
        case ArgumentType::U8:
            return "std::uint8_t";
        case ArgumentType::U32:
            return "std::uint32_t";
        case ArgumentType::U64:
            return "std::uint64_t";
    }
    return {};
}

// The row must have an accessor, which is dereferenced unchecked; both callers test it first.
// Header and source share this text, so a declaration and its definition cannot drift apart.
std::string signature(const Row& row) {
    std::string out = "std::string " + *row.accessor + "(";
    for (std::size_t i = 0; i < row.arguments.size(); ++i) {
        if (i) out += ", ";
        out += parameter_type(row.arguments[i].type) + " " + row.arguments[i].name;
    }
    return out + ")";
}

// Names and values are two lists matched by position, so both are built in one loop. For key "a.b"
// with a u32 argument n the result is: return detail::formatted("a.b", {"n"},
// {detail::decimal(n)});
std::string body(const Row& row) {
    const std::string key = cxx_literal(row.key);
    if (row.arguments.empty()) return "return detail::text_of(" + key + ");";
    std::string names;
    std::string values;
    for (std::size_t i = 0; i < row.arguments.size(); ++i) {
        const auto& arg = row.arguments[i];
        names += (i ? ", " : "") + cxx_literal(arg.name);
        values += i ? ", " : "";
        values += arg.type == ArgumentType::Text ? arg.name : "detail::decimal(" + arg.name + ")";
    }
    return "return detail::formatted(" + key + ", {" + names + "}, {" + values + "});";
}

}  // namespace

// Lists the names between "%{" and "}" in order of first appearance, each once. An opening without
// a closing brace ends the search and yields no name.
std::vector<std::string> placeholder_names(std::string_view text) {
    std::vector<std::string> names;
    for (auto open = text.find("%{"); open != std::string_view::npos;
         open = text.find("%{", open + 2)) {
        const auto close = text.find('}', open + 2);
        if (close == std::string_view::npos) break;
        std::string name(text.substr(open + 2, close - open - 2));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        // The loop's step adds 2, so the search resumes just after the brace. In "%{a}%{b}" close
        // is 3, open becomes 2 and the next search starts at 4, where the second placeholder
        // begins.
        open = close - 1;
    }
    return names;
}

std::expected<std::vector<Row>, std::string> parse_catalogue(std::string_view text) {
    json document;
    // The parser reports malformed JSON by throwing; it is caught here so that callers see errors
    // only as the returned text.
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!document.is_array()) return std::unexpected("the catalogue is not a list of rows");
    std::vector<Row> rows;
    std::set<std::string> keys;
    std::set<std::string> accessors;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const json& item = document[i];
        // Errors name a row by its position, counted from 1, until a string key is known: a third
        // row without one gives "row 3: missing key".
        std::string name = "row " + std::to_string(i + 1);
        if (item.is_object() && item.contains("key") && item["key"].is_string()) {
            name = "row " + in_quotes(item["key"].get<std::string>());
        }
        auto row = parse_row(item);
        if (!row) return std::unexpected(name + ": " + row.error());
        // The sets take copies of the strings, so they stay valid after the row is moved into the
        // result below.
        if (!keys.insert(row->key).second) return std::unexpected(name + ": duplicate key");
        if (row->accessor && !accessors.insert(*row->accessor).second) {
            return std::unexpected(name + ": duplicate accessor " + in_quotes(*row->accessor));
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

// Expects rows that passed parse_catalogue. Their order is kept in all three texts, so the same
// catalogue gives the same output.
GeneratedSources render_sources(const std::vector<Row>& rows) {
    GeneratedSources out;
    const std::string banner = "// Generated from i18n/catalogue.json; edit that file instead.\n\n";

    auto& h = out.messages_header;
    h = "#pragma once\n\n" + banner +
        "// One accessor per message key: the key's text in the current locale with its\n"
        "// placeholders filled, or the key itself when the catalogue lacks it.\n"
        "// Safe on any thread; each call reads the current locale once.\n\n"
        "#include <cstdint>\n#include <string>\n#include <string_view>\n\n"
        "#include \"orvane/i18n/messages_special.hpp\"\n\n"
        "namespace orvane::i18n::messages {\n\n";
    for (const auto& row : rows) {
        if (row.accessor) h += signature(row) + ";  // " + row.key + "\n";
    }
    h += "\n}  // namespace orvane::i18n::messages\n";

    auto& m = out.messages_source;
    m = banner + "#include \"orvane/i18n/messages.hpp\"\n\n#include \"lookup.hpp\"\n\n" +
        "namespace orvane::i18n::messages {\n\n";
    for (const auto& row : rows) {
        // A manual accessor is declared in the header but gets no definition here, so one has to
        // be written by hand.
        if (row.accessor && !row.manual) m += signature(row) + " { " + body(row) + " }\n";
    }
    m += "\n}  // namespace orvane::i18n::messages\n";

    // The rows' texts one after another in one array, and the rows as offsets into it:
    // constant data that the loader leaves alone, where a table of pointers would be
    // patched at every start of the program. The views are made at the first call.
    auto& r = out.rows_source;
    std::string texts;
    std::string packed;
    // Offset of the next text in the generated array, counted in bytes of the text itself and not
    // of its escaped literal: a newline counts as 1 though it is written as two characters.
    std::size_t at = 0;
    // Appends one text and returns its span as "{offset, size}". Starting from 0, "a.b" gives {0,
    // 3} and a following "Hi" gives {3, 2}. An empty text adds no literal and gets size 0 at the
    // current offset.
    const auto place = [&](std::string_view text) {
        if (!text.empty()) {
            texts += ' ';
            texts += cxx_literal(text);
        }
        std::string span = "{";
        span += std::to_string(at);
        span += ", ";
        span += std::to_string(text.size());
        span += '}';
        at += text.size();
        return span;
    };
    for (const auto& row : rows) {
        texts += "\n   ";
        // Each call moves the offset on, so the four run as separate statements; inside one
        // expression their order would not be fixed.
        const std::string key = place(row.key);
        const std::string en = place(row.en);
        const std::string ru = place(row.ru);
        const std::string accessor = place(row.accessor.value_or(""));
        // The order here must match the members of the PackedRow struct written below, since the
        // generated rows are initialised by position.
        packed += "    {" + key + ", " + en + ", " + ru + ", " + accessor + ", " +
                  std::to_string(row.arguments.size()) + "},\n";
    }
    // The literals in texts stand side by side, so the compiler joins them into one array with no
    // terminator between them, which is what makes the running offsets right. The generated
    // text_of therefore needs the size as well as the start. The generated vector is filled by the
    // initialiser of a function-local static, which runs once even when several threads make the
    // first call together.
    r = banner +
        "#include <cstdint>\n#include <iterator>\n#include <vector>\n\n"
        "#include \"orvane/i18n/catalogue.hpp\"\n\nnamespace orvane::i18n {\nnamespace {\n\n"
        "struct TextSpan {\n    std::uint32_t at;\n    std::uint32_t size;\n};\n\n"
        "struct PackedRow {\n    TextSpan key, en, ru, accessor;\n"
        "    std::uint8_t argument_count;\n};\n\n"
        "constexpr char kTexts[] =" +
        texts + ";\n\nconstexpr PackedRow kRows[] = {\n" + packed +
        "};\n\n"
        "std::string_view text_of(TextSpan span) {\n"
        "    return std::string_view(kTexts + span.at, span.size);\n}\n\n"
        "}  // namespace\n\n"
        "std::span<const CatalogueRow> catalogue_rows() {\n"
        "    // Never destroyed: the catalogue may be read while the process exits.\n"
        "    static const std::vector<CatalogueRow>* const rows = [] {\n"
        "        auto* out = new std::vector<CatalogueRow>;\n"
        "        out->reserve(std::size(kRows));\n"
        "        for (const PackedRow& row : kRows) {\n"
        "            out->push_back({text_of(row.key), text_of(row.en), text_of(row.ru),\n"
        "                            text_of(row.accessor), row.argument_count});\n"
        "        }\n"
        "        return out;\n"
        "    }();\n"
        "    return *rows;\n}\n\n"
        "}  // namespace orvane::i18n\n";
    return out;
}

}  // namespace orvane::i18n::generator
