// Query compilation and the text predicates. The C runtime evaluates no
// predicate itself: it hands each pattern's predicate steps over, and these
// are read once here into a small program per pattern.

#include <fmt/format.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "highlight/language_data.hpp"

namespace orvane::preview_text::highlight::detail {

namespace {

std::string_view query_error_name(TSQueryError error) {
    switch (error) {
        case TSQueryErrorSyntax:
            return "syntax error";
        case TSQueryErrorNodeType:
            return "unknown node type";
        case TSQueryErrorField:
            return "unknown field";
        case TSQueryErrorCapture:
            return "unknown capture";
        case TSQueryErrorStructure:
            return "impossible pattern";
        case TSQueryErrorLanguage:
            return "incompatible language";
        default:
            return "error";
    }
}

// One argument of a predicate; its name and end marker are not stored as steps.
struct Step {
    bool is_capture;
    std::uint32_t id;  // capture index or string id
};

// The view points into the query's own storage and lasts as long as the query, so values that are
// kept get copied into strings.
std::string_view string_value(const TSQuery* query, std::uint32_t id) {
    std::uint32_t len = 0;
    const char* s = ts_query_string_value_for_id(query, id, &len);
    return {s, len};
}

std::unique_ptr<icu::RegexPattern> compile_regex(std::string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                       source.data(), static_cast<int32_t>(source.size()))),
                                   0, parse, status));
    if (U_FAILURE(status)) return nullptr;
    return pattern;
}

// Reads one predicate; false when it is unknown or malformed, which disables
// its pattern.
bool read_predicate(CompiledQuery& q, PatternInfo& info, std::string_view name,
                    const std::vector<Step>& args) {
    const TSQuery* query = q.query;
    // The key may follow a capture, which is skipped. For (#set! injection.language "sql") the key
    // is at index 0 and the value at index 1; for (#set! injection.combined) the value stays
    // empty.
    if (name == "set!") {
        // (#set! [@capture] key [value])
        std::size_t i = (!args.empty() && args[0].is_capture) ? 1 : 0;
        if (i >= args.size() || args[i].is_capture) return false;
        const std::string_view key = string_value(query, args[i].id);
        std::string_view value;
        if (i + 1 < args.size() && !args[i + 1].is_capture)
            value = string_value(query, args[i + 1].id);
        // Other keys are accepted without effect, so setting one does not disable the pattern.
        if (key == "injection.language") info.injection_language = std::string(value);
        if (key == "injection.combined") info.combined = true;
        if (key == "injection.include-children") info.include_children = true;
        return true;
    }
    if (name.ends_with('!')) return true;  // other directives (#offset!, #strip!) change no span

    if (name == "is?" || name == "is-not?") {
        if (args.empty() || args[0].is_capture) return false;
        // A property other than "local" cannot be answered here and makes the predicate unknown.
        if (string_value(query, args[0].id) != "local") return false;
        // Locals are not tracked: nothing counts as a local.
        if (name == "is?") info.never_matches = true;
        // With no locals, "is-not? local" holds for any node, so it adds no predicate.
        return true;
    }

    TextPredicate p;
    // The predicates from here on test a captured node, so the first argument has to be a capture.
    if (args.empty() || !args[0].is_capture) return false;
    p.capture = args[0].id;

    // Has to come before the prefixes are stripped: "any-of?" also begins with "any-" and would be
    // cut down to "of?".
    if (name == "any-of?" || name == "not-any-of?") {
        // Every captured node must be (or not be) one of the values.
        p.op = TextPredicate::Op::AnyOf;
        p.negated = name.starts_with("not-");
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i].is_capture) return false;
            p.values.emplace_back(string_value(query, args[i].id));
        }
        info.predicates.push_back(std::move(p));
        return true;
    }

    // The prefixes are taken in the order any-, not-. "any-not-eq?" becomes "eq?" with match_all
    // false and negated true, while "not-any-eq?" leaves "any-eq?", which is unknown.
    std::string_view base = name;
    if (base.starts_with("any-")) {
        p.match_all = false;
        base.remove_prefix(4);
    }
    if (base.starts_with("not-")) {
        p.negated = true;
        base.remove_prefix(4);
    }
    if (args.size() != 2) return false;
    if (base == "eq?") {
        p.op = TextPredicate::Op::Eq;
        if (args[1].is_capture) {
            p.other_capture = args[1].id;
        } else {
            p.value = std::string(string_value(query, args[1].id));
        }
    } else if (base == "match?" || base == "lua-match?") {
        if (args[1].is_capture) return false;
        p.op = TextPredicate::Op::Match;
        std::string source(string_value(query, args[1].id));
        if (base == "lua-match?") {
            auto translated = lua_pattern_to_regex(source);
            if (!translated) return false;
            source = std::move(*translated);
        }
        auto regex = compile_regex(source);
        if (!regex) return false;
        // The predicate borrows the pattern and q.regexes owns it. The object stays at its address
        // when that vector grows, so the pointer holds as long as the CompiledQuery does.
        p.regex = regex.get();
        q.regexes.push_back(std::move(regex));
    } else {
        return false;
    }
    info.predicates.push_back(std::move(p));
    return true;
}

}  // namespace

void compile_query(CompiledQuery& out, const TSLanguage* language, std::string_view source,
                   QueryDiagnostics& diagnostics) {
    // A blank source is not an error: the query stays null and nothing is reported, so a null
    // query alone does not mean failure.
    if (source.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    std::uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    out.query = ts_query_new(language, source.data(), static_cast<std::uint32_t>(source.size()),
                             &offset, &error);
    if (!out.query) {
        // The excerpt is at most 40 bytes, cut at the first line break. The offset is limited to
        // the source size because substr() throws beyond it.
        const std::string_view around =
            source.substr(std::min<std::size_t>(offset, source.size()), 40);
        // Both queries of a language report into the same string, hence the separator when an
        // earlier error is there.
        diagnostics.error += fmt::format(
            "{}{} at byte {}: {}", diagnostics.error.empty() ? "" : "; ", query_error_name(error),
            offset, std::string(around.substr(0, around.find('\n'))));
        return;
    }

    const std::uint32_t captures = ts_query_capture_count(out.query);
    // Sized by capture index before the loop, so captures skipped below keep kNoSpan.
    out.span_capture.resize(captures, kNoSpan);
    for (std::uint32_t i = 0; i < captures; ++i) {
        const std::string_view name = query_capture_name(out.query, i);
        // Helpers of predicates and injections, and spell-check markers, paint nothing.
        if (name.starts_with('_') || name.starts_with("injection.") || name == "spell" ||
            name == "nospell") {
            continue;
        }
        out.span_capture[i] = intern_capture(name);
    }

    const std::uint32_t patterns = ts_query_pattern_count(out.query);
    out.patterns.resize(patterns);
    for (std::uint32_t p = 0; p < patterns; ++p) {
        std::uint32_t count = 0;
        // The steps of a pattern's predicates come as one flat list with a Done step after each
        // predicate. For (#eq? @a "x") the loop sees the string "eq?" as the name, collects @a and
        // "x" as arguments, and calls read_predicate() at Done.
        const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(out.query, p, &count);
        std::string_view name;
        std::vector<Step> args;
        bool known = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            const TSQueryPredicateStep& s = steps[i];
            if (s.type == TSQueryPredicateStepTypeDone) {
                if (!read_predicate(out, out.patterns[p], name, args)) {
                    // Reading goes on after a failure, so the pattern's other unreadable
                    // predicates are reported too. The list holds each name once, and includes
                    // known predicates whose arguments or regex were rejected.
                    known = false;
                    std::string text(name);
                    if (std::find(diagnostics.unknown_predicates.begin(),
                                  diagnostics.unknown_predicates.end(),
                                  text) == diagnostics.unknown_predicates.end()) {
                        diagnostics.unknown_predicates.push_back(std::move(text));
                    }
                }
                // An empty name is what makes the next string step count as a name and not as an
                // argument.
                name = {};
                args.clear();
            } else if (name.empty() && s.type == TSQueryPredicateStepTypeString) {
                name = string_value(out.query, s.value_id);
            } else {
                args.push_back({s.type == TSQueryPredicateStepTypeCapture, s.value_id});
            }
        }
        // Left enabled, the pattern would match without the condition it asks for. The runtime has
        // no way to enable it again, so this lasts for the life of the query.
        if (!known) ts_query_disable_pattern(out.query, p);
    }
}

// Works through the pattern one item at a time, an item being a character, class or set together
// with its repeat sign. "^%u%w*$" becomes "^[A-Z][A-Za-z0-9]*$".
std::optional<std::string> lua_pattern_to_regex(std::string_view pattern) {
    // The class letters of Lua patterns; upper case is the complement.
    auto class_body = [](char c) -> std::string_view {
        // The bodies come without brackets, so escape() can place them inside a set or wrap them
        // in one.
        switch (c) {
            case 'a':
                return "A-Za-z";
            case 'c':
                return "\\x00-\\x1F\\x7F";
            case 'd':
                return "0-9";
            case 'g':
                return "\\x21-\\x7E";
            case 'l':
                return "a-z";
            case 'p':
                return "\\x21-\\x2F\\x3A-\\x40\\x5B-\\x60\\x7B-\\x7E";
            case 's':
                return "\\t\\n\\x0B\\f\\r ";
            case 'u':
                return "A-Z";
            case 'w':
                return "A-Za-z0-9";
            case 'x':
                return "0-9A-Fa-f";
            default:
                return {};
        }
    };
    auto literal = [](char c) {
        std::string out;
        // Includes '-' and ']', which matter inside sets, because the same helper serves both
        // places.
        if (std::string_view("\\^$.|?*+()[]{}-/").find(c) != std::string_view::npos) out += '\\';
        out += c;
        return out;
    };
    // "%x" as a regex item, inside a set or not.
    auto escape = [&](char c, bool in_set) -> std::optional<std::string> {
        // Setting bit 0x20 gives the lower case of an ASCII letter; the value is used for letters
        // alone.
        const char lower = static_cast<char>(c | 0x20);
        if (std::isalpha(static_cast<unsigned char>(c))) {
            const std::string_view body = class_body(lower);
            if (body.empty()) return std::nullopt;  // %b, %f and unknown classes
            const bool complement = c != lower;
            // A plain class joins the surrounding set as it is, but a complement needs its own
            // brackets. ICU reads a set inside a set as a union, so "[%W_]" becomes
            // "[[^A-Za-z0-9]_]".
            if (in_set && !complement) return std::string(body);
            return std::string(complement ? "[^" : "[") + std::string(body) + "]";
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;  // back reference
        return literal(c);
    };

    std::string out;
    std::size_t i = 0;
    const std::size_t n = pattern.size();
    // A '^' anchors at the start of the pattern. Further on it goes through literal() and is
    // escaped.
    if (i < n && pattern[i] == '^') {
        out += '^';
        ++i;
    }
    while (i < n) {
        const char c = pattern[i];
        std::string item;
        if (c == '%') {
            // A '%' at the end has nothing to escape, so the pattern is malformed.
            if (i + 1 >= n) return std::nullopt;
            auto e = escape(pattern[i + 1], false);
            if (!e) return std::nullopt;
            item = *e;
            i += 2;
        } else if (c == '[') {
            item = "[";
            ++i;
            if (i < n && pattern[i] == '^') {
                item += '^';
                ++i;
            }
            // As in Lua, a ']' that comes first in a set is a member and does not close it: "[]a]"
            // becomes "[\]a]".
            bool first = true;
            while (i < n && (pattern[i] != ']' || first)) {
                first = false;
                if (pattern[i] == '%') {
                    if (i + 1 >= n) return std::nullopt;
                    auto e = escape(pattern[i + 1], true);
                    if (!e) return std::nullopt;
                    item += *e;
                    i += 2;
                } else if (pattern[i] == '-' && item.size() > 1 && i + 1 < n &&
                           pattern[i + 1] != ']') {
                    // A '-' with something on both sides stays a range, as in "[a-z]".
                    item += '-';
                    ++i;
                } else {
                    // A '-' just before the closing bracket ends up here and is escaped, so "[a-]"
                    // becomes "[a\-]".
                    item += literal(pattern[i]);
                    ++i;
                }
            }
            // The pattern ended before the set was closed.
            if (i >= n) return std::nullopt;
            item += ']';
            ++i;
        } else if (c == '.') {
            item = ".";
            ++i;
        } else if (c == '$' && i + 1 == n) {
            // A '$' is an anchor as the last character; anywhere else literal() escapes it.
            out += '$';
            ++i;
            continue;
        } else {
            item = literal(c);
            ++i;
        }
        // A repeat sign binds to the item just read, and one with no item before it was already
        // taken as a literal. Lua's '-' is the shortest repeat, so "a.-b" becomes "a.*?b".
        if (i < n) {
            const char q = pattern[i];
            if (q == '*' || q == '+' || q == '?') {
                item += q;
                ++i;
            } else if (q == '-') {
                item += "*?";
                ++i;
            }
        }
        out += item;
    }
    return out;
}

// Keyed by the pattern's address, and an ICU matcher refers to its pattern, so a query's regexes
// must outlive the evaluator that has used them.
struct PredicateEvaluator::Matchers {
    std::unordered_map<const icu::RegexPattern*, std::unique_ptr<icu::RegexMatcher>> by_pattern;
    // What a matcher points at between uses, so it never holds on to the document.
    icu::UnicodeString idle;
};

PredicateEvaluator::PredicateEvaluator() : matchers_(std::make_unique<Matchers>()) {}
// Defined here because Matchers is incomplete in the header.
PredicateEvaluator::~PredicateEvaluator() = default;

bool PredicateEvaluator::regex_finds(const icu::RegexPattern* pattern, std::string_view subject) {
    // Creates an empty slot on first use. If no matcher can be made the slot stays empty, and the
    // next call tries again.
    auto& slot = matchers_->by_pattern[pattern];
    UErrorCode status = U_ZERO_ERROR;
    if (!slot) {
        slot.reset(pattern->matcher(status));
        if (U_FAILURE(status) || !slot) {
            slot.reset();
            return false;
        }
    }
    UText text = UTEXT_INITIALIZER;
    // Opens the UTF-8 bytes in place, with no copy into a UTF-16 string for each node tested.
    utext_openUTF8(&text, subject.data(), static_cast<int64_t>(subject.size()), &status);
    slot->reset(&text);
    const bool found = U_SUCCESS(status) && slot->find(status) && U_SUCCESS(status);
    // Comes before the close, so the matcher no longer refers to the subject when its text is
    // closed.
    slot->reset(matchers_->idle);
    utext_close(&text);
    return found;
}

// The text must be the one the match's tree was parsed from, since nodes carry byte offsets. The
// predicates are joined by "and": the first that fails rejects the match, and a pattern without
// predicates passes.
bool PredicateEvaluator::satisfied(const CompiledQuery& query, const TSQueryMatch& match,
                                   std::string_view text) {
    const PatternInfo& info = query.patterns[match.pattern_index];
    if (info.never_matches) return false;

    auto node_text = [&](TSNode node) {
        // Both offsets are cut to the text, which keeps substr() from throwing. In a text of 10
        // bytes a node at [8,12) gives bytes 8 and 9, and one that starts at 12 gives an empty
        // view.
        const std::size_t s = std::min<std::size_t>(ts_node_start_byte(node), text.size());
        const std::size_t e = std::min<std::size_t>(ts_node_end_byte(node), text.size());
        return text.substr(s, e > s ? e - s : 0);
    };
    const TSQueryCapture* begin = match.captures;
    const TSQueryCapture* end = match.captures + match.capture_count;

    for (const TextPredicate& p : info.predicates) {
        bool ok = true;
        if (p.op == TextPredicate::Op::Eq && p.other_capture >= 0) {
            // The two captures' nodes in pairs, in order.
            const auto other = static_cast<std::uint32_t>(p.other_capture);
            const TSQueryCapture* a = begin;
            const TSQueryCapture* b = begin;
            // Moves to the next capture with this index, or to the end. It stays put on one that
            // already fits, which is why the loop steps both pointers before calling it.
            auto next = [&](const TSQueryCapture*& it, std::uint32_t index) {
                while (it != end && it->index != index)
                    ++it;
            };
            // Set by the first pair that settles the answer: a failing one for the plain forms, a
            // passing one for the any- forms.
            std::optional<bool> decided;
            for (next(a, p.capture), next(b, other); a != end && b != end && !decided;
                 ++a, ++b, next(a, p.capture), next(b, other)) {
                const bool positive = (node_text(a->node) == node_text(b->node)) != p.negated;
                if (!positive && p.match_all) decided = false;
                if (positive && !p.match_all) decided = true;
            }
            // Plain forms also need as many nodes on one side as on the other. If @a holds "x" and
            // "y" and @b holds "x", the first pair passes, @b runs out, and the result is false.
            ok = decided.value_or(a == end && b == end);
        } else {
            // All captured nodes pass, or (any- forms) at least one does.
            ok = p.match_all;
            // If the match has no node for the capture, the loop changes nothing: the plain forms
            // hold and the any- forms fail.
            for (const TSQueryCapture* c = begin; c != end; ++c) {
                if (c->index != p.capture) continue;
                const std::string_view t = node_text(c->node);
                bool hit = false;
                switch (p.op) {
                    case TextPredicate::Op::Eq:
                        hit = t == p.value;
                        break;
                    case TextPredicate::Op::Match:
                        hit = regex_finds(p.regex, t);
                        break;
                    case TextPredicate::Op::AnyOf:
                        hit = std::find(p.values.begin(), p.values.end(), t) != p.values.end();
                        break;
                }
                // The inner comparison says whether this node passes. For "not-eq?" with equal
                // text, hit and negated are both true, so the node fails; that differs from
                // match_all, and ok becomes false. An any- form stops in the same way at its first
                // passing node, with ok true.
                if ((hit != p.negated) != p.match_all) {
                    ok = !p.match_all;
                    break;
                }
            }
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace orvane::preview_text::highlight::detail
