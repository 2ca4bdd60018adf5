/*
 * Turns highlight capture names into colours and font faces for a dark and a light theme. Names
 * map to roles and roles index a palette, so the two themes differ in their palettes alone.
 * Callers take one of two shared tables and ask by capture id; the first request for an id
 * resolves its name through the string search, and later ones read the cached answer. That cache
 * is the only state that changes after construction, and a mutex per table guards it.
 */
#include "orvane/preview_text/highlight/style.hpp"

#include <array>
#include <mutex>
#include <vector>

namespace orvane::preview_text::highlight {

namespace {

// The values are palette indices. Count must stay last, as it sizes the palettes. A new role needs
// a colour at the same position in both: an array with too few initialisers still compiles and
// leaves its last colours zero.
enum class Role : std::uint8_t {
    Text,
    Muted,
    Keyword,
    String,
    Escape,
    Number,
    Function,
    Type,
    VariableBuiltin,
    Property,
    Tag,
    Attribute,
    Operator,
    Punctuation,
    Heading,
    Link,
    Error,
    Count,
};

// Bits, not alternatives: style_for tests each on its own, so an entry could carry both.
enum Face : std::uint8_t { kPlain = 0, kBold = 1, kItalic = 2 };

struct Entry {
    std::string_view capture;
    Role role;
    std::uint8_t face;
};

// The names are those of the pinned highlight queries; a dotted name falls back
// to its prefix, so only the parts that look different are listed.
constexpr Entry kEntries[] = {
    {"attribute", Role::Attribute, kPlain},
    {"boolean", Role::Number, kPlain},
    {"character", Role::String, kPlain},
    {"character.special", Role::Escape, kPlain},
    {"comment", Role::Muted, kItalic},
    {"comment.doc", Role::Muted, kItalic},
    {"comment.documentation", Role::Muted, kItalic},
    {"conditional", Role::Keyword, kPlain},
    {"constant", Role::Number, kPlain},
    {"constant.builtin", Role::Number, kPlain},
    {"constant.macro", Role::Number, kPlain},
    {"constructor", Role::Type, kPlain},
    {"delimiter", Role::Punctuation, kPlain},
    {"embedded", Role::Text, kPlain},
    {"error", Role::Error, kPlain},
    {"escape", Role::Escape, kPlain},
    {"exception", Role::Keyword, kPlain},
    {"field", Role::Property, kPlain},
    {"float", Role::Number, kPlain},
    {"function", Role::Function, kPlain},
    {"function.builtin", Role::Escape, kPlain},
    {"function.macro", Role::Function, kPlain},
    {"include", Role::Keyword, kPlain},
    {"keyword", Role::Keyword, kPlain},
    {"keyword.operator", Role::Operator, kPlain},
    {"label", Role::Property, kPlain},
    {"method", Role::Function, kPlain},
    {"module", Role::Type, kPlain},
    {"namespace", Role::Type, kPlain},
    {"number", Role::Number, kPlain},
    {"operator", Role::Operator, kPlain},
    {"parameter", Role::VariableBuiltin, kPlain},
    {"preproc", Role::Keyword, kPlain},
    {"property", Role::Property, kPlain},
    {"punctuation", Role::Punctuation, kPlain},
    {"punctuation.special", Role::Operator, kPlain},
    {"repeat", Role::Keyword, kPlain},
    {"storageclass", Role::Keyword, kPlain},
    {"string", Role::String, kPlain},
    {"string.escape", Role::Escape, kPlain},
    {"string.regex", Role::Escape, kPlain},
    {"string.regexp", Role::Escape, kPlain},
    {"string.special", Role::Escape, kPlain},
    {"string.special.key", Role::Property, kPlain},
    {"string.special.symbol", Role::Number, kPlain},
    {"tag", Role::Tag, kPlain},
    {"tag.delimiter", Role::Punctuation, kPlain},
    {"tag.error", Role::Error, kPlain},
    {"text.danger", Role::Error, kBold},
    {"text.emphasis", Role::Text, kItalic},
    {"text.literal", Role::String, kPlain},
    {"text.note", Role::Link, kBold},
    {"text.reference", Role::Link, kPlain},
    {"text.strike", Role::Muted, kPlain},
    {"text.strong", Role::Text, kBold},
    {"text.title", Role::Heading, kBold},
    {"text.underline", Role::Text, kPlain},
    {"text.uri", Role::Link, kPlain},
    {"text.warning", Role::Attribute, kBold},
    {"type", Role::Type, kPlain},
    {"type.builtin", Role::Type, kPlain},
    {"type.qualifier", Role::Keyword, kPlain},
    {"variable", Role::Text, kPlain},
    {"variable.builtin", Role::VariableBuiltin, kPlain},
    {"variable.member", Role::Property, kPlain},
    {"variable.parameter", Role::VariableBuiltin, kPlain},
};

using Palette = std::array<std::uint32_t, static_cast<std::size_t>(Role::Count)>;

// In Role order.
constexpr Palette kDark{
    0xD4D7DDFF,  // Text
    0x7A8290FF,  // Muted
    0xC39AF0FF,  // Keyword
    0x9FD49AFF,  // String
    0x6FD3C6FF,  // Escape
    0xEDA67AFF,  // Number
    0x7AA9F5FF,  // Function
    0xEFC774FF,  // Type
    0xEB8F76FF,  // VariableBuiltin
    0xE8838CFF,  // Property
    0xE8838CFF,  // Tag
    0xEFC774FF,  // Attribute
    0x8FD0EAFF,  // Operator
    0xA3A9BEFF,  // Punctuation
    0x7AA9F5FF,  // Heading
    0x6FD3C6FF,  // Link
    0xF0606FFF,  // Error
};

// Same order as kDark; a row moved in only one of them would give two roles the wrong colour in
// that theme.
constexpr Palette kLight{
    0x262A30FF,  // Text
    0x6B7280FF,  // Muted
    0x8336BFFF,  // Keyword
    0x23753BFF,  // String
    0x0E6F80FF,  // Escape
    0xAD5A0AFF,  // Number
    0x2159B5FF,  // Function
    0x8F6400FF,  // Type
    0xB8430FFF,  // VariableBuiltin
    0xAE2A22FF,  // Property
    0xAE2A22FF,  // Tag
    0x8F6400FF,  // Attribute
    0x0E6F80FF,  // Operator
    0x5A626CFF,  // Punctuation
    0x2159B5FF,  // Heading
    0x0E6F80FF,  // Link
    0xC42130FF,  // Error
};

// "none" paints plain text over an outer capture; the spell-check markers and
// make's predicate helper "clean" carry no colour of their own.
constexpr std::array<std::string_view, 4> kPlainCaptures{
    "none",
    "spell",
    "nospell",
    "clean",
};

}  // namespace

// Holds a reference, so the palette must outlive the table; both palettes have static storage.
struct StyleTable::Entries {
    const Palette& palette;
};

// The two vectors grow together and share the capture id as index. A slot in styles means
// something only while its state is 2.
struct StyleTable::Cache {
    std::mutex mutex;
    std::vector<std::uint8_t> state;  // by capture id: 0 unknown, 1 plain, 2 styled
    std::vector<Style> styles;
};

// Each table gets its own cache, because the same capture id has a different colour in each theme.
StyleTable::StyleTable(const Entries& entries)
    : entries_(entries), cache_(std::make_unique<Cache>()) {}

// Defaulted here, where Cache is a complete type, as destroying the owned cache requires.
StyleTable::~StyleTable() = default;

// The table keeps referring to entries, hence the static. Initialisation of local statics is
// thread-safe, and the table is never deleted, so references to it stay valid even while other
// statics are destroyed at exit.
const StyleTable& StyleTable::dark() {
    static const Entries entries{kDark};
    static const StyleTable* table = new StyleTable(entries);
    return *table;
}

const StyleTable& StyleTable::light() {
    static const Entries entries{kLight};
    static const StyleTable* table = new StyleTable(entries);
    return *table;
}

// Tries the full name, then drops one dotted part at a time from the right, so the most specific
// entry wins whatever the order of kEntries. For example, "function.method.call" misses,
// "function.method" misses, and "function" gives Role::Function, index 6, which is 0x7AA9F5FF in
// the dark palette. An empty name, or one with no listed prefix, gives nullopt.
std::optional<Style> StyleTable::style_for(std::string_view name) const {
    while (!name.empty()) {
        for (const Entry& e : kEntries) {
            if (e.capture == name) {
                return Style{entries_.palette[static_cast<std::size_t>(e.role)],
                             (e.face & kBold) != 0, (e.face & kItalic) != 0};
            }
        }
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos) break;
        name = name.substr(0, dot);
    }
    return std::nullopt;
}

// Safe to call from several threads on one table: the lock covers growth, lookup and the copy of
// the result. It returns a copy because a later resize may move the styles.
std::optional<Style> StyleTable::style(CaptureId capture) const {
    std::lock_guard lock(cache_->mutex);
    if (capture >= cache_->state.size()) {
        // New slots start at 0, unknown, so skipped ids are resolved when first asked for.
        cache_->state.resize(capture + 1u, 0);
        cache_->styles.resize(capture + 1u);
    }
    if (cache_->state[capture] == 0) {
        const auto s = style_for(capture_name(capture));
        // A miss is stored too, as 1, so an unstyled capture does not repeat the search.
        cache_->state[capture] = s ? 2 : 1;
        if (s) cache_->styles[capture] = *s;
    }
    if (cache_->state[capture] == 1) return std::nullopt;
    return cache_->styles[capture];
}

// Matches the exact name, without the prefix fallback of style_for. These names have no entry
// there, so style_for returns nullopt for them just as for unknown names; this test tells the two
// apart.
bool is_plain_capture(std::string_view name) {
    for (std::string_view p : kPlainCaptures) {
        if (p == name) return true;
    }
    return false;
}

}  // namespace orvane::preview_text::highlight
