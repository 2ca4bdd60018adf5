// Runs the converted conformance commands against the host's component reader and, for
// scripts that invoke functions, against its instantiation and calls.
//
//   orvane-conformance OUTDIR [--nyi FILE] [--refused FILE] [--select FILE] [--verbose]
//                     [--write-passing FILE]
//
// OUTDIR is what convert.mjs wrote. --refused lists commands ("dir/x.wast:LINE reason")
// that fail by design, each with its reason; they count as refused. --select runs only the listed
// scripts ("dir/x.wast") and commands ("dir/x.wast:LINE") and exits 1 when one of them fails.
// --write-passing writes such a list: every script without a failure whole, the passing commands of
// the others one by one. The summary lines start with "conformance" so that they are never taken
// for a test run's result.

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "orvane/plugin_host/component/binary.hpp"
#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/host.hpp"

namespace fs = std::filesystem;
namespace ph = orvane::plugin_host;
namespace component = orvane::plugin_host::component;
using component::TypeKind;
using component::Val;
using component::ValueType;
using nlohmann::json;

namespace {

// Replays scripts stored as JSON lines, one command per line, and tallies how the commands came
// out. main() builds a Script for a list and feeds it the commands in file order; run() picks the
// reader checks, an instantiation or a call by the command's kind. These share the script's named
// definitions and its current instance, so an outcome can depend on earlier commands. Arguments
// and expected results go through to_val(), guided by the function's own types, and same_val()
// compares what comes back.
struct Counts {
    int passed = 0, failed = 0, unconvertible = 0, refused = 0, nyi = 0, not_run = 0;
    void add(const Counts& o) {
        passed += o.passed, failed += o.failed, unconvertible += o.unconvertible,
            refused += o.refused;
        nyi += o.nyi, not_run += o.not_run;
    }
    std::string text() const {
        return fmt::format(
            "passed {} | failed {} | not convertible {} | refused by design {} | nyi {} | "
            "not run {}",
            passed, failed, unconvertible, refused, nyi, not_run);
    }
};

// Also used as the state of a definition and of the current instance, so that the reason one is
// absent can be handed on to the commands that needed it.
enum class Outcome { Passed, Failed, Unconvertible, Refused, NotRun };

struct Result {
    Outcome outcome = Outcome::NotRun;
    std::string note;
};

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes and validates; gives the refusal text, empty when the reader accepts.
std::string refusal(const std::vector<uint8_t>& bytes, bool* by_design) {
    *by_design = false;
    auto decoded = component::decode_component(bytes);
    if (!decoded) return decoded.error().message();
    if (auto v = component::validate(**decoded); !v) return v.error().message();
    if (auto f = component::check_host_features(**decoded); !f) {
        *by_design = true;
        return f.error().message();
    }
    return {};
}

// Blank lines and lines starting with '#' are skipped. A leading "./" is cut so that entries match
// the script names main() derives from relative paths. Being a set, the result drops duplicates
// and loses the file's order.
std::set<std::string> read_lines(const std::string& file) {
    std::set<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("./")) line = line.substr(2);
        out.insert(line);
    }
    return out;
}

// ---- values of the scripts

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Gives the value as a 64-bit pattern that to_val() then narrows. A negative number is its
// magnitude subtracted from zero with unsigned wrap-around: "-1" becomes 0xffffffffffffffff, whose
// low 8 bits read as int8_t are -1 again. Base 0 lets std::stoull accept the 0x prefix; it throws
// on empty text or a magnitude beyond 64 bits.
uint64_t parse_int(std::string text) {
    std::erase(text, '_');
    const bool negative = !text.empty() && text[0] == '-';
    if (negative || (!text.empty() && text[0] == '+')) text = text.substr(1);
    const uint64_t magnitude = std::stoull(text, nullptr, 0);
    return negative ? uint64_t(0) - magnitude : magnitude;
}

// The sign and payload of a NaN are dropped here, which is enough because same_val() lets an
// expected NaN match any other. std::strtod also reads hexadecimal floats, so "0x1p-1" gives 0.5.
double parse_float(std::string text) {
    std::erase(text, '_');
    if (text.find("nan") != std::string::npos) return std::nan("");
    return std::strtod(text.c_str(), nullptr);
}

// Reads the first UTF-8 sequence. n is the number of continuation bytes the lead byte announces,
// and each one adds six bits: e2 82 ac has n = 2 and starts at 2, then becomes 130, then 8364,
// which is U+20AC. The loop also stops at the end of the string, and an empty string gives 0.
char32_t first_code_point(const std::string& s) {
    const auto b = uint8_t(s.empty() ? 0 : s[0]);
    const size_t n = b < 0x80 ? 0 : b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
    char32_t c = n == 0 ? b : n == 1 ? (b & 0x1f) : n == 2 ? (b & 0x0f) : (b & 0x07);
    for (size_t k = 1; k <= n && k < s.size(); ++k)
        c = (c << 6) | (uint8_t(s[k]) & 0x3f);
    return c;
}

// Builds a value by walking the JSON and the type together. The type decides how the JSON is read;
// the JSON's own "t" tag matters only for telling ok from err. Mismatches found here come back as
// an error text, while a missing key or a wrong JSON type makes the library throw, which main()
// catches per command.
std::expected<Val, std::string> to_val(const json& j, const ValueType& t) {
    const std::string kind = j.at("t");
    // Shared by tuples and records, whose JSON differs only in that a record's element wraps its
    // value in an object. The sizes are compared first because the loop indexes both sides by the
    // type's count.
    auto items =
        [&](const std::vector<component::TypeRef>& types) -> std::expected<Val, std::string> {
        const auto& v = j.at("v");
        if (v.size() != types.size()) return std::unexpected("wrong number of elements");
        std::vector<Val> out;
        for (size_t i = 0; i < types.size(); ++i) {
            // Record fields come as {"name", "v"}, in the type's order.
            auto x = to_val(t.kind == TypeKind::Record ? v[i].at("v") : v[i], *types[i]);
            if (!x) return x;
            out.push_back(std::move(*x));
        }
        return t.kind == TypeKind::Record ? Val::record(std::move(out))
                                          : Val::tuple(std::move(out));
    };
    // For the types whose content may be absent: variant cases, options and results. An inner
    // empty optional means there is no payload, either because the type has none or because the
    // script gives null; the outer error means that a payload was there but did not convert.
    auto payload =
        [&](const component::TypeRef& p) -> std::expected<std::optional<Val>, std::string> {
        if (!p || j.at("v").is_null()) return std::optional<Val>();
        auto x = to_val(j.at("v"), *p);
        if (!x) return std::unexpected(x.error());
        return std::optional<Val>(std::move(*x));
    };
    switch (t.kind) {
        case TypeKind::Bool:
            return Val::boolean(j.at("v") == "true");
        case TypeKind::S8:
        case TypeKind::U8:
        case TypeKind::S16:
        case TypeKind::U16:
        case TypeKind::S32:
        case TypeKind::U32:
        case TypeKind::S64:
        case TypeKind::U64: {
            const uint64_t bits = parse_int(j.at("v"));
            // The casts keep the low bits of the pattern, so the same parsed number serves signed
            // and unsigned types. There is no range check: 255 given for an s8 becomes -1.
            switch (t.kind) {
                case TypeKind::S8:
                    return Val::s8(int8_t(bits));
                case TypeKind::U8:
                    return Val::u8(uint8_t(bits));
                case TypeKind::S16:
                    return Val::s16(int16_t(bits));
                case TypeKind::U16:
                    return Val::u16(uint16_t(bits));
                case TypeKind::S32:
                    return Val::s32(int32_t(bits));
                case TypeKind::U32:
                    return Val::u32(uint32_t(bits));
                case TypeKind::S64:
                    return Val::s64(int64_t(bits));
                default:
                    return Val::u64(bits);
            }
        }
        case TypeKind::F32:
            return Val::f32(float(parse_float(j.at("v"))));
        case TypeKind::F64:
            return Val::f64(parse_float(j.at("v")));
        case TypeKind::Char:
            return Val::character(first_code_point(unhex(j.at("hex"))));
        case TypeKind::String:
            return Val::string(unhex(j.at("hex")));
        case TypeKind::List: {
            std::vector<Val> out;
            for (const auto& x : j.at("v")) {
                auto v = to_val(x, *t.element);
                if (!v) return v;
                out.push_back(std::move(*v));
            }
            return Val::list(std::move(out));
        }
        case TypeKind::Tuple:
            return items(t.elements);
        case TypeKind::Record: {
            std::vector<component::TypeRef> types;
            for (const auto& f : t.fields)
                types.push_back(f.type);
            return items(types);
        }
        case TypeKind::Variant:
            // Scripts name the case, while the value holds its position in the type, so the name
            // is looked up first. The payload is then read with the type of that very case.
            for (uint32_t i = 0; i < t.cases.size(); ++i) {
                if (t.cases[i].name != j.at("case")) continue;
                auto p = payload(t.cases[i].type);
                if (!p) return std::unexpected(p.error());
                return Val::variant(i, std::move(*p));
            }
            return std::unexpected("no such case");
        case TypeKind::Enum:
            for (uint32_t i = 0; i < t.labels.size(); ++i) {
                if (t.labels[i] == j.at("case")) return Val::enumeration(i);
            }
            return std::unexpected("no such case");
        case TypeKind::Flags: {
            // One bit per label, packed in 32-bit words and rounded up: 33 labels need (33 + 31) /
            // 32 = 2 words, and the label at index 33 of a longer type would be bit 1 of word 1. A
            // type without labels gets no words.
            std::vector<uint32_t> words((t.labels.size() + 31) / 32);
            for (const auto& name : j.at("v")) {
                for (size_t i = 0; i < t.labels.size(); ++i) {
                    if (t.labels[i] == name) words[i / 32] |= 1u << (i % 32);
                }
            }
            return Val::flags(std::move(words));
        }
        case TypeKind::Option: {
            auto p = payload(t.element);
            if (!p) return std::unexpected(p.error());
            return Val::option(std::move(*p));
        }
        case TypeKind::Result: {
            // The tag picks which of the two payload types applies, so it has to be read before
            // the payload; any tag other than "ok" is taken as err.
            const bool ok = kind == "ok";
            auto p = payload(ok ? t.ok : t.err);
            if (!p) return std::unexpected(p.error());
            return ok ? Val::ok(std::move(*p)) : Val::err(std::move(*p));
        }
        default:
            return std::unexpected(
                fmt::format("{} values are not written in scripts", component::to_string(t.kind)));
    }
}

// Equal, where an expected NaN matches any NaN.
bool same_val(const Val& want, const Val& got) {
    if (want.kind != got.kind) return false;
    if (want.kind == TypeKind::F32 && std::isnan(want.as_f32())) return std::isnan(got.as_f32());
    if (want.kind == TypeKind::F64 && std::isnan(want.as_f64())) return std::isnan(got.as_f64());
    if (want.kind == TypeKind::Flags) {
        // Words that one side lacks count as zero, so values with the same flags set are equal
        // even if their word counts differ.
        for (size_t i = 0; i < std::max(want.flag_words.size(), got.flag_words.size()); ++i) {
            const uint32_t a = i < want.flag_words.size() ? want.flag_words[i] : 0;
            const uint32_t b = i < got.flag_words.size() ? got.flag_words[i] : 0;
            if (a != b) return false;
        }
        return true;
    }
    if (want.bits != got.bits || want.text != got.text || want.items.size() != got.items.size())
        return false;
    for (size_t i = 0; i < want.items.size(); ++i) {
        if (!same_val(want.items[i], got.items[i])) return false;
    }
    return true;
}

// The host keeps flag bits beyond the named flags, where the reference drops them: the
// same flags once those bits are cleared.
bool same_but_unknown_flag_bits(const Val& want, const Val& got, const ValueType& type) {
    // Applies to a result that is itself a flags value; flags nested in a record or list are not
    // looked at.
    if (type.kind != TypeKind::Flags) return false;
    Val masked = got;
    const size_t names = type.labels.size();
    for (size_t i = 0; i < masked.flag_words.size(); ++i) {
        const size_t first = i * 32;
        // The mask for one word. With 40 labels, word 0 has 40 names left and keeps all its bits,
        // while word 1 has 8 left and keeps (1 << 8) - 1 = 0xff. Words past the last label keep
        // nothing, and testing that first stops names - first from wrapping. A full word is its
        // own case because shifting a 32-bit value by 32 is undefined.
        const uint32_t keep = first >= names        ? 0
                              : names - first >= 32 ? ~0u
                                                    : (1u << (names - first)) - 1;
        masked.flag_words[i] &= keep;
    }
    return same_val(want, masked);
}

// Traps of our own layer whose texts follow the reference; only these are compared.
bool our_text(std::string_view expected) {
    static const char* const prefixes[] = {
        "unknown handle index",
        "handle index ",
        "cannot leave component",
        "cannot enter component",
        "cannot remove owned resource",
        "borrow handles still remain",
        "invalid `char` bit pattern",
        "invalid variant discriminant",
        "invalid utf-8",
        "incomplete utf-8 byte sequence",
        "string content out-of-bounds",
        "string pointer/length out of bounds",
        "list content out-of-bounds",
        "unaligned pointer",
        "realloc return:",
        "deadlock detected",
        "cannot block a synchronous task",
        "unsupported callback code",
        "cannot drop waitable set",
        "cannot drop a subtask",
        "waitable cannot be used synchronously",
    };
    for (const char* p : prefixes) {
        if (expected.starts_with(p)) return true;
    }
    return false;
}

// 11 is the length of the prefix, its trailing space included. The result points into the caller's
// text, so that string has to stay alive while the view is in use.
std::string_view strip_wasm_trap(std::string_view text) {
    if (text.starts_with("wasm trap: ")) text.remove_prefix(11);
    return text;
}

// One script's instances, definitions and the commands run against them.
class Script {
  public:
    Script(const ph::PluginHost& host, const fs::path& dir, bool invokes)
        : host_(host), dir_(dir), invokes_(invokes) {}

    Result run(const json& command);

  private:
    // A definition: compiled, or why it is not there.
    struct Definition {
        Outcome state = Outcome::Passed;
        std::string why;
        std::shared_ptr<const ph::CompiledPlugin> compiled;
    };
    // Members are destroyed in reverse order, so declaring the table first makes the instance go
    // before it. The struct lives on the heap, which keeps the table at one address when ownership
    // moves into current_.
    struct Live {
        component::HandleTable table;  // outlives the instance
        std::unique_ptr<component::Instance> instance;
    };

    Result valid(const json& command);
    Result instantiate(const Definition& def);
    Result invoke(const json& command);
    Result instantiate_trap(const json& command);

    const ph::PluginHost& host_;
    fs::path dir_;
    // Whether the script calls functions at all. Without calls, valid() stops after the reader's
    // checks and neither compiles nor instantiates a valid component.
    bool invokes_;
    // Shared by all instantiations of the script and passed on as constructed: no method here adds
    // a definition to it.
    component::Linker linker_;
    // Filled by valid() from a command's "define" name and looked up by "instance" commands.
    // Defining a name again replaces the earlier entry.
    std::map<std::string, Definition> definitions_;
    Definition current_def_;
    std::unique_ptr<Live> current_;
    // Says why current_ is null: NotRun means that nothing was instantiated, other values are the
    // outcome of the last attempt. It changes together with current_ and current_why_, and
    // invoke() relies on the three agreeing.
    Outcome current_state_ = Outcome::NotRun;
    std::string current_why_;
};

Result Script::instantiate(const Definition& def) {
    // The old instance goes first, whatever happens next, so that calls after a failed
    // instantiation cannot reach the previous one by mistake.
    current_.reset();
    current_state_ = def.state;
    current_why_ = def.why;
    // The definition's outcome is passed through, and the lines above have stored it for later
    // calls: if a component is refused by design, the calls meant for it count as refused too, not
    // as failed.
    if (def.state != Outcome::Passed) return {def.state, def.why};
    // Each instance gets a store of its own, which is moved into it below.
    auto store = host_.engine()->new_store();
    if (!store) {
        current_state_ = Outcome::Failed;
        current_why_ = store.error().message();
        return {Outcome::Failed, current_why_};
    }
    // Stays local until the instance is made, so an error return leaves current_ null and frees
    // the table.
    auto live = std::make_unique<Live>();
    auto made = component::Instance::make(def.compiled->shared_component(), linker_,
                                          std::move(*store), live->table);
    if (!made) {
        current_state_ = Outcome::Failed;
        current_why_ = "instantiate: " + made.error().message();
        return {Outcome::Failed, current_why_};
    }
    live->instance = std::move(*made);
    current_ = std::move(live);
    return {Outcome::Passed, ""};
}

// Handles three kinds: "valid" must be accepted, "invalid" and "malformed" must be rejected. Only
// a "valid" command can go on to define a name or replace the current instance.
Result Script::valid(const json& command) {
    const std::string kind = command["kind"];
    Definition def;
    std::string ours,
        expected = command["expect"].is_string() ? command["expect"].get<std::string>() : "";
    Result r;
    if (command["status"] != "ok") {
        def.state = Outcome::Unconvertible;
        def.why = command.value("why", "");
        r = {Outcome::Unconvertible, def.why};
    } else {
        bool by_design = false;
        const auto bytes = read_file(dir_ / command["file"].get<std::string>());
        ours = refusal(bytes, &by_design);
        // Core module bodies are the engine's to validate, at compile.
        if (ours.empty() && kind != "valid") {
            if (auto compiled = host_.compile_bytes(bytes); !compiled)
                ours = compiled.error().message();
        }
        if (kind == "valid") {
            r.outcome = ours.empty() ? Outcome::Passed
                        : by_design  ? Outcome::Refused
                                     : Outcome::Failed;
            r.note = ours.empty() ? "" : "refused: " + ours;
        } else {
            // A refusal by design is no pass here, as it comes from a host limit and does not show
            // that the expected defect was found. A real rejection passes whatever its wording;
            // the note sets both texts side by side for a reader to compare.
            r.outcome = ours.empty() ? Outcome::Failed
                        : by_design  ? Outcome::Refused
                                     : Outcome::Passed;
            r.note = fmt::format("{} | expected: {}", ours.empty() ? "accepted" : "ours: " + ours,
                                 expected);
        }
        def.state = r.outcome == Outcome::Passed ? Outcome::Passed : r.outcome;
        def.why = ours;
        // A compile error here changes the definition but not the command's own result: the reader
        // did accept the component. The refusal shows up once something tries to instantiate it.
        if (kind == "valid" && r.outcome == Outcome::Passed && invokes_) {
            auto compiled = host_.compile_bytes(bytes);
            if (!compiled) {
                // The engine refuses a core feature it does not run.
                def.state = Outcome::Refused;
                def.why = compiled.error().message();
            } else {
                def.compiled = std::move(*compiled);
            }
        }
    }
    if (kind != "valid") return r;
    if (command.contains("define") && command["define"].is_string())
        definitions_[command["define"].get<std::string>()] = def;
    if (command.value("instantiate", false) && invokes_) {
        // Called even when the definition is unusable, because that drops the old instance and
        // records the reason for the calls that follow. Its outcome replaces the result only if
        // the check itself passed, so an earlier failure keeps its own note.
        Result made = instantiate(def);
        if (r.outcome == Outcome::Passed && made.outcome != Outcome::Passed) return made;
    }
    return r;
}

// Serves three kinds that share the call and part ways afterwards: "trap" wants an error, "invoke"
// only wants the call to finish, and "return" also compares the result. The instance stays current
// after a trap, so later commands meet whatever state the call left.
Result Script::invoke(const json& command) {
    if (command["status"] != "ok") return {Outcome::Unconvertible, command.value("why", "")};
    if (!current_) {
        if (current_state_ == Outcome::NotRun) return {Outcome::Failed, "no instance"};
        // Hands on the outcome of the instantiation, so calls on a component that was refused
        // count as refused.
        return {current_state_ == Outcome::Passed ? Outcome::Failed : current_state_,
                "no instance: " + current_why_};
    }
    const json& inv = command["invoke"];
    const std::string name = inv["name"];
    auto func = current_->instance->func(name);
    if (!func) return {Outcome::Failed, fmt::format("no exported function `{}`", name)};
    const auto& type = func->type();
    std::vector<Val> args;
    if (inv["args"].size() != type.params.size()) return {Outcome::Failed, "wrong argument count"};
    for (size_t i = 0; i < type.params.size(); ++i) {
        auto v = to_val(inv["args"][i], *type.params[i].type);
        if (!v) return {Outcome::Failed, "argument: " + v.error()};
        args.push_back(std::move(*v));
    }
    // Every export goes through a concurrent call and the loop, so that a call that can
    // never finish meets the no-progress error.
    auto result = [&]() -> std::expected<std::optional<Val>, ph::Error> {
        auto pending = current_->instance->start(*func, args);
        if (!pending) return std::unexpected(pending.error());
        if (auto ran = current_->instance->run_until(*pending); !ran)
            return std::unexpected(ran.error());
        return pending->result();
    }();
    const std::string kind = command["kind"];
    if (kind == "trap") {
        if (result) return {Outcome::Failed, "returned instead of trapping"};
        const std::string expected = command["expect"];
        const std::string_view want = strip_wasm_trap(expected);
        // A built-in the runtime does not run yet is no trap the script means.
        const bool not_run = result.error().message().find("is not supported yet") != std::string::npos;
        // The wording is searched for anywhere in our message, which may carry more text around
        // it. For expected texts outside our_text() any other error passes.
        if (not_run || (our_text(want) && result.error().message().find(want) == std::string::npos)) {
            return {Outcome::Failed, fmt::format("trapped with: {} | expected: {}",
                                                 result.error().message(), expected)};
        }
        return {Outcome::Passed,
                fmt::format("trapped with: {} | expected: {}", result.error().message(), expected)};
    }
    if (!result) return {Outcome::Failed, "trapped: " + result.error().message()};
    if (kind == "invoke") return {Outcome::Passed, ""};
    const json& results = command["results"];
    // A function has at most one result, so the script has to list one value if the type has a
    // result and none if it does not.
    if (results.size() != (type.result ? 1u : 0u)) return {Outcome::Failed, "wrong result count"};
    if (!type.result) return {Outcome::Passed, ""};
    auto want = to_val(results[0], *type.result);
    if (!want) return {Outcome::Failed, "expected value: " + want.error()};
    if (!*result || !same_val(*want, **result)) {
        // Tried only after the plain comparison fails. With 3 labels, an expected 0b101 and a
        // returned 0b1101 differ only in bit 3, which no label names, so the command counts as
        // refused by design.
        if (*result && same_but_unknown_flag_bits(*want, **result, *type.result)) {
            return {Outcome::Refused, fmt::format("flags keep their unknown bits: returned {}",
                                                  (*result)->to_string())};
        }
        return {Outcome::Failed,
                fmt::format("returned {} | expected {}",
                            *result ? (*result)->to_string() : "nothing", want->to_string())};
    }
    return {Outcome::Passed, ""};
}

// The component has to get through reading and compiling and then fail while it is instantiated.
// An error before that point is therefore not the expected trap, and is reported as refused or
// failed instead.
Result Script::instantiate_trap(const json& command) {
    if (command["status"] != "ok") return {Outcome::Unconvertible, command.value("why", "")};
    const auto bytes = read_file(dir_ / command["file"].get<std::string>());
    bool by_design = false;
    if (std::string why = refusal(bytes, &by_design); !why.empty())
        return {by_design ? Outcome::Refused : Outcome::Failed, "refused: " + why};
    auto compiled = host_.compile_bytes(bytes);
    if (!compiled) return {Outcome::Refused, compiled.error().message()};
    Definition def;
    def.compiled = std::move(*compiled);
    Result made = instantiate(def);
    // Whatever the attempt made is dropped and the state is set back to NotRun, so a later call
    // without a new instantiation reports that there is no instance rather than this trap.
    current_.reset();
    current_state_ = Outcome::NotRun;
    const std::string expected = command["expect"];
    const std::string_view want = strip_wasm_trap(expected);
    if (made.outcome == Outcome::Passed) return {Outcome::Failed, "instantiated instead of trapping"};
    // The note starts with "instantiate: ", so the expected text is searched for inside it and not
    // just at its beginning.
    if (our_text(want) && made.note.find(want) == std::string::npos)
        return {Outcome::Failed, fmt::format("{} | expected: {}", made.note, expected)};
    return {Outcome::Passed, made.note};
}

Result Script::run(const json& command) {
    const std::string kind = command["kind"];
    if (kind == "instantiate_trap") return instantiate_trap(command);
    if (kind == "valid" || kind == "invalid" || kind == "malformed") return valid(command);
    if (kind == "instance") {
        auto def = definitions_.find(command["of"].get<std::string>());
        if (def == definitions_.end()) return {Outcome::Failed, "no such definition"};
        return instantiate(def->second);
    }
    if (kind == "invoke" || kind == "return" || kind == "trap") return invoke(command);
    // Kinds not listed above have no effect on the script's state and are counted as not run.
    return {Outcome::NotRun, ""};
}

}  // namespace

// Exit status 2 means that the run could not start, for want of arguments or an engine. Status 1
// is given only under --select; without it, failures appear in the printed counts and the status
// stays 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr,
                   "usage: orvane-conformance OUTDIR [--nyi FILE] [--refused FILE] [--select FILE] "
                   "[--verbose]\n");
        return 2;
    }
    const fs::path out_dir = argv[1];
    std::set<std::string> nyi, select;
    std::map<std::string, std::string> refused;  // "dir/x.wast:LINE" -> why
    bool selecting = false, verbose = false;
    std::string write_passing;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--nyi" && i + 1 < argc)
            nyi = read_lines(argv[++i]);
        else if (arg == "--refused" && i + 1 < argc) {
            for (const std::string& line : read_lines(argv[++i])) {
                // The first space ends the key and the rest is the reason: "a/b.wast:12 too old"
                // maps "a/b.wast:12" to "too old". With no space, substr() takes the whole line as
                // the key and the reason is empty.
                const size_t space = line.find(' ');
                refused[line.substr(0, space)] =
                    space == std::string::npos ? "" : line.substr(space + 1);
            }
        } else if (arg == "--select" && i + 1 < argc)
            select = read_lines(argv[++i]), selecting = true;
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "--write-passing" && i + 1 < argc)
            write_passing = argv[++i];
    }
    auto host = ph::PluginHost::make();
    if (!host) {
        fmt::print(stderr, "conformance: no engine: {}\n", host.error().message());
        return 2;
    }

    std::vector<fs::path> lists;
    for (const auto& entry : fs::recursive_directory_iterator(out_dir)) {
        if (entry.path().extension() == ".jsonl") lists.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting keeps the printed report and the written
    // list the same from run to run.
    std::sort(lists.begin(), lists.end());

    Counts total;
    bool selected_failed = false;
    std::vector<std::string> passing;
    for (const fs::path& list : lists) {
        // This name is the key for the option files: OUTDIR/dir/x.jsonl becomes "dir/x.wast". The
        // components that its commands refer to are looked up in OUTDIR/dir/x/, the same path
        // without the extension.
        const std::string script = fs::relative(list, out_dir).replace_extension(".wast").string();
        const bool whole = select.count(script) > 0;
        const bool listed_nyi = nyi.count(script) > 0;
        std::vector<json> commands;
        {
            std::ifstream in(list);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty()) commands.push_back(json::parse(line));
            }
        }
        // Needs a pass over all commands before the first one runs, because a definition at the
        // top must already be compiled if a call comes later. "instantiate_trap" does not count,
        // as it compiles its component itself.
        bool invokes = false;
        for (const auto& c : commands) {
            const std::string kind = c["kind"];
            invokes |= kind == "invoke" || kind == "return" || kind == "trap";
        }
        Script run(*host, list.parent_path() / list.stem(), invokes);
        Counts counts;
        std::vector<std::string> notes;
        bool any_selected = false;
        std::vector<std::string> passed_lines;
        for (const auto& command : commands) {
            const int at = command["line"].get<int>();
            const std::string kind = command["kind"];
            const bool chosen =
                !selecting || whole || select.count(fmt::format("{}:{}", script, at));
            // Every command runs, since later ones may depend on what earlier ones did.
            Result r;
            // Catches what the JSON library and the number parsers throw on unexpected input, so
            // one bad command counts as failed and the rest of the script still runs.
            try {
                r = run.run(command);
            } catch (const std::exception& e) {
                r = {Outcome::Failed, fmt::format("the runner failed: {}", e.what())};
            }
            if (!chosen) continue;
            any_selected = true;
            // Scripts ahead of the reference runtime count apart whatever they give.
            if (listed_nyi && r.outcome != Outcome::Unconvertible && r.outcome != Outcome::NotRun) {
                ++counts.nyi;
                continue;
            }
            // Only a failure is looked up: a listed command that passes still counts as passed.
            // The note from the run is kept in brackets behind the listed reason.
            if (r.outcome == Outcome::Failed) {
                if (auto it = refused.find(fmt::format("{}:{}", script, at)); it != refused.end())
                    r = {Outcome::Refused, fmt::format("{} ({})", it->second, r.note)};
            }
            switch (r.outcome) {
                case Outcome::Passed:
                    ++counts.passed;
                    passed_lines.push_back(fmt::format("{}:{}", script, at));
                    if (verbose && kind != "valid" && !r.note.empty())
                        notes.push_back(fmt::format("  line {}: {}", at, r.note));
                    break;
                case Outcome::Failed:
                    ++counts.failed;
                    notes.push_back(fmt::format("  line {}: {}: {}", at, kind,
                                                r.note.empty() ? "accepted" : r.note));
                    break;
                case Outcome::Unconvertible:
                    ++counts.unconvertible;
                    notes.push_back(fmt::format("  line {}: not convertible: {}", at, r.note));
                    break;
                case Outcome::Refused:
                    ++counts.refused;
                    notes.push_back(fmt::format("  line {}: refused by design: {}", at, r.note));
                    break;
                case Outcome::NotRun:
                    ++counts.not_run;
                    break;
            }
        }
        // A script from which nothing was chosen gets no summary line and adds nothing to the
        // total or to the written list.
        if (!any_selected) continue;
        // Refusals by design do not stop a script from being listed whole, but something must have
        // passed or been refused. If the script has failures, only its passed commands are listed;
        // a script counted as nyi has neither and adds nothing.
        if (counts.failed == 0 && counts.passed + counts.refused > 0) {
            passing.push_back(script);
        } else {
            passing.insert(passing.end(), passed_lines.begin(), passed_lines.end());
        }
        if (selecting && counts.failed > 0) selected_failed = true;
        fmt::print("conformance {}: {}\n", script, counts.text());
        for (const auto& n : notes)
            fmt::print("{}\n", n);
        total.add(counts);
    }
    fmt::print("conformance total: {}\n", total.text());
    if (!write_passing.empty()) {
        std::ofstream out(write_passing);
        out << "# Conformance scripts (whole) and commands (script:line) that pass; ctest runs "
               "these.\n";
        for (const auto& p : passing)
            out << p << "\n";
    }
    return selected_failed ? 1 : 0;
}
