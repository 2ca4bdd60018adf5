/*
 * Turns the event stream of libyaml into a tree of nodes. load_document pulls one event at a time
 * and hands it to Builder, which hangs each new node on the innermost open collection, or makes it
 * the root when none is open. The deque that Builder fills owns the nodes, and all other links are
 * plain pointers into it, so it moves into the finished Document as a whole. The first failure
 * ends the load and drops the partial tree.
 */
#include "yaml_tree.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <cstring>
#include <unordered_map>

namespace orvane::core::bookmarks_store::yaml {

namespace {

constexpr const char* kStringTag = "tag:yaml.org,2002:str";

// The bare std::unexpected converts to each std::expected result used here, whatever its value
// type.
std::unexpected<LoadFailure> fail(std::string message, std::optional<Mark> mark = std::nullopt) {
    return std::unexpected(LoadFailure{std::move(message), mark});
}

Mark mark_of(const yaml_mark_t& m) {
    return Mark{m.line, m.column};
}

// libyaml reports encoding faults by byte offset only; the line and column are counted
// the way its marks count them.
Mark mark_at_offset(std::string_view text, std::size_t offset) {
    Mark m;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++m.line;
            m.column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++m.column;
        }
    }
    return m;
}

std::string position(const Mark& m) {
    return fmt::format("line {} column {}", m.line + 1, m.column + 1);
}

// `text` must be the same view the parser was given, after the byte-order mark is cut, because
// problem_offset counts from the start of that input.
LoadFailure syntax_failure(const yaml_parser_t& parser, std::string_view text) {
    if (parser.error == YAML_MEMORY_ERROR || parser.problem == nullptr)
        return LoadFailure{"out of memory while parsing", std::nullopt};
    const Mark at = parser.error == YAML_READER_ERROR ? mark_at_offset(text, parser.problem_offset)
                                                      : mark_of(parser.problem_mark);
    std::string message = fmt::format("{} at {}", parser.problem, position(at));
    if (parser.context != nullptr)
        message +=
            fmt::format(", {} at {}", parser.context, position(mark_of(parser.context_mark)));
    return LoadFailure{std::move(message), std::nullopt};
}

bool is_null_text(std::string_view s) {
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

const char* text_of(const yaml_char_t* s) {
    return reinterpret_cast<const char*>(s);
}

// yaml_parser_parse clears the event before filling it, so the delete is also valid after a failed
// parse. It frees the event's strings, so whatever the tree keeps is copied out before the loop's
// next turn.
struct Event {
    yaml_event_t event;
    ~Event() { yaml_event_delete(&event); }
};

struct Parser {
    yaml_parser_t parser;
    // Set only once initialization succeeds; the destructor deletes nothing otherwise.
    bool ready = false;
    Parser() { ready = yaml_parser_initialize(&parser) != 0; }
    ~Parser() {
        if (ready) yaml_parser_delete(&parser);
    }
};

class Builder {
  public:
    explicit Builder(std::size_t max_depth)
        : max_depth_(max_depth), nodes_(std::make_unique<std::deque<Node>>()) {}

    // The anchor is registered before the node's contents arrive, so an alias inside a collection
    // finds it: `&a [*a]` gives a sequence whose one item is itself. The returned reference stays
    // valid as the deque grows at its end.
    Node& add(Node::Kind kind, const yaml_mark_t& mark, const yaml_char_t* anchor) {
        Node& node = nodes_->emplace_back();
        node.kind = kind;
        node.mark = mark_of(mark);
        // An anchor names its node from here on; a later anchor of the same name wins.
        if (anchor != nullptr) anchors_[text_of(anchor)] = &node;
        attach(node);
        return node;
    }

    std::expected<void, LoadFailure> open(Node::Kind kind, const yaml_mark_t& mark,
                                          const yaml_char_t* anchor) {
        // Checked before the node is added: with max_depth 2, `[[[]]]` fails at the third bracket,
        // when two collections are open.
        if (open_.size() >= max_depth_) return fail("recursion limit exceeded", mark_of(mark));
        // add runs first, while the parent is still on top of the stack; pushed earlier, the node
        // would attach to itself.
        open_.push_back(&add(kind, mark, anchor));
        return {};
    }

    void close() {
        if (!open_.empty()) open_.pop_back();
    }

    // Links to whichever node holds the anchor at this point: `[&a 1, *a, &a 2, *a]` yields 1, 1,
    // 2, 2. An alias opens nothing, so it does not count towards the depth.
    std::expected<void, LoadFailure> alias(const yaml_char_t* anchor, const yaml_mark_t& mark) {
        auto it = anchors_.find(text_of(anchor));
        if (it == anchors_.end()) return fail("unknown anchor", mark_of(mark));
        attach(*it->second);
        return {};
    }

    // Leaves the builder without its deque, hence callable only on an rvalue.
    Document finish() && { return Document{std::move(nodes_), root_}; }

  private:
    // Keys and values arrive as separate events in turn, which is what makes a mapping's items
    // alternate: `{a: 1}` pushes "a", then "1".
    void attach(const Node& node) {
        if (open_.empty())
            root_ = &node;
        else
            open_.back()->items.push_back(&node);
    }

    std::size_t max_depth_;
    std::unique_ptr<std::deque<Node>> nodes_;
    const Node* root_ = nullptr;
    std::vector<Node*> open_;
    std::unordered_map<std::string, const Node*> anchors_;
};

}  // namespace

std::expected<Document, LoadFailure> load_document(std::string_view text, std::size_t max_depth) {
    Parser p;
    if (!p.ready) return fail("out of memory while parsing");
    // The text is UTF-8: a byte-order mark of UTF-16 must not switch the decoding, and
    // with the encoding fixed the parser would take a UTF-8 one as content.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The parser keeps a pointer into the text, not a copy, so the text must outlive the loop.
    yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_parser_set_encoding(&p.parser, YAML_UTF8_ENCODING);

    Builder builder(max_depth);
    int documents = 0;
    for (;;) {
        Event e;
        if (!yaml_parser_parse(&p.parser, &e.event))
            return std::unexpected(syntax_failure(p.parser, text));
        const yaml_event_t& ev = e.event;
        switch (ev.type) {
            case YAML_NO_EVENT:  // only after the end; taken as the end, so the loop ends
            case YAML_STREAM_END_EVENT:
                // Empty input, or comments alone, reaches the end with no document started. A bare
                // `---` does count as one, with an empty null scalar as its root.
                if (documents == 0) return fail("EOF while parsing a value");
                return std::move(builder).finish();
            case YAML_DOCUMENT_START_EVENT:
                // Refused at its start event, before a second root could replace the first.
                if (++documents > 1)
                    return fail(
                        "deserializing from YAML containing more than one document is not "
                        "supported");
                break;
            case YAML_SCALAR_EVENT: {
                const auto& s = ev.data.scalar;
                Node& node = builder.add(Node::Kind::Scalar, ev.start_mark, s.anchor);
                // The length is passed because an escape in a double-quoted scalar can put a NUL
                // inside the value.
                node.text.assign(text_of(s.value), s.length);
                // `~` is both null and plain, while a quoted "~" is neither. A tag outweighs the
                // quotes: `!!int "5"` is plain, `!!str 5` is not.
                const bool untagged_plain = s.tag == nullptr && s.style == YAML_PLAIN_SCALAR_STYLE;
                node.null = untagged_plain && is_null_text(node.text);
                node.plain =
                    untagged_plain || (s.tag != nullptr && std::strcmp(text_of(s.tag), "!") != 0 &&
                                       std::strcmp(text_of(s.tag), kStringTag) != 0);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
                if (auto opened = builder.open(Node::Kind::Sequence, ev.start_mark,
                                               ev.data.sequence_start.anchor);
                    !opened)
                    return std::unexpected(std::move(opened.error()));
                break;
            case YAML_MAPPING_START_EVENT:
                if (auto opened = builder.open(Node::Kind::Mapping, ev.start_mark,
                                               ev.data.mapping_start.anchor);
                    !opened)
                    return std::unexpected(std::move(opened.error()));
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                builder.close();
                break;
            case YAML_ALIAS_EVENT:
                if (auto aliased = builder.alias(ev.data.alias.anchor, ev.start_mark); !aliased)
                    return std::unexpected(std::move(aliased.error()));
                break;
            case YAML_STREAM_START_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                break;
        }
    }
}

}  // namespace orvane::core::bookmarks_store::yaml
