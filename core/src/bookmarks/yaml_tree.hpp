#pragma once

// The one document of a bookmarks.yml as a small tree of nodes, built from the events of
// libyaml's parser. Nothing here knows the bookmarks layout; bookmarks_yaml_reader.cpp
// checks the tree against it.
//
// Damaged input ends in bounded time and memory: the parser pulls events one at a time,
// the tree grows with the input, and collections opened deeper than the limit end the
// load at once. An alias is a second reference to the anchored node (a cycle when it
// names a collection it stands in), so whoever walks the tree bounds the walk itself.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::bookmarks_store::yaml {

// A position in the text, both counted from 0; columns count characters.
struct Mark {
    std::size_t line = 0;
    std::size_t column = 0;
};

struct Node {
    enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };
    Kind kind = Kind::Scalar;
    // A plain scalar without tag reading "", "~", "null", "Null" or "NULL".
    bool null = false;
    // A scalar whose text is resolved as a value: plain without tag, or with a tag other
    // than "!" and "!!str".
    bool plain = false;
    Mark mark;
    std::string text;  // a scalar's value
    // A sequence's elements; a mapping's keys and values, alternating.
    std::vector<const Node*> items;

    bool is_scalar() const { return kind == Kind::Scalar && !null; }
    bool is_sequence() const { return kind == Kind::Sequence; }
    bool is_mapping() const { return kind == Kind::Mapping; }
};

struct Document {
    std::unique_ptr<std::deque<Node>> nodes;  // owns every node; addresses stay put
    const Node* root = nullptr;
};

struct LoadFailure {
    std::string message;
    std::optional<Mark> mark;  // none when the message says where, or nothing is known
};

// Exactly one YAML document. Fails with "EOF while parsing a value" for none,
// "deserializing from YAML containing more than one document is not supported" for more,
// "recursion limit exceeded" at the collection that opens at depth `max_depth` + 1,
// "unknown anchor" at an alias of no anchor before it, or libyaml's description of a
// syntax or encoding fault ("<problem> at line L column C[, <context> at line L column C]").
std::expected<Document, LoadFailure> load_document(std::string_view text, std::size_t max_depth);

}  // namespace orvane::core::bookmarks_store::yaml
