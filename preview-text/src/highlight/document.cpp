// The highlighting engine: one host tree and injected layers parsed on demand
// for the ranges asked for (their captures are painted by paint.cpp).
//
// Layers: an injection site (a match of the injections query) becomes a tree
// of its language over included ranges. Sites are found per requested range
// and cached until the next edit; combined sites (one document from all
// matches of a pattern) are gathered over the whole text once and then kept
// up to date by searching only where an edit changed the syntax. The host
// tree is re-parsed incrementally; injected layers are parsed afresh.

#include "orvane/preview_text/highlight/document.hpp"

#include <time.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "highlight/language_data.hpp"
#include "highlight/memory.hpp"
#include "highlight/paint.hpp"
#include "highlight/scan_meter.h"
#include "orvane/preview_text/highlight/language.hpp"

namespace orvane::preview_text::highlight {

namespace {

using detail::clip;
using detail::CompiledQuery;
using detail::flatten;
using detail::Item;
using detail::kNoSpan;
using detail::LanguageData;
using detail::overlay;
using detail::paint;

// Host is depth 0; injections nest up to this depth.
constexpr int kMaxDepth = 4;
constexpr std::uint32_t kCombined = UINT32_MAX;

// The parser and the query cursor call back after every 100 of their
// operations; a parser's operation costs about three of the query's.
constexpr std::uint64_t kQueryStepsPerCallback = 100;
constexpr std::uint64_t kParseStepsPerCallback = 300;
// A step pays for this many reads of a grammar's scanner, which cost some 5 to 20 ns each.
constexpr std::uint64_t kScanReadsPerStep = 8;
// The lexer reads the text in chunks of this size, so the bytes it goes through (the
// grammar's own lexer reading ahead for a token that never ends, column counts from a
// line's start) are counted as the chunks it asks for; a step pays for this many.
constexpr std::uint32_t kReadChunk = 1024;
constexpr std::uint64_t kLexedBytesPerStep = 8;
// A step pays for this many bytes that the parser allocates, and for this many of them in
// large blocks (detail::kLargeBlock). The runtime's error recovery counts no operation of
// its own, but builds each error node afresh from the nodes of the last one: one array of
// nodes after another as large as the error so far, each node of which it walks a few
// times. A text that recovers at every token costs the square of its length, in proportion
// to those arrays' bytes (1 to 3 ns a byte, more the larger they are). An ordinary parse
// allocates some 200 bytes per byte of text, nearly all in small blocks.
constexpr std::uint64_t kAllocatedBytesPerStep = 256;
constexpr std::uint64_t kLargeBytesPerStep = 16;
// A parse reads its thread's processor time at first every 16 callbacks, then as often as
// gives a read about every millisecond, and no more than every 64: a callback comes after
// some 100 operations, a few µs of work, or far more where error recovery walks the stack
// at each, and a read costs under a µs.
constexpr unsigned kFirstCallbacksPerClockRead = 16;
constexpr unsigned kMostCallbacksPerClockRead = 64;
constexpr std::uint64_t kClockReadGap = 1'000'000;  // ns

std::uint64_t thread_cpu_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

// In-progress matches a query cursor keeps; beyond it drops the oldest, so no
// pattern can make every node cost the whole text.
constexpr std::uint32_t kMatchLimit = 256;
// The deepest node a match may start at. Every node the cursor enters is checked
// against each match in progress, and down a chain of nested nodes (a line of
// operators the parser nests as deep as it is long) a match starts at each level
// and waits for what lies below: a node costs as many checks as the levels above
// it where matches may start, which no callback counts. Deeper, the text is plain;
// ordinary code nests far less.
constexpr std::uint32_t kMaxStartDepth = 1000;
// Beyond this cost an error's children are walked one by one (children_cost),
// which needs a run of some 360 unnamed children: errors with fewer, or with
// fewer bytes than that (a child has at least one), need not be looked at.
constexpr std::uint64_t kWideSteps = 65'536;
constexpr std::uint32_t kFewChildren = 256;
// What starting the cursor once costs.
constexpr std::uint64_t kExecSteps = 4;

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

// What a budget had left when a parse started that gave up for want of it (its steps, or the
// processor time they allow, ran out, or the memory bound was met). The parse does the same
// work each time it runs on the same text, so one with no more steps and no more time gives
// up as well.
struct Allowance {
    std::uint64_t steps = 0;
    std::uint64_t time = 0;
};

Allowance allowance_of(const Budget& budget) { return {budget.left(), budget.time_left()}; }

bool no_more_than(const Budget& budget, const Allowance& allowance) {
    return budget.left() <= allowance.steps && budget.time_left() <= allowance.time;
}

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

// One match of a combined injection pattern: where its captures lie and the
// ranges its content gives.
struct CombinedMatch {
    std::uint32_t pattern;
    const Language* language;
    std::uint32_t start;
    std::uint32_t end;
    std::vector<TSRange> pieces;
};

// A point at or after an edit's old end, moved as the edit moves it.
TSPoint shift_point(TSPoint p, const TSInputEdit& e) {
    if (p.row == e.old_end_point.row) {
        return {e.new_end_point.row, e.new_end_point.column + (p.column - e.old_end_point.column)};
    }
    return {p.row + e.new_end_point.row - e.old_end_point.row, p.column};
}

std::uint32_t shift_byte(std::uint32_t b, const TSInputEdit& e) {
    return b - e.old_end_byte + e.new_end_byte;
}

bool touches(std::uint32_t start, std::uint32_t end,
             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
    for (const auto& [a, b] : ranges) {
        if (start <= b && a <= end) return true;
    }
    return false;
}

bool reaches_into(TSNode node, std::uint32_t start, std::uint32_t end) {
    return ts_node_end_byte(node) > start && ts_node_start_byte(node) < end;
}

// What entering the children of an error costs the query cursor. It enters
// every child of an error, whose children lie side by side (other nodes hold
// long lists as trees of hidden nodes, which it skips outside its range), and
// on entering one looks through its later siblings for a named one: a run of
// unnamed siblings (a line of brackets that failed to parse) costs the square
// of its length. Such an error is wide: its children are walked one by one
// instead, each from itself, which costs their number.
struct ChildrenCost {
    std::uint64_t steps = 0;
    bool wide = false;
};

// Counts no further than `limit` children: more than a budget of that can pay
// for, walked one by one or not.
ChildrenCost children_cost(TSTreeCursor& children, TSNode error, std::uint64_t limit) {
    ts_tree_cursor_reset(&children, error);
    ChildrenCost cost;
    if (!ts_tree_cursor_goto_first_child(&children)) return cost;
    std::uint64_t count = 0;
    std::uint64_t waiting = 0;  // children still looking for a named sibling
    do {
        ++count;
        cost.steps += 1 + waiting;
        if (cost.steps > kWideSteps + 16 * count) return {0, true};
        if (count > limit) break;
        waiting = ts_node_is_named(ts_tree_cursor_current_node(&children)) ? 1 : waiting + 1;
    } while (ts_tree_cursor_goto_next_sibling(&children));
    return cost;
}

}  // namespace

struct Document::Engine {
    Document& doc;
    // What the runtime holds for the document: every call into it is charged here.
    detail::Account account;
    TSParser* parser = nullptr;
    TSQueryCursor* cursor = nullptr;
    std::shared_ptr<const std::atomic<bool>> cancel;
    Layer host;
    bool host_current = false;
    std::map<LayerKey, std::unique_ptr<Layer>> layers;  // of the current host tree
    std::vector<std::unique_ptr<Layer>> unkeyed;        // of the current host tree
    std::unordered_map<std::string, const Language*> injected_names;
    // The host's combined-injection matches, kept across edits: an edit
    // drops those it touches, and only the bytes whose syntax changed are
    // searched again, so typing does not re-run the query over the whole text.
    std::vector<CombinedMatch> host_matches;
    bool host_matches_ready = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dirty;  // byte ranges to search again
    detail::PredicateEvaluator predicates;
    // The cursor keeps a pointer to its options while it runs.
    TSQueryCursorOptions cursor_options{this, &Engine::query_progress};
    // The budget of the call under way, and where its host's colouring gave up
    // for want of it (the bytes from there on are plain). Injections are taken
    // as the budget allows: those it has no steps left for leave the host's
    // colours, as an unknown language does.
    Budget* budget = nullptr;
    std::uint32_t stopped_at = UINT32_MAX;
    bool colouring_host = false;
    // The last parse gave up at the memory bound.
    bool parse_over_memory = false;
    // The text's host tree would pass the memory bound: a parse would take the
    // same again, so none is tried until the text changes.
    bool host_too_big = false;
    // The host's parse, and those of injection sites of the current host tree, that gave up
    // for want of their budget, with what it allowed them: none is tried again with no more
    // until the text changes. A text that no budget of its size parses costs its previewer
    // a parse once, not at every screen it colours.
    std::optional<Allowance> host_gave_up;
    struct GaveUpSite {
        std::vector<TSRange> ranges;
        Allowance allowance;
    };
    std::map<LayerKey, GaveUpSite> sites_gave_up;
    // The walks that plan a query run.
    TSTreeCursor plan_walk{};
    TSTreeCursor plan_children{};
    // The reads of the scanners of the parse under way.
    OrvaneScanMeter meter{};
    // What the parse under way has lexed and allocated and not yet paid for, and whether
    // it went beyond what its budget had left (the lexer then saw the end of the text).
    std::uint64_t lexed = 0;
    std::uint64_t lexed_in_all = 0;  // by every parse of the document
    std::uint64_t large_in_all = 0;
    std::uint64_t allocated_paid = 0;
    std::uint64_t allocated_large_paid = 0;
    bool parse_over_budget = false;
    // The thread's processor time past which the parse under way gives up, and the
    // callbacks until the next look at it.
    std::uint64_t parse_time_end = 0;
    std::uint64_t last_clock_read = 0;
    unsigned callbacks_per_clock_read = 0;
    unsigned callbacks_to_clock = 0;
    std::uint32_t last_chunk_start = 0;
    std::uint32_t last_chunk_end = 0;

    explicit Engine(Document& d) : doc(d) {
        detail::count_runtime_memory();
        detail::Charging charging(&account);
        parser = ts_parser_new();
        cursor = ts_query_cursor_new();
        host.language = d.language_;
        host.depth = 0;
        ts_query_cursor_set_match_limit(cursor, kMatchLimit);
        ts_query_cursor_set_max_start_depth(cursor, kMaxStartDepth);
    }
    ~Engine() {
        detail::Charging charging(&account);
        reset();
        if (plan_walk.tree) ts_tree_cursor_delete(&plan_walk);
        if (plan_children.tree) ts_tree_cursor_delete(&plan_children);
        ts_query_cursor_delete(cursor);
        ts_parser_delete(parser);
    }

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    bool over_memory() const {
        return account.held > static_cast<std::int64_t>(memory_bound(doc.text_.size()));
    }

    // Gives up for want of memory: the call's budget is spent as when its steps run out.
    void out_of_memory() { budget->run_out(); }

    void stop_at(std::uint32_t byte) {
        if (colouring_host) stopped_at = std::min(stopped_at, byte);
    }

    // Charges the scanners' reads so far to the budget and allows them what is left; false
    // when the budget cannot pay, or a scanner was stopped for want of it.
    bool charge_scan_reads() {
        const std::uint64_t steps = meter.reads / kScanReadsPerStep;
        meter.reads %= kScanReadsPerStep;
        const bool paid = steps == 0 || budget->take(steps);
        if (meter.over) budget->run_out();
        const std::uint64_t left = budget->left();
        meter.reads_left =
            left > UINT64_MAX / kScanReadsPerStep ? UINT64_MAX : left * kScanReadsPerStep;
        return paid && !meter.over;
    }

    // The steps of what the parse under way lexed and allocated since it last paid.
    std::uint64_t unpaid_parse_work() const {
        return lexed / kLexedBytesPerStep +
               (account.allocated - allocated_paid) / kAllocatedBytesPerStep +
               (account.allocated_large - allocated_large_paid) / kLargeBytesPerStep;
    }

    // Pays for the parse's lexing and allocations so far; false, and the parse over its
    // budget, when the budget cannot.
    bool charge_parse_work() {
        const std::uint64_t steps = unpaid_parse_work();
        lexed %= kLexedBytesPerStep;
        allocated_paid = account.allocated;
        allocated_large_paid = account.allocated_large;
        if (parse_over_budget || !budget->take(steps)) {
            parse_over_budget = true;
            budget->run_out();
        }
        return !parse_over_budget;
    }

    // Reads the clock: true once the parse under way has used its processor time.
    bool out_of_time() {
        const std::uint64_t now = thread_cpu_ns();
        const std::uint64_t gap = std::max<std::uint64_t>(now - last_clock_read, 1);
        last_clock_read = now;
        callbacks_per_clock_read = static_cast<unsigned>(std::clamp<std::uint64_t>(
            callbacks_per_clock_read * kClockReadGap / gap, 1, kMostCallbacksPerClockRead));
        callbacks_to_clock = callbacks_per_clock_read;
        return now > parse_time_end;
    }

    static bool parse_progress(TSParseState* state) {
        auto* engine = static_cast<Engine*>(state->payload);
        if (engine->cancelled() || !engine->budget->take(kParseStepsPerCallback) ||
            !engine->charge_scan_reads() || !engine->charge_parse_work()) {
            return true;
        }
        if (--engine->callbacks_to_clock == 0 && engine->out_of_time()) {
            engine->parse_over_budget = true;
            engine->budget->run_out();
            return true;
        }
        if (!engine->over_memory()) return false;
        engine->out_of_memory();
        engine->parse_over_memory = true;
        return true;
    }
    static bool query_progress(TSQueryCursorState* state) {
        auto* engine = static_cast<Engine*>(state->payload);
        if (engine->cancelled()) return true;
        if (engine->over_memory()) {
            engine->out_of_memory();
        } else if (engine->budget->take(kQueryStepsPerCallback)) {
            return false;
        }
        engine->stop_at(state->current_byte_offset);
        return true;
    }
    // The text for the lexer, a chunk at a time. Once the parse has lexed and allocated
    // more than its budget has left, the lexer sees the end of the text: no token it is
    // after reads on, the parse soon reaches its next callback, which gives up, and a tree
    // it finishes anyway is not kept.
    // A read from inside the last chunk is the lexer asking again for a character the chunk
    // cut short: it gets it even so, as the lexer decodes what it gets without looking.
    static const char* read(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
        auto* engine = static_cast<Engine*>(payload);
        const std::string& text = engine->doc.text_;
        const bool cut_short = byte >= engine->last_chunk_start && byte < engine->last_chunk_end;
        if (byte >= text.size() ||
            (!cut_short && (engine->parse_over_budget ||
                            engine->unpaid_parse_work() > engine->budget->left()))) {
            engine->parse_over_budget = engine->parse_over_budget || byte < text.size();
            *bytes_read = 0;
            return "";
        }
        *bytes_read = std::min(kReadChunk, static_cast<std::uint32_t>(text.size() - byte));
        engine->lexed += *bytes_read;
        engine->lexed_in_all += *bytes_read;
        engine->last_chunk_start = byte;
        engine->last_chunk_end = byte + *bytes_read;
        return text.data() + byte;
    }

    // Parses the text in the language over the ranges (none: all of it).
    // Null when cancelled, over the budget or the memory bound, or refused; the
    // parser is then reset for the next use, which frees what the parse held.
    TSTree* parse(const Language* language, const std::vector<TSRange>& ranges, TSTree* old) {
        // Setting a language makes a new external scanner: only on a change.
        const TSLanguage* ts_language = language->data().ts_language;
        if (ts_parser_language(parser) != ts_language) ts_parser_set_language(parser, ts_language);
        if (!ts_parser_set_included_ranges(parser, ranges.empty() ? nullptr : ranges.data(),
                                           static_cast<std::uint32_t>(ranges.size()))) {
            return nullptr;
        }
        TSInput input{this, &Engine::read, TSInputEncodingUTF8, nullptr};
        TSParseOptions options{this, &Engine::parse_progress};
        parse_over_memory = false;
        meter = {};
        charge_scan_reads();
        lexed = 0;
        last_chunk_start = last_chunk_end = 0;
        allocated_paid = account.allocated;
        allocated_large_paid = account.allocated_large;
        parse_over_budget = false;
        const std::uint64_t time_left = budget->time_left();
        const std::uint64_t now = thread_cpu_ns();
        parse_time_end = time_left > UINT64_MAX - now ? UINT64_MAX : now + time_left;
        last_clock_read = now;
        callbacks_per_clock_read = callbacks_to_clock = kFirstCallbacksPerClockRead;
        const std::uint64_t large_before = account.allocated_large;
        orvane_scan_meter_set(&meter);
        TSTree* tree = ts_parser_parse_with_options(parser, old, input, options);
        orvane_scan_meter_set(nullptr);
        large_in_all += account.allocated_large - large_before;
        // A scanner or the lexer stopped for want of the budget saw an end of the text that
        // is not there.
        const bool scans_paid = charge_scan_reads();
        if ((!scans_paid || !charge_parse_work()) && tree) {
            ts_tree_delete(tree);
            tree = nullptr;
        }
        if (!tree) {
            ts_parser_reset(parser);
            if (parse_over_memory) detail::return_free_pages();
        }
        return tree;
    }

    // Brings the host tree up to date; false when the budget ran out first (the
    // next call with a larger one parses again) or the memory bound did (no parse
    // until an edit).
    std::expected<bool, Cancelled> parse_host() {
        if (host_current || !doc.language_) return true;
        if (host_too_big) {
            out_of_memory();
            return false;
        }
        if (host_gave_up && no_more_than(*budget, *host_gave_up)) {
            budget->run_out();
            return false;
        }
        const Allowance allowed = allowance_of(*budget);
        // A tree with errors is what error recovery made of the text, and recovery takes
        // other paths when the nodes of an old tree are at hand: such a tree must be the
        // one a fresh parse gives. An old tree with errors would give one again, so it is
        // not reused.
        const bool reuse = host.tree && !doc.language_->data().reparse_afresh &&
                           !ts_node_has_error(ts_tree_root_node(host.tree));
        TSTree* tree = parse(doc.language_, {}, reuse ? host.tree : nullptr);
        if (tree && reuse && ts_node_has_error(ts_tree_root_node(tree))) {
            ts_tree_delete(tree);
            tree = parse(doc.language_, {}, nullptr);
        }
        if (!tree) {
            if (cancelled()) return std::unexpected(Cancelled{});
            host_too_big = parse_over_memory;
            if (budget->spent()) host_gave_up = allowed;
            return false;
        }
        host_gave_up.reset();
        if (host.tree && host_matches_ready) {
            std::uint32_t count = 0;
            TSRange* changed = ts_tree_get_changed_ranges(host.tree, tree, &count);
            for (std::uint32_t i = 0; i < count; ++i) {
                dirty.emplace_back(changed[i].start_byte, changed[i].end_byte);
            }
            detail::free_runtime(changed);
        }
        if (host.tree) ts_tree_delete(host.tree);
        host.tree = tree;
        host.combined_ready = false;
        host.combined.clear();
        host_current = true;
        return true;
    }

    void plan_at(TSTreeCursor& walk, TSNode node) {
        if (walk.tree) {
            ts_tree_cursor_reset(&walk, node);
        } else {
            walk = ts_tree_cursor_new(node);
        }
    }

    // How far the cursor may walk [start, end) under `root` in one run: to end,
    // to the first wide error that reaches into the range (in document order),
    // or to the error whose children the budget cannot pay to enter (then !paid).
    struct Reach {
        std::uint32_t until;
        TSNode wide{};
        bool paid = true;
    };
    Reach reach_of(TSNode root, std::uint32_t start, std::uint32_t end) {
        // Nodes that reach into the range and may hold a wide error.
        const auto worth_a_look = [&](TSNode node) {
            return ts_node_has_error(node) && reaches_into(node, start, end) &&
                   ts_node_end_byte(node) - ts_node_start_byte(node) >= kFewChildren;
        };
        if (!worth_a_look(root)) return {end};
        plan_at(plan_walk, root);
        plan_at(plan_children, root);
        for (;;) {
            const TSNode node = ts_tree_cursor_current_node(&plan_walk);
            if (ts_node_is_error(node) && ts_node_child_count(node) >= kFewChildren) {
                const ChildrenCost cost = children_cost(plan_children, node, budget->left());
                const std::uint32_t at = std::max(start, ts_node_start_byte(node));
                if (cost.wide) return {at, node};
                if (!budget->take(cost.steps)) return {at, {}, false};
            }
            if (ts_tree_cursor_goto_first_child_for_byte(&plan_walk, start) >= 0 &&
                worth_a_look(ts_tree_cursor_current_node(&plan_walk))) {
                continue;
            }
            // On to the next node in document order worth a look; siblings after one
            // that starts beyond the range start later still.
            for (bool found = false; !found;) {
                while (ts_tree_cursor_goto_next_sibling(&plan_walk)) {
                    const TSNode next = ts_tree_cursor_current_node(&plan_walk);
                    if (ts_node_start_byte(next) >= end) break;
                    if (worth_a_look(next)) {
                        found = true;
                        break;
                    }
                }
                if (!found && !ts_tree_cursor_goto_parent(&plan_walk)) return {end};
            }
        }
    }

    // Runs the query over [start, end) under `root`, calling on_match with
    // each match, in runs the budget pays for: the cursor walks up to each wide
    // error, whose children are then run one by one (patterns reaching from it
    // into them find nothing), and on after it. False when the budget ran out
    // (stopped_at then says where) or the work was cancelled.
    template <class OnMatch>
    bool run_query(const CompiledQuery& q, TSNode root, std::uint32_t start, std::uint32_t end,
                   OnMatch&& on_match) {
        for (std::uint32_t from = start; from < end;) {
            const Reach reach = reach_of(root, from, end);
            if (reach.until > from) {
                if (!budget->take(kExecSteps)) {
                    stop_at(from);
                    return false;
                }
                ts_query_cursor_set_byte_range(cursor, from, reach.until);
                ts_query_cursor_exec_with_options(cursor, q.query, root, &cursor_options);
                TSQueryMatch m;
                while (ts_query_cursor_next_match(cursor, &m))
                    on_match(m);
                if (cancelled() || budget->spent()) return false;
            }
            if (!reach.paid) {
                stop_at(reach.until);
                return false;
            }
            if (ts_node_is_null(reach.wide)) return true;
            TSTreeCursor children = ts_tree_cursor_new(reach.wide);
            bool ran = true;
            if (ts_tree_cursor_goto_first_child_for_byte(&children, from) >= 0) {
                do {
                    const TSNode child = ts_tree_cursor_current_node(&children);
                    if (ts_node_start_byte(child) >= end) break;
                    ran = run_query(q, child, std::max(from, ts_node_start_byte(child)),
                                    std::min(end, ts_node_end_byte(child)), on_match);
                } while (ran && ts_tree_cursor_goto_next_sibling(&children));
            }
            ts_tree_cursor_delete(&children);
            if (!ran) return false;
            from = ts_node_end_byte(reach.wide);
        }
        return true;
    }

    // The painted captures of one layer's own highlights query.
    std::expected<std::vector<Span>, Cancelled> own_spans(const Layer& layer, std::uint32_t start,
                                                          std::uint32_t end) {
        const LanguageData& data = layer.language->data();
        const CompiledQuery& q = data.highlights;
        std::vector<Item> items;
        colouring_host = layer.depth == 0;
        run_query(q, ts_tree_root_node(layer.tree), start, end, [&](const TSQueryMatch& m) {
            if (!predicates.satisfied(q, m, doc.text_)) return;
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
        });
        colouring_host = false;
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
        return within(std::move(pieces), parent);
    }

    // Sorted, disjoint ranges from pieces, cut to the parent layer's ranges.
    static std::vector<TSRange> within(std::vector<TSRange> pieces,
                                       const std::vector<TSRange>& parent) {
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

    // The layer of a site: cached for this host version, else parsed afresh.
    // Injected layers are not re-parsed incrementally: some grammars (the
    // inline Markdown one) give another tree than a fresh parse when reusing
    // an old one over included ranges, and sites are small next to the host.
    std::expected<Layer*, Cancelled> layer_for(const Site& site) {
        auto it = layers.find(site.key);
        if (it != layers.end() && same_ranges(it->second->ranges, site.ranges))
            return it->second.get();
        const bool clash = it != layers.end();
        const auto gave_up = sites_gave_up.find(site.key);
        if (gave_up != sites_gave_up.end() && same_ranges(gave_up->second.ranges, site.ranges) &&
            no_more_than(*budget, gave_up->second.allowance)) {
            budget->run_out();
            return nullptr;
        }
        const Allowance allowed = allowance_of(*budget);
        // Every parse costs at least one callback's worth, however small.
        TSTree* tree = budget->take(kParseStepsPerCallback)
                           ? parse(site.key.language, site.ranges, nullptr)
                           : nullptr;
        if (!tree) {
            if (cancelled()) return std::unexpected(Cancelled{});
            if (budget->spent()) sites_gave_up[site.key] = {site.ranges, allowed};
            return nullptr;  // over the budget, or ranges the parser refused: no layer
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

    // Appends the combined-pattern matches of a layer within [start, end).
    bool combined_matches(const Layer& layer, std::uint32_t start, std::uint32_t end,
                          std::vector<CombinedMatch>& out) {
        const LanguageData& data = layer.language->data();
        const CompiledQuery& q = data.injections;
        run_query(q, ts_tree_root_node(layer.tree), start, end, [&](const TSQueryMatch& m) {
            const auto& info = q.patterns[m.pattern_index];
            if (!info.combined) return;
            if (!predicates.satisfied(q, m, doc.text_)) return;
            const Language* lang = match_language(data, m);
            if (!lang) return;
            CombinedMatch match{m.pattern_index, lang, UINT32_MAX, 0, {}};
            for (std::uint16_t i = 0; i < m.capture_count; ++i) {
                match.start = std::min(match.start, ts_node_start_byte(m.captures[i].node));
                match.end = std::max(match.end, ts_node_end_byte(m.captures[i].node));
            }
            const auto nodes = content_nodes(data, m);
            if (nodes.empty()) return;
            match.pieces = site_ranges(nodes, info.include_children, {});
            out.push_back(std::move(match));
        });
        return !cancelled();
    }

    // One layer per pattern and language from all its matches.
    bool combined_layers(Layer& layer, std::vector<CombinedMatch>& matches) {
        std::sort(matches.begin(), matches.end(),
                  [](const CombinedMatch& a, const CombinedMatch& b) { return a.start < b.start; });
        std::map<std::pair<std::uint32_t, const Language*>, std::vector<TSRange>> groups;
        for (const CombinedMatch& m : matches) {
            auto& pieces = groups[{m.pattern, m.language}];
            pieces.insert(pieces.end(), m.pieces.begin(), m.pieces.end());
        }
        layer.combined.clear();
        for (auto& [key, pieces] : groups) {
            auto ranges = within(std::move(pieces), layer.ranges);
            if (ranges.empty()) continue;
            auto child = layer_for(
                {{layer.depth + 1, layer.id, key.second, key.first, kCombined}, std::move(ranges)});
            if (!child) return false;
            if (*child) layer.combined.push_back(*child);
        }
        return true;
    }

    // The injected layers of a layer that reach into [start, end).
    std::expected<std::vector<Layer*>, Cancelled> injections(Layer& layer, std::uint32_t start,
                                                             std::uint32_t end) {
        const LanguageData& data = layer.language->data();
        const CompiledQuery& q = data.injections;
        std::vector<Layer*> out;
        if (!q.query || layer.depth >= kMaxDepth || data.content_capture == UINT32_MAX) return out;

        if (data.has_combined && !layer.combined_ready) {
            std::vector<CombinedMatch> scratch;
            std::vector<CombinedMatch>& matches = layer.depth == 0 ? host_matches : scratch;
            // What a budget cut short is used for this call but not kept.
            if (layer.depth != 0 || !host_matches_ready) {
                matches.clear();
                if (!combined_matches(layer, 0, UINT32_MAX, matches))
                    return std::unexpected(Cancelled{});
                if (layer.depth == 0 && !budget->spent()) {
                    host_matches_ready = true;
                    dirty.clear();
                }
            } else if (!dirty.empty()) {
                std::erase_if(matches, [&](const CombinedMatch& m) {
                    return touches(m.start, m.end, dirty);
                });
                std::vector<CombinedMatch> found;
                // One byte more on each side: a match that ends or starts right at
                // a dirty range was dropped above and must be found again.
                for (const auto& [a, b] : dirty) {
                    if (!combined_matches(layer, a > 0 ? a - 1 : 0, b + 1, found)) {
                        return std::unexpected(Cancelled{});
                    }
                }
                // Those outside the searched bytes are still in the kept list.
                for (CombinedMatch& m : found) {
                    if (!touches(m.start, m.end, dirty)) continue;
                    const bool known =
                        std::any_of(matches.begin(), matches.end(), [&](const CombinedMatch& k) {
                            return k.pattern == m.pattern && k.language == m.language &&
                                   k.start == m.start && k.end == m.end;
                        });
                    if (!known) matches.push_back(std::move(m));
                }
                if (!budget->spent()) dirty.clear();
            }
            if (auto built = combined_layers(layer, matches); !built)
                return std::unexpected(Cancelled{});
            layer.combined_ready = !budget->spent();
        }
        out = layer.combined;

        std::vector<Site> sites;
        run_query(q, ts_tree_root_node(layer.tree), start, end, [&](const TSQueryMatch& m) {
            const auto& info = q.patterns[m.pattern_index];
            if (info.combined) return;
            if (!predicates.satisfied(q, m, doc.text_)) return;
            const auto nodes = content_nodes(data, m);
            if (nodes.empty()) return;
            const Language* lang = match_language(data, m);
            if (!lang) return;
            auto ranges = site_ranges(nodes, info.include_children, layer.ranges);
            if (ranges.empty()) return;
            sites.push_back({{layer.depth + 1, layer.id, lang, m.pattern_index,
                              ts_node_start_byte(nodes.front())},
                             std::move(ranges)});
        });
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

    // Drops the injected layers: the next call parses those it needs afresh.
    void drop_layers() {
        host.combined.clear();
        host.combined_ready = false;
        unkeyed.clear();
        layers.clear();
    }

    // Edits the host tree, drops the injected layers and moves the kept
    // combined matches with the text.
    void apply_edit(const TSInputEdit& edit) {
        if (host.tree) ts_tree_edit(host.tree, &edit);
        host_current = false;
        host_too_big = false;
        host_gave_up.reset();
        sites_gave_up.clear();
        drop_layers();
        if (host_matches_ready) {
            std::erase_if(host_matches, [&](const CombinedMatch& m) {
                return m.end >= edit.start_byte && m.start <= edit.old_end_byte;
            });
            for (CombinedMatch& m : host_matches) {
                if (m.start <= edit.old_end_byte) continue;
                m.start = shift_byte(m.start, edit);
                m.end = shift_byte(m.end, edit);
                for (TSRange& r : m.pieces) {
                    r.start_byte = shift_byte(r.start_byte, edit);
                    r.end_byte = shift_byte(r.end_byte, edit);
                    r.start_point = shift_point(r.start_point, edit);
                    r.end_point = shift_point(r.end_point, edit);
                }
            }
            for (auto& [a, b] : dirty) {
                if (a > edit.old_end_byte)
                    a = shift_byte(a, edit);
                else
                    a = std::min(a, edit.start_byte);
                if (b >= edit.start_byte)
                    b = b > edit.old_end_byte ? shift_byte(b, edit) : edit.new_end_byte;
            }
            dirty.emplace_back(edit.start_byte, edit.new_end_byte);
        }
    }

    void reset() {
        drop_layers();
        if (host.tree) ts_tree_delete(host.tree);
        host.tree = nullptr;
        host_current = false;
        host_too_big = false;
        host_gave_up.reset();
        sites_gave_up.clear();
        host_matches.clear();
        host_matches_ready = false;
        dirty.clear();
    }
};

Document::Document(const Language* language)
    : language_(language && language->data().highlights.query ? language : nullptr),
      engine_(std::make_unique<Engine>(*this)) {}

Document::~Document() = default;

void Document::set_cancel_flag(std::shared_ptr<const std::atomic<bool>> flag) {
    engine_->cancel = std::move(flag);
}

std::size_t Document::memory_held() const {
    return static_cast<std::size_t>(std::max<std::int64_t>(engine_->account.held, 0));
}

Document::ParserWork Document::parser_work() const {
    return {engine_->large_in_all, engine_->lexed_in_all};
}

std::expected<void, Cancelled> Document::set_text(std::string text, Budget& budget) {
    detail::Charging charging(&engine_->account);
    engine_->reset();
    text_ = std::move(text);
    engine_->budget = &budget;
    if (auto parsed = engine_->parse_host(); !parsed) return std::unexpected(parsed.error());
    return {};
}

std::expected<void, Cancelled> Document::set_text(std::string text) {
    Budget budget = Budget::frame();
    return set_text(std::move(text), budget);
}

std::expected<void, Cancelled> Document::edit(std::span<const TextEdit> edits, Budget& budget) {
    detail::Charging charging(&engine_->account);
    for (const TextEdit& edit : edits) {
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
    }
    engine_->budget = &budget;
    if (auto parsed = engine_->parse_host(); !parsed) return std::unexpected(parsed.error());
    return {};
}

std::expected<void, Cancelled> Document::edit(const TextEdit& edit, Budget& budget) {
    return this->edit(std::span(&edit, 1), budget);
}

std::expected<void, Cancelled> Document::edit(const TextEdit& edit) {
    Budget budget = Budget::frame();
    return this->edit(edit, budget);
}

std::expected<std::vector<Span>, Cancelled> Document::highlight(std::uint32_t start,
                                                                std::uint32_t end, Budget& budget) {
    const auto size = static_cast<std::uint32_t>(text_.size());
    end = std::min(end, size);
    if (!language_ || start >= end) return std::vector<Span>{};
    detail::Charging charging(&engine_->account);
    engine_->budget = &budget;
    // Layers cached for other ranges make room for those of this one before
    // they would crowd them out.
    if (engine_->account.held > static_cast<std::int64_t>(memory_bound(size) / 4 * 3))
        engine_->drop_layers();
    auto parsed = engine_->parse_host();
    if (!parsed) return std::unexpected(parsed.error());
    if (!*parsed) return std::vector<Span>{};  // no tree within the budget: all plain
    engine_->stopped_at = end;
    auto spans = engine_->spans(engine_->host, start, end);
    if (!spans) return spans;
    // Past where the budget ran out, the bytes are plain.
    const std::uint32_t stop = engine_->stopped_at;
    std::erase_if(*spans, [&](const Span& s) { return s.start >= stop; });
    if (!spans->empty() && spans->back().end > stop) spans->back().end = stop;
    return spans;
}

std::expected<std::vector<Span>, Cancelled> Document::highlight(std::uint32_t start,
                                                                std::uint32_t end) {
    Budget budget = Budget::frame();
    return highlight(start, end, budget);
}

std::expected<std::vector<Span>, Cancelled> Document::highlight_all(Budget& budget) {
    return highlight(0, static_cast<std::uint32_t>(text_.size()), budget);
}

std::expected<std::vector<Span>, Cancelled> Document::highlight_all() {
    Budget budget = Budget::frame();
    return highlight_all(budget);
}

}  // namespace orvane::preview_text::highlight
