/*
 * Turns bookmarks YAML into a BookmarksFile, or into one error message with its position.
 * parse_bookmarks_yaml has the text loaded as a node tree, then a Reader walks that tree from the
 * root mapping through node lists, nodes and targets. Each step passes its value through enter,
 * which charges a budget shared by the whole walk and checks the nesting depth, before looking at
 * the value's type. The first failure ends the walk and travels up as a ReadFailure. Scalars
 * arrive as text, so the helpers ahead of the Reader decide whether a plain one is a boolean,
 * integer or float.
 */
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "orvane/core/bookmarks/bookmarks_yaml.hpp"
#include "yaml_tree.hpp"

namespace orvane::core::bookmarks_store {

namespace {

using yaml::Mark;
using yaml::Node;

// Collections (the root mapping, each list, each mapping) that may enclose one another.
constexpr int kMaxDepth = 128;

// Message and position stay apart until with_position joins them at the end of the parse.
struct ReadFailure {
    std::string message;
    std::optional<Mark> mark;
};

template <class T>
using Read = std::expected<T, ReadFailure>;

std::unexpected<ReadFailure> fail(std::string message, const Node& at) {
    return std::unexpected(ReadFailure{std::move(message), at.mark});
}

std::string with_position(const ReadFailure& f) {
    if (!f.mark) return f.message;
    return fmt::format("{} at line {} column {}", f.message, f.mark->line + 1, f.mark->column + 1);
}

// ---- Plain scalars resolved as YAML core-schema values

bool is_plain(const Node& n) {
    return n.is_scalar() && n.plain;
}

// Just these six spellings count; "yes" or "tRUE" is a string to this reader.
std::optional<bool> plain_bool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

// An integer's value as a signed 128-bit number is not needed: anything past 64 bits is
// out of every range here and is reported through its text.
struct PlainInt {
    // Kept apart from the magnitude, so that unsigned_value can take "-0" as zero and still refuse
    // "-5".
    bool negative = false;
    std::optional<std::uint64_t> magnitude;  // none: too large for 64 bits
};

// No result means the text is not an integer; a result without a magnitude means an integer that
// is too large. "0x1F" gives 31, "0o17" gives 15 and "-12" gives 12 with negative set.
std::optional<PlainInt> plain_int(std::string_view s) {
    PlainInt out;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        out.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for a prefix. It stays decimal and then fails the digit check at
    // the "x".
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        base = s[1] == 'x' ? 16 : 8;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        // ':' follows '9' in ASCII, so the bound admits 0 to 9 in decimal and 0 to 7 in octal.
        const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                   : (c >= '0' && c < (base == 8 ? '8' : ':'));
        if (!ok) return std::nullopt;
    }
    std::uint64_t value = 0;
    // The loop above has admitted digits of this base alone, so overflow is the one failure left
    // and `end` needs no check. 18446744073709551616, one past the 64-bit maximum, leaves the
    // magnitude empty.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec == std::errc()) out.magnitude = value;
    return out;
}

// Used for the wording of type errors. It also accepts whole numbers such as "5", so describe must
// try plain_int first.
bool plain_float(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    if (s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN")
        return true;
    // Digits on both sides of the point share one count: "5." and ".5" pass, a lone "." does not.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const std::size_t exp_start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
        // An exponent needs at least one digit, so "1e" and "1e+" are not floats.
        if (i == exp_start) return false;
    }
    // Leftover text disqualifies the whole: "1.2.3" stops at its second point and is a string.
    return i == s.size();
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// What a node is, in the words of the type errors: "string \"x\"", "integer `5`", "map".
std::string describe(const Node& n) {
    if (n.null) return "unit value";
    if (n.is_sequence()) return "sequence";
    if (n.is_mapping()) return "map";
    const std::string& s = n.text;
    // A quoted "5" or "true" skips these tests and is described as a string, which is how the
    // reader treats it.
    if (is_plain(n)) {
        if (plain_bool(s)) return fmt::format("boolean `{}`", s);
        if (plain_int(s)) return fmt::format("integer `{}`", s);
        if (plain_float(s)) return fmt::format("floating point `{}`", s);
    }
    return "string " + quoted(s);
}

// For a plain abc where a slot belongs, this gives: invalid type: string "abc", expected u8.
std::unexpected<ReadFailure> invalid_type(const Node& n, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(n), expected), n);
}

// ---- The reader proper

class Reader {
  public:
    // The budget is spent over the whole walk and never refilled, so a Reader serves one document.
    explicit Reader(std::size_t budget) : budget_(budget) {}

    Read<BookmarksFile> file(const Node& n) {
        if (auto entered = enter(n, 0); !entered) return std::unexpected(entered.error());
        if (!n.is_mapping()) return invalid_type(n, "struct BookmarksFile");
        BookmarksFile out;
        bool has_version = false, has_tree = false;
        // Keys and values alternate in items, the key at even positions. The bound i + 1 keeps the
        // value's index in range.
        for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
            const Node& key_node = *n.items[i];
            const Node& value = *n.items[i + 1];
            auto key = field_name(key_node);
            if (!key) return std::unexpected(key.error());
            if (*key == "version") {
                if (has_version) return duplicate("version", key_node);
                has_version = true;
                auto v = unsigned_value<std::uint32_t>(value, "u32");
                if (!v) return std::unexpected(v.error());
                out.version = *v;
            } else if (*key == "tree") {
                if (has_tree) return duplicate("tree", key_node);
                has_tree = true;
                // A null tree counts as present and leaves the list empty; leaving the key out is
                // an error.
                if (!value.null) {
                    auto nodes = node_list(value, 1);
                    if (!nodes) return std::unexpected(nodes.error());
                    out.tree = std::move(*nodes);
                }
            } else if (auto ignored = ignore(value, 1); !ignored) {
                return std::unexpected(ignored.error());
            }
        }
        if (!has_version) return fail("missing field `version`", n);
        if (!has_tree) return fail("missing field `tree`", n);
        return out;
    }

  private:
    // Counts one more value against the budget and, for a collection at `depth` enclosing
    // collections, against the nesting limit. Aliases may repeat a subtree many times over;
    // the budget keeps such a file from growing without bound.
    Read<void> enter(const Node& n, int depth) {
        // Tested before the subtraction, because an unsigned zero would wrap round to a huge
        // budget. A budget of 3 admits three values and fails the fourth.
        if (budget_ == 0) return fail("repetition limit exceeded", n);
        --budget_;
        // The depth counts the collections around this one: at depth 127 it is the 128th and
        // passes, at 128 it is refused. Scalars pass at any depth.
        if ((n.is_mapping() || n.is_sequence()) && depth + 1 > kMaxDepth)
            return fail("recursion limit exceeded", n);
        return {};
    }

    // A mapping key as a field name; keys that name no field come back as they are.
    Read<std::string> field_name(const Node& key) {
        if (key.is_scalar()) return key.text;
        if (key.null) return std::string();  // "~: x" names no field
        return invalid_type(key, "field identifier");
    }

    static std::unexpected<ReadFailure> duplicate(std::string_view name, const Node& key) {
        return fail(fmt::format("duplicate field `{}`", name), key);
    }

    // Each level of groups costs two levels of nesting, the list and the node's mapping. The tree
    // list is at depth 1, its nodes at 2, their children lists at 3. Nodes of level k are
    // therefore at depth 2k: enter admits level 63 at depth 126 and refuses level 64 at 128.
    Read<std::vector<BookmarkNode>> node_list(const Node& n, int depth) {
        if (auto entered = enter(n, depth); !entered) return std::unexpected(entered.error());
        if (!n.is_sequence()) return invalid_type(n, "a sequence");
        std::vector<BookmarkNode> out;
        out.reserve(n.items.size());
        for (const Node* item : n.items) {
            auto node = bookmark_node(*item, depth + 1);
            if (!node) return std::unexpected(node.error());
            out.push_back(std::move(*node));
        }
        return out;
    }

    // The keys may come in any order. Just id and kind are required; an absent optional key leaves
    // the field as BookmarkNode initialises it.
    Read<BookmarkNode> bookmark_node(const Node& n, int depth) {
        if (auto entered = enter(n, depth); !entered) return std::unexpected(entered.error());
        if (!n.is_mapping()) return invalid_type(n, "struct BookmarkNode");
        BookmarkNode out;
        // One bit for each field already met. After id and kind it holds 3, so a second kind (bit
        // 2) overlaps and is a duplicate.
        unsigned seen = 0;
        enum : unsigned {
            kId = 1,
            kKind = 2,
            kLabel = 4,
            kSlot = 8,
            kChildren = 16,
            kExpanded = 32,
            kTarget = 64
        };
        for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
            const Node& key_node = *n.items[i];
            const Node& value = *n.items[i + 1];
            auto key = field_name(key_node);
            if (!key) return std::unexpected(key.error());
            unsigned bit = 0;
            if (*key == "id")
                bit = kId;
            else if (*key == "kind")
                bit = kKind;
            else if (*key == "label")
                bit = kLabel;
            else if (*key == "slot")
                bit = kSlot;
            else if (*key == "children")
                bit = kChildren;
            else if (*key == "expanded")
                bit = kExpanded;
            else if (*key == "target")
                bit = kTarget;
            if (bit == 0) {
                // Unknown keys skip the duplicate check, so one may appear twice without an error.
                if (auto ignored = ignore(value, depth + 1); !ignored)
                    return std::unexpected(ignored.error());
                continue;
            }
            // Tested before the value is read, so the error points at the repeated key even if its
            // value is bad as well.
            if (seen & bit) return duplicate(*key, key_node);
            seen |= bit;

            // Starts as success. The cases that return their own errors leave it so, and the check
            // after the switch passes.
            Read<void> done{};
            switch (bit) {
                case kId:
                    done = take_text(value, depth + 1, out.id);
                    break;
                case kKind:
                    done = take_kind(value, depth + 1, out.kind);
                    break;
                case kLabel:
                    done = take_optional_text(value, depth + 1, out.label);
                    break;
                case kSlot:
                    // A null slot is the same as none. Here a slot has only to fit 8 bits: 300
                    // fails the whole file, while one that fits but is_valid_slot refuses is
                    // dropped later by sanitize_nodes.
                    if (!value.null) {
                        auto slot = unsigned_value<std::uint8_t>(value, "u8", depth + 1);
                        if (!slot) return std::unexpected(slot.error());
                        out.slot = *slot;
                    }
                    break;
                case kChildren:
                    // A null leaves children unset, whereas "[]" sets an empty list. For groups
                    // sanitize_nodes evens out the difference.
                    if (!value.null) {
                        auto children = node_list(value, depth + 1);
                        if (!children) return std::unexpected(children.error());
                        out.children = std::move(*children);
                    }
                    break;
                // The braces are needed: without them the jump to the next case would cross the
                // initialisation of `flag`, which does not compile. A null is refused here, unlike
                // in slot, children and target.
                case kExpanded: {
                    auto flag = boolean(value, depth + 1);
                    if (!flag) return std::unexpected(flag.error());
                    out.expanded = *flag;
                    break;
                }
                case kTarget:
                    if (!value.null) {
                        auto target = bookmark_target(value, depth + 1);
                        if (!target) return std::unexpected(target.error());
                        out.target = std::move(*target);
                    }
                    break;
            }
            if (!done) return std::unexpected(done.error());
        }
        // Checked after the loop because of the free key order. When both fields are missing, id
        // is the one reported.
        if (!(seen & kId)) return fail("missing field `id`", n);
        if (!(seen & kKind)) return fail("missing field `kind`", n);
        return out;
    }

    // Only path is required. A null path counts as present and becomes empty text, which
    // sanitize_nodes then records as invalid if the node is a place.
    Read<BookmarkTarget> bookmark_target(const Node& n, int depth) {
        if (auto entered = enter(n, depth); !entered) return std::unexpected(entered.error());
        if (!n.is_mapping()) return invalid_type(n, "struct BookmarkTarget");
        BookmarkTarget out;
        bool has_uri = false, has_path = false, has_entry = false;
        for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
            const Node& key_node = *n.items[i];
            const Node& value = *n.items[i + 1];
            auto key = field_name(key_node);
            if (!key) return std::unexpected(key.error());
            Read<void> done{};
            if (*key == "mount_uri") {
                if (has_uri) return duplicate(*key, key_node);
                has_uri = true;
                done = take_optional_text(value, depth + 1, out.mount_uri);
            } else if (*key == "path") {
                if (has_path) return duplicate(*key, key_node);
                has_path = true;
                done = take_text(value, depth + 1, out.path);
            } else if (*key == "focused_entry") {
                if (has_entry) return duplicate(*key, key_node);
                has_entry = true;
                done = take_optional_text(value, depth + 1, out.focused_entry);
            } else {
                // Unknown keys are walked for their cost but otherwise dropped, so saving the tree
                // again loses them.
                done = ignore(value, depth + 1);
            }
            if (!done) return std::unexpected(done.error());
        }
        if (!has_path) return fail("missing field `path`", n);
        return out;
    }

    // Any scalar is taken as its text; a null as the empty text.
    Read<void> take_text(const Node& n, int depth, std::string& into) {
        if (auto entered = enter(n, depth); !entered) return entered;
        if (n.null) {
            into.clear();
            return {};
        }
        if (!n.is_scalar()) return invalid_type(n, "a string");
        into = n.text;
        return {};
    }

    Read<void> take_optional_text(const Node& n, int depth, std::optional<std::string>& into) {
        if (n.null) {
            into.reset();
            // The null must be charged here, since this branch skips take_text, which charges the
            // other values. Either way a value is counted once.
            return enter(n, depth);
        }
        // Read into a local first, so a failure leaves `into` unchanged.
        std::string text;
        if (auto done = take_text(n, depth, text); !done) return done;
        into = std::move(text);
        return {};
    }

    // Compares the text whether plain or quoted, and with case: "group" in quotes is accepted,
    // Group is an unknown variant.
    Read<void> take_kind(const Node& n, int depth, BookmarkKind& into) {
        if (auto entered = enter(n, depth); !entered) return entered;
        if (!n.is_scalar()) return invalid_type(n, "`group` or `place`");
        const std::string& s = n.text;
        if (s == "group") {
            into = BookmarkKind::group;
        } else if (s == "place") {
            into = BookmarkKind::place;
        } else {
            return fail(fmt::format("unknown variant `{}`, expected `group` or `place`", s), n);
        }
        return {};
    }

    Read<bool> boolean(const Node& n, int depth) {
        if (auto entered = enter(n, depth); !entered) return std::unexpected(entered.error());
        // Only a plain scalar can be a boolean; a quoted "true" falls through to the type error.
        if (is_plain(n))
            if (auto b = plain_bool(n.text)) return *b;
        return invalid_type(n, "a boolean");
    }

    // Reads a plain integer that fits T. The default depth of 0 serves the version field: depth
    // matters to enter just for collections, and those end in the type error here anyway.
    template <class T>
    Read<T> unsigned_value(const Node& n, std::string_view type_name, int depth = 0) {
        if (auto entered = enter(n, depth); !entered) return std::unexpected(entered.error());
        if (is_plain(n)) {
            if (auto v = plain_int(n.text)) {
                const bool zero = v->magnitude && *v->magnitude == 0;
                // The magnitude is tested for presence before it is compared, as an overflowed one
                // is empty. For u8, 255 and "-0" pass, while 256 and "-1" are out of range.
                if ((v->negative && !zero) || !v->magnitude ||
                    *v->magnitude > std::numeric_limits<T>::max())
                    return fail(
                        fmt::format("invalid value: integer `{}`, expected {}", n.text, type_name),
                        n);
                return static_cast<T>(*v->magnitude);
            }
        }
        // Quoted numbers and floats such as 1.0 end here, as a wrong type and not as a value out
        // of range.
        return invalid_type(n, type_name);
    }

    // The value of a key that names no field: not used, but its nesting still counts.
    Read<void> ignore(const Node& n, int depth) {
        if (auto entered = enter(n, depth); !entered) return entered;
        // In a mapping, items holds keys as well as values, so both are charged.
        for (const Node* item : n.items)
            if (auto done = ignore(*item, depth + 1); !done) return done;
        return {};
    }

    // Values that may still be visited. A subtree reached again through an alias is charged again.
    std::size_t budget_;
};

}  // namespace

// The depth limit is given to the loader too, so it applies while the node tree is built and again
// when the Reader walks it.
std::expected<BookmarksFile, std::string> parse_bookmarks_yaml(std::string_view text) {
    auto document = yaml::load_document(text, kMaxDepth);
    if (!document)
        return std::unexpected(
            with_position(ReadFailure{document.error().message, document.error().mark}));
    if (document->root == nullptr) return std::unexpected(std::string("EOF while parsing a value"));

    // A file without aliases has fewer values than bytes; aliases may repeat up to ten times
    // that much.
    Reader reader(1000 + 10 * text.size());
    // With the budget set above, a 200-byte text may visit 3000 values.
    auto file = reader.file(*document->root);
    if (!file) return std::unexpected(with_position(file.error()));
    return std::move(*file);
}

}  // namespace orvane::core::bookmarks_store
