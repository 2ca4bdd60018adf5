// The highlighting engine: one host tree, injected layers parsed on demand for
// the ranges asked for, and the painting of captures into flat spans.
//
// Layers: an injection site (a match of the injections query) becomes a tree
// of its language over included ranges. Sites are found per requested range;
// combined sites (one document from all matches of a pattern) are gathered
// once per host version. After an edit every layer tree is edited too and
// serves as the old tree when its site is parsed again, so edits re-parse
// incrementally in every layer.

#include "orvane/preview_text/highlight/document.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <tuple>
#include <unordered_map>

#include "highlight/language_data.hpp"
#include "orvane/preview_text/highlight/language.hpp"

namespace orvane::preview_text::highlight {

namespace {

using detail::CompiledQuery;
using detail::kNoSpan;
using detail::LanguageData;

// Host is depth 0; injections nest up to this depth.
constexpr int kMaxDepth = 4;
constexpr std::uint32_t kCombined = UINT32_MAX;

// An injection site: the depth of its layer, its parent layer (key_id of the
// parent's key, 0 for the host), its language, the pattern that found it and
// the first byte of its content (kCombined for a combined one).
struct LayerKey {
    int depth;
    std::uint64_t parent;
    const Language* language;
    std::uint32_t pattern;
    std::uint32_t anchor;
    friend auto operator<=>(const LayerKey&, const LayerKey&) = default;
};

struct Layer {
    std::uint64_t id = 0;  // key_id of its key; 0 for the host
    const Language* language = nullptr;
    TSTree* tree = nullptr;
    std::vector<TSRange> ranges;  // empty: the whole text
    int depth = 0;
    bool combined_ready = false;
    std::vector<Layer*> combined;  // owned by the layer cache

    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    ~Layer() {
        if (tree) ts_tree_delete(tree);
    }
};

// One capture of one match, before painting.
struct Item {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t pattern;
    std::uint32_t order;  // position among the match's captures: a later one wins
    CaptureId capture;
};

bool same_ranges(const std::vector<TSRange>& a, const std::vector<TSRange>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
               return x.start_byte == y.start_byte && x.end_byte == y.end_byte;
           });
}

TSPoint advance_point(TSPoint p, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            ++p.row;
            p.column = 0;
        } else {
            ++p.column;
        }
    }
    return p;
}

TSPoint point_at(const std::string& text, std::uint32_t byte) {
    TSPoint p{0, 0};
    std::uint32_t line_start = 0;
    const char* base = text.data();
    const char* cur = base;
    const char* stop = base + byte;
    while (cur < stop) {
        const void* nl = std::memchr(cur, '\n', static_cast<std::size_t>(stop - cur));
        if (!nl) break;
        ++p.row;
        cur = static_cast<const char*>(nl) + 1;
        line_start = static_cast<std::uint32_t>(cur - base);
    }
    p.column = byte - line_start;
    return p;
}

// Paints the items into flat segments of [start, end): a later item (in
// start, longest-first, pattern order) lies over the ones it starts inside,
// so an inner node beats its parent and a later pattern beats an earlier one
// on the same node.
void paint(std::vector<Item>& items, std::uint32_t start, std::uint32_t end,
           std::vector<Span>& out) {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.start, b.end, a.pattern, a.order) <
               std::tie(b.start, a.end, b.pattern, b.order);
    });
    std::vector<const Item*> stack;
    std::uint32_t pos = start;
    auto emit = [&](std::uint32_t s, std::uint32_t e, CaptureId c) {
        if (e <= s) return;
        if (!out.empty() && out.back().end == s && out.back().capture == c) {
            out.back().end = e;
        } else {
            out.push_back({s, e, c});
        }
    };
    auto advance = [&](std::uint32_t target) {
        while (pos < target) {
            while (!stack.empty() && stack.back()->end <= pos)
                stack.pop_back();
            if (stack.empty()) {
                pos = target;
                break;
            }
            const std::uint32_t seg_end = std::min(target, stack.back()->end);
            emit(pos, seg_end, stack.back()->capture);
            pos = seg_end;
        }
    };
    for (const Item& item : items) {
        if (item.end <= start || item.start >= end) continue;
        advance(std::max(item.start, start));
        stack.push_back(&item);
    }
    advance(end);
}

// Keeps the parts of the spans inside the ranges (sorted, disjoint).
std::vector<Span> clip(const std::vector<Span>& spans, const std::vector<TSRange>& ranges) {
    if (ranges.empty()) return spans;
    std::vector<Span> out;
    std::size_t r = 0;
    for (const Span& s : spans) {
        while (r < ranges.size() && ranges[r].end_byte <= s.start)
            ++r;
        for (std::size_t k = r; k < ranges.size() && ranges[k].start_byte < s.end; ++k) {
            const std::uint32_t a = std::max(s.start, ranges[k].start_byte);
            const std::uint32_t b = std::min(s.end, ranges[k].end_byte);
            if (a < b) out.push_back({a, b, s.capture});
        }
    }
    return out;
}

// The top spans replace the base ones where they lie; the base shows elsewhere.
std::vector<Span> overlay(const std::vector<Span>& base, const std::vector<Span>& top) {
    if (top.empty()) return base;
    std::vector<Span> rest;
    std::size_t first = 0;
    for (const Span& b : base) {
        while (first < top.size() && top[first].end <= b.start)
            ++first;
        std::uint32_t pos = b.start;
        for (std::size_t k = first; k < top.size() && top[k].start < b.end; ++k) {
            if (top[k].start > pos) rest.push_back({pos, top[k].start, b.capture});
            pos = std::max(pos, top[k].end);
        }
        if (pos < b.end) rest.push_back({pos, b.end, b.capture});
    }
    std::vector<Span> merged;
    merged.reserve(rest.size() + top.size());
    std::merge(rest.begin(), rest.end(), top.begin(), top.end(), std::back_inserter(merged),
               [](const Span& x, const Span& y) { return x.start < y.start; });
    std::vector<Span> out;
    out.reserve(merged.size());
    for (const Span& s : merged) {
        if (!out.empty() && out.back().end == s.start && out.back().capture == s.capture) {
            out.back().end = s.end;
        } else {
            out.push_back(s);
        }
    }
    return out;
}

// Flattens the spans of several layers: where they overlap, the layer listed
// later wins, byte by byte (so a range asked for gets the same answer as the
// whole text cut to it).
std::vector<Span> flatten(std::vector<std::vector<Span>>& layers) {
    if (layers.size() == 1) return std::move(layers.front());
    struct Entry {
        Span span;
        std::uint32_t rank;
    };
    std::vector<Entry> all;
    for (std::uint32_t i = 0; i < layers.size(); ++i) {
        for (const Span& s : layers[i])
            all.push_back({s, i});
    }
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.span.start, a.rank) < std::tie(b.span.start, b.rank);
    });
    std::vector<std::uint32_t> cuts;
    cuts.reserve(all.size() * 2);
    for (const Entry& e : all) {
        cuts.push_back(e.span.start);
        cuts.push_back(e.span.end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    auto lower = [](const Entry* a, const Entry* b) { return a->rank < b->rank; };
    // A heap on rank; an ended entry leaves once it comes to the top.
    std::vector<const Entry*> active;
    std::vector<Span> out;
    std::size_t next = 0;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        const std::uint32_t pos = cuts[c];
        while (next < all.size() && all[next].span.start <= pos) {
            active.push_back(&all[next++]);
            std::push_heap(active.begin(), active.end(), lower);
        }
        while (!active.empty() && active.front()->span.end <= pos) {
            std::pop_heap(active.begin(), active.end(), lower);
            active.pop_back();
        }
        if (active.empty()) continue;
        const CaptureId capture = active.front()->span.capture;
        const std::uint32_t end = cuts[c + 1];
        if (!out.empty() && out.back().end == pos && out.back().capture == capture) {
            out.back().end = end;
        } else {
            out.push_back({pos, end, capture});
        }
    }
    return out;
}

std::uint64_t key_id(const LayerKey& k) {
    // FNV-1a over the fields: the identity children refer to their parent by.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (i * 8)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    mix(k.parent);
    mix(static_cast<std::uint64_t>(k.depth));
    mix(reinterpret_cast<std::uintptr_t>(k.language));
    mix(k.pattern);
    mix(k.anchor);
    return h;
}

}  // namespace

struct Document::Engine {
    Document& doc;
    TSParser* parser = ts_parser_new();
    TSQueryCursor* cursor = ts_query_cursor_new();
    std::shared_ptr<const std::atomic<bool>> cancel;
    Layer host;
    bool host_current = false;
    std::map<LayerKey, std::unique_ptr<Layer>> layers;  // of the current host tree
    std::map<LayerKey, std::unique_ptr<Layer>> stale;   // edited trees of the previous version
    std::vector<std::unique_ptr<Layer>> unkeyed;        // of the current host tree
    std::unordered_map<std::string, const Language*> injected_names;
    detail::PredicateEvaluator predicates;
    // The cursor keeps a pointer to its options while it runs.
    TSQueryCursorOptions cursor_options{this, &Engine::query_progress};

    explicit Engine(Document& d) : doc(d) {
        host.language = d.language_;
        host.depth = 0;
    }
    ~Engine() {
        ts_query_cursor_delete(cursor);
        ts_parser_delete(parser);
    }

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    static bool parse_progress(TSParseState* state) {
        return static_cast<Engine*>(state->payload)->cancelled();
    }
    static bool query_progress(TSQueryCursorState* state) {
        return static_cast<Engine*>(state->payload)->cancelled();
    }
    static const char* read(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
        const std::string& text = *static_cast<const std::string*>(payload);
        if (byte >= text.size()) {
            *bytes_read = 0;
            return "";
        }
        *bytes_read = static_cast<std::uint32_t>(text.size() - byte);
        return text.data() + byte;
    }

    // Parses the text in the language over the ranges (none: all of it).
    // Null when cancelled; the parser is then reset for the next use.
    TSTree* parse(const Language* language, const std::vector<TSRange>& ranges, TSTree* old) {
        // Setting a language makes a new external scanner: only on a change.
        const TSLanguage* ts_language = language->data().ts_language;
        if (ts_parser_language(parser) != ts_language) ts_parser_set_language(parser, ts_language);
        if (!ts_parser_set_included_ranges(parser, ranges.empty() ? nullptr : ranges.data(),
                                           static_cast<std::uint32_t>(ranges.size()))) {
            return nullptr;
        }
        TSInput input{const_cast<std::string*>(&doc.text_), &Engine::read, TSInputEncodingUTF8,
                      nullptr};
        TSParseOptions options{this, &Engine::parse_progress};
        TSTree* tree = ts_parser_parse_with_options(parser, old, input, options);
        if (!tree) ts_parser_reset(parser);
        return tree;
    }

    std::expected<void, Cancelled> parse_host() {
        if (host_current || !doc.language_) return {};
        TSTree* tree = parse(doc.language_, {}, host.tree);
        if (!tree) return std::unexpected(Cancelled{});
        if (host.tree) ts_tree_delete(host.tree);
        host.tree = tree;
        host.combined_ready = false;
        host.combined.clear();
        host_current = true;
        return {};
    }

    void exec(const CompiledQuery& q, const Layer& layer, std::uint32_t start, std::uint32_t end) {
        ts_query_cursor_set_byte_range(cursor, start, end);
        ts_query_cursor_exec_with_options(cursor, q.query, ts_tree_root_node(layer.tree),
                                          &cursor_options);
    }

    // The painted captures of one layer's own highlights query.
    std::expected<std::vector<Span>, Cancelled> own_spans(const Layer& layer, std::uint32_t start,
                                                          std::uint32_t end) {
        const LanguageData& data = layer.language->data();
        const CompiledQuery& q = data.highlights;
        std::vector<Item> items;
        exec(q, layer, start, end);
        TSQueryMatch m;
        while (ts_query_cursor_next_match(cursor, &m)) {
            if (!predicates.satisfied(q, m, doc.text_)) continue;
            for (std::uint16_t i = 0; i < m.capture_count; ++i) {
                const TSQueryCapture& c = m.captures[i];
                const CaptureId id = q.span_capture[c.index];
                if (id == kNoSpan) continue;
                const std::uint32_t s = ts_node_start_byte(c.node);
                const std::uint32_t e = ts_node_end_byte(c.node);
                // Painting lets the greater pattern key win on one node.
                const std::uint32_t key =
                    data.first_pattern_wins ? UINT32_MAX - m.pattern_index : m.pattern_index;
                if (e > s) items.push_back({s, e, key, i, id});
            }
        }
        if (cancelled()) return std::unexpected(Cancelled{});
        std::vector<Span> spans;
        paint(items, start, end, spans);
        return clip(spans, layer.ranges);
    }

    const Language* injected(std::string_view name) {
        auto it = injected_names.find(std::string(name));
        if (it == injected_names.end()) {
            it = injected_names.emplace(std::string(name), find_injected_language(name)).first;
        }
        return it->second;
    }

    // The ranges a site's content nodes give: each node, less its children
    // unless the pattern includes them, within the parent layer's ranges.
    static std::vector<TSRange> site_ranges(const std::vector<TSNode>& nodes, bool include_children,
                                            const std::vector<TSRange>& parent) {
        std::vector<TSRange> pieces;
        for (TSNode node : nodes) {
            TSRange current{ts_node_start_point(node), ts_node_end_point(node),
                            ts_node_start_byte(node), ts_node_end_byte(node)};
            if (!include_children) {
                // Named children only: grammars such as Markdown's give a code
                // block's punctuation as anonymous children of its content.
                TSTreeCursor walk = ts_tree_cursor_new(node);
                if (ts_tree_cursor_goto_first_child(&walk)) {
                    do {
                        const TSNode child = ts_tree_cursor_current_node(&walk);
                        if (!ts_node_is_named(child)) continue;
                        TSRange before = current;
                        before.end_byte = ts_node_start_byte(child);
                        before.end_point = ts_node_start_point(child);
                        if (before.end_byte > before.start_byte) pieces.push_back(before);
                        if (ts_node_end_byte(child) > current.start_byte) {
                            current.start_byte = ts_node_end_byte(child);
                            current.start_point = ts_node_end_point(child);
                        }
                    } while (ts_tree_cursor_goto_next_sibling(&walk));
                }
                ts_tree_cursor_delete(&walk);
            }
            if (current.end_byte > current.start_byte) pieces.push_back(current);
        }
        std::sort(pieces.begin(), pieces.end(),
                  [](const TSRange& a, const TSRange& b) { return a.start_byte < b.start_byte; });
        // Nested or repeated nodes: keep the ranges disjoint.
        std::vector<TSRange> merged;
        for (const TSRange& r : pieces) {
            if (!merged.empty() && r.start_byte < merged.back().end_byte) {
                if (r.end_byte > merged.back().end_byte) {
                    merged.back().end_byte = r.end_byte;
                    merged.back().end_point = r.end_point;
                }
            } else {
                merged.push_back(r);
            }
        }
        if (parent.empty()) return merged;
        std::vector<TSRange> out;
        std::size_t p = 0;
        for (const TSRange& r : merged) {
            while (p < parent.size() && parent[p].end_byte <= r.start_byte)
                ++p;
            for (std::size_t k = p; k < parent.size() && parent[k].start_byte < r.end_byte; ++k) {
                TSRange x = r;
                if (parent[k].start_byte > x.start_byte) {
                    x.start_byte = parent[k].start_byte;
                    x.start_point = parent[k].start_point;
                }
                if (parent[k].end_byte < x.end_byte) {
                    x.end_byte = parent[k].end_byte;
                    x.end_point = parent[k].end_point;
                }
                if (x.end_byte > x.start_byte) out.push_back(x);
            }
        }
        return out;
    }

    struct Site {
        LayerKey key;
        std::vector<TSRange> ranges;
    };

    // The layer of a site: cached for this host version, else parsed, reusing
    // the site's edited tree of the previous version.
    std::expected<Layer*, Cancelled> layer_for(const Site& site) {
        auto it = layers.find(site.key);
        if (it != layers.end() && same_ranges(it->second->ranges, site.ranges))
            return it->second.get();
        const bool clash = it != layers.end();
        std::unique_ptr<Layer> reuse;
        if (auto old = stale.find(site.key); old != stale.end()) {
            reuse = std::move(old->second);
            stale.erase(old);
        }
        TSTree* tree = parse(site.key.language, site.ranges, reuse ? reuse->tree : nullptr);
        if (!tree) {
            if (cancelled()) {
                if (reuse) stale.emplace(site.key, std::move(reuse));
                return std::unexpected(Cancelled{});
            }
            return nullptr;  // ranges the parser refused: no layer
        }
        auto layer = std::make_unique<Layer>();
        layer->id = key_id(site.key);
        layer->language = site.key.language;
        layer->tree = tree;
        layer->ranges = site.ranges;
        layer->depth = site.key.depth;
        Layer* raw = layer.get();
        // Another site under the same key (a hash clash): kept aside, never
        // replacing a layer that others may still point at.
        if (clash) {
            unkeyed.push_back(std::move(layer));
        } else {
            layers.emplace(site.key, std::move(layer));
        }
        return raw;
    }

    // The language a match injects, from its pattern's property or its
    // @injection.language capture; null when unknown.
    const Language* match_language(const LanguageData& data, const TSQueryMatch& m) {
        const auto& info = data.injections.patterns[m.pattern_index];
        if (!info.injection_language.empty()) return injected(info.injection_language);
        for (std::uint16_t i = 0; i < m.capture_count; ++i) {
            if (m.captures[i].index != data.language_capture) continue;
            const TSNode n = m.captures[i].node;
            const std::uint32_t s = ts_node_start_byte(n);
            const std::uint32_t e = std::min<std::uint32_t>(ts_node_end_byte(n), doc.text_.size());
            if (e > s) return injected(std::string_view(doc.text_).substr(s, e - s));
        }
        return nullptr;
    }

    std::vector<TSNode> content_nodes(const LanguageData& data, const TSQueryMatch& m) {
        std::vector<TSNode> nodes;
        for (std::uint16_t i = 0; i < m.capture_count; ++i) {
            if (m.captures[i].index == data.content_capture) nodes.push_back(m.captures[i].node);
        }
        return nodes;
    }

    // The injected layers of a layer that reach into [start, end).
    std::expected<std::vector<Layer*>, Cancelled> injections(Layer& layer, std::uint32_t start,
                                                             std::uint32_t end) {
        const LanguageData& data = layer.language->data();
        const CompiledQuery& q = data.injections;
        std::vector<Layer*> out;
        if (!q.query || layer.depth >= kMaxDepth || data.content_capture == UINT32_MAX) return out;

        if (data.has_combined && !layer.combined_ready) {
            // One layer per pattern and language from all its matches.
            std::map<std::pair<std::uint32_t, const Language*>, std::vector<TSNode>> groups;
            exec(q, layer, 0, UINT32_MAX);
            TSQueryMatch m;
            while (ts_query_cursor_next_match(cursor, &m)) {
                if (!q.patterns[m.pattern_index].combined) continue;
                if (!predicates.satisfied(q, m, doc.text_)) continue;
                const Language* lang = match_language(data, m);
                if (!lang) continue;
                auto nodes = content_nodes(data, m);
                auto& group = groups[{m.pattern_index, lang}];
                group.insert(group.end(), nodes.begin(), nodes.end());
            }
            if (cancelled()) return std::unexpected(Cancelled{});
            std::vector<Site> sites;
            for (auto& [key, nodes] : groups) {
                auto ranges =
                    site_ranges(nodes, q.patterns[key.first].include_children, layer.ranges);
                if (ranges.empty()) continue;
                sites.push_back({{layer.depth + 1, layer.id, key.second, key.first, kCombined},
                                 std::move(ranges)});
            }
            layer.combined.clear();
            for (const Site& site : sites) {
                auto child = layer_for(site);
                if (!child) return std::unexpected(Cancelled{});
                if (*child) layer.combined.push_back(*child);
            }
            layer.combined_ready = true;
        }
        out = layer.combined;

        std::vector<Site> sites;
        exec(q, layer, start, end);
        TSQueryMatch m;
        while (ts_query_cursor_next_match(cursor, &m)) {
            const auto& info = q.patterns[m.pattern_index];
            if (info.combined) continue;
            if (!predicates.satisfied(q, m, doc.text_)) continue;
            const auto nodes = content_nodes(data, m);
            if (nodes.empty()) continue;
            const Language* lang = match_language(data, m);
            if (!lang) continue;
            auto ranges = site_ranges(nodes, info.include_children, layer.ranges);
            if (ranges.empty()) continue;
            sites.push_back({{layer.depth + 1, layer.id, lang, m.pattern_index,
                              ts_node_start_byte(nodes.front())},
                             std::move(ranges)});
        }
        if (cancelled()) return std::unexpected(Cancelled{});
        std::sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
            return std::tie(a.key.anchor, a.key.pattern) < std::tie(b.key.anchor, b.key.pattern);
        });
        sites.erase(std::unique(sites.begin(), sites.end(),
                                [](const Site& a, const Site& b) { return a.key == b.key; }),
                    sites.end());
        for (const Site& site : sites) {
            auto child = layer_for(site);
            if (!child) return std::unexpected(Cancelled{});
            if (*child) out.push_back(*child);
        }
        return out;
    }

    // A layer's spans with those of its injected layers laid over them.
    std::expected<std::vector<Span>, Cancelled> spans(Layer& layer, std::uint32_t start,
                                                      std::uint32_t end) {
        auto own = own_spans(layer, start, end);
        if (!own) return own;
        std::vector<Span> result = std::move(*own);
        auto children = injections(layer, start, end);
        if (!children) return std::unexpected(Cancelled{});
        if (children->empty()) return result;
        std::vector<std::vector<Span>> tops;
        tops.reserve(children->size());
        for (Layer* child : *children) {
            auto top = spans(*child, start, end);
            if (!top) return top;
            if (!top->empty()) tops.push_back(std::move(*top));
        }
        if (tops.empty()) return result;
        return overlay(result, flatten(tops));
    }

    // Edits every tree and files the layers as stale under the keys their
    // sites will have in the edited text (parents before children: the map
    // is ordered by depth). A site whose first byte was rewritten is dropped.
    void apply_edit(const TSInputEdit& edit) {
        if (host.tree) ts_tree_edit(host.tree, &edit);
        host_current = false;
        host.combined.clear();
        host.combined_ready = false;
        stale.clear();
        unkeyed.clear();
        const std::int64_t delta = static_cast<std::int64_t>(edit.new_end_byte) -
                                   static_cast<std::int64_t>(edit.old_end_byte);
        std::unordered_map<std::uint64_t, std::uint64_t> moved_ids{{0, 0}};
        for (auto& [key, layer] : layers) {
            const auto parent = moved_ids.find(key.parent);
            if (parent == moved_ids.end()) continue;  // its parent was dropped
            LayerKey moved = key;
            moved.parent = parent->second;
            if (key.anchor != kCombined) {
                if (key.anchor >= edit.old_end_byte) {
                    moved.anchor = static_cast<std::uint32_t>(key.anchor + delta);
                } else if (key.anchor > edit.start_byte) {
                    continue;
                }
            }
            ts_tree_edit(layer->tree, &edit);
            layer->combined.clear();
            layer->combined_ready = false;
            moved_ids[layer->id] = key_id(moved);
            layer->id = key_id(moved);
            stale[moved] = std::move(layer);
        }
        layers.clear();
    }

    void reset() {
        if (host.tree) ts_tree_delete(host.tree);
        host.tree = nullptr;
        host.combined.clear();
        host.combined_ready = false;
        host_current = false;
        layers.clear();
        stale.clear();
        unkeyed.clear();
    }
};

Document::Document(const Language* language)
    : language_(language && language->data().highlights.query ? language : nullptr),
      engine_(std::make_unique<Engine>(*this)) {}

Document::~Document() = default;

void Document::set_cancel_flag(std::shared_ptr<const std::atomic<bool>> flag) {
    engine_->cancel = std::move(flag);
}

std::expected<void, Cancelled> Document::set_text(std::string text) {
    engine_->reset();
    text_ = std::move(text);
    return engine_->parse_host();
}

std::expected<void, Cancelled> Document::edit(const TextEdit& edit) {
    const auto size = static_cast<std::uint32_t>(text_.size());
    const std::uint32_t start = std::min(edit.start, size);
    const std::uint32_t old_end = std::clamp(edit.old_end, start, size);
    TSInputEdit ie{};
    ie.start_byte = start;
    ie.old_end_byte = old_end;
    ie.new_end_byte = start + static_cast<std::uint32_t>(edit.new_text.size());
    ie.start_point = point_at(text_, start);
    ie.old_end_point =
        advance_point(ie.start_point, std::string_view(text_).substr(start, old_end - start));
    ie.new_end_point = advance_point(ie.start_point, edit.new_text);
    text_.replace(start, old_end - start, edit.new_text);
    engine_->apply_edit(ie);
    return engine_->parse_host();
}

std::expected<std::vector<Span>, Cancelled> Document::highlight(std::uint32_t start,
                                                                std::uint32_t end) {
    const auto size = static_cast<std::uint32_t>(text_.size());
    end = std::min(end, size);
    if (!language_ || start >= end) return std::vector<Span>{};
    if (auto parsed = engine_->parse_host(); !parsed) return std::unexpected(parsed.error());
    return engine_->spans(engine_->host, start, end);
}

std::expected<std::vector<Span>, Cancelled> Document::highlight_all() {
    return highlight(0, static_cast<std::uint32_t>(text_.size()));
}

}  // namespace orvane::preview_text::highlight
