// What an SVG document asks of librsvg past its own bytes (src/svg_measure.hpp), in the
// renderer (svg_render.cpp), which weighs each document before librsvg parses it, bounded
// and confined as it is for drawing.

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "svg_measure.hpp"

namespace {

// libxml2 refuses entities nested deeper than this.
constexpr int kEntityDepth = 40;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// What a document's internal subset adds to it as librsvg reads it: the text each
// reference to one of its entities stands for, nested references included, and the
// attributes it gives by default to every element of a name. Each entity and each element
// name is measured once; an entity met again inside itself counts as past any limit.
class SubsetGrowth {
  public:
    explicit SubsetGrowth(xmlDocPtr doc) : doc_(doc) {
        if (doc->intSubset != nullptr && doc->intSubset->attributes != nullptr) {
            xmlHashScan(static_cast<xmlHashTablePtr>(doc->intSubset->attributes),
                        &SubsetGrowth::collect_default, this);
        }
    }

    // Bytes one reference to the entity stands for.
    std::uint64_t reference(const xmlChar* name) { return entity(name, 0); }

    // Whether the subset gives any element attributes by default.
    bool gives_defaults() const { return !defaults_.empty(); }

    // Bytes of the attributes an element of this name is given by default.
    std::uint64_t element(const std::string& name, int depth = 0) {
        const auto declared = defaults_.find(name);
        if (declared == defaults_.end()) return 0;
        if (const auto known = element_sizes_.find(name); known != element_sizes_.end())
            return known->second;
        if (depth > kEntityDepth) return UINT64_MAX;
        element_sizes_[name] = UINT64_MAX;
        std::uint64_t size = 0;
        for (const std::string& value : declared->second)
            size = saturating_add(size, text(value, depth + 1));
        element_sizes_[name] = size;
        return size;
    }

  private:
    static void collect_default(void* payload, void* self, const xmlChar*) {
        const auto* attribute = static_cast<xmlAttributePtr>(payload);
        if (attribute->elem == nullptr || attribute->defaultValue == nullptr) return;
        static_cast<SubsetGrowth*>(self)
            ->defaults_[reinterpret_cast<const char*>(attribute->elem)]
            .emplace_back(reinterpret_cast<const char*>(attribute->defaultValue));
    }

    std::uint64_t entity(const xmlChar* name, int depth) {
        xmlEntityPtr entity = xmlGetDocEntity(doc_, name);
        if (entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY ||
            entity->content == nullptr) {
            return 0;
        }
        if (const auto known = entity_sizes_.find(entity); known != entity_sizes_.end())
            return known->second;
        if (depth > kEntityDepth) return UINT64_MAX;
        entity_sizes_[entity] = UINT64_MAX;
        const std::string content(reinterpret_cast<const char*>(entity->content),
                                  static_cast<std::size_t>(entity->length));
        const std::uint64_t size = text(content, depth + 1);
        entity_sizes_[entity] = size;
        return size;
    }

    // Bytes of a piece of markup once expanded: its references, and the defaults of the
    // elements it opens.
    std::uint64_t text(const std::string& piece, int depth) {
        std::uint64_t size = piece.size();
        for (std::size_t at = piece.find_first_of("&<"); at != std::string::npos;
             at = piece.find_first_of("&<", at + 1)) {
            const std::size_t end = piece.find_first_of(";&< \t\r\n/>", at + 1);
            if (end == std::string::npos || end == at + 1) continue;
            const std::string name = piece.substr(at + 1, end - at - 1);
            if (piece[at] == '<') {
                if (name[0] != '!' && name[0] != '?')
                    size = saturating_add(size, element(name, depth));
            } else if (piece[end] == ';' && name[0] != '#') {
                size = saturating_add(size, entity(BAD_CAST name.c_str(), depth));
            }
        }
        return size;
    }

    xmlDocPtr doc_;
    std::unordered_map<std::string, std::vector<std::string>> defaults_;
    std::unordered_map<std::string, std::uint64_t> element_sizes_;
    std::unordered_map<xmlEntityPtr, std::uint64_t> entity_sizes_;
};

// The node after this one in document order, below elements only: not into the internal
// subset's declarations, nor into what an entity reference stands for.
xmlNodePtr next_node(xmlNodePtr node) {
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) return node->children;
    while (node != nullptr && node->next == nullptr)
        node = node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE ? node->parent
                                                                                 : nullptr;
    return node != nullptr ? node->next : nullptr;
}

std::string qualified_name(xmlNodePtr element) {
    std::string name = reinterpret_cast<const char*>(element->name);
    if (element->ns != nullptr && element->ns->prefix != nullptr)
        name = reinterpret_cast<const char*>(element->ns->prefix) + (":" + name);
    return name;
}

bool named(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

// Nesting of elements and entities past what libxml2 builds for a document.
constexpr std::size_t kWalkDepth = 4096;

// Visits `first` (and its following siblings when `siblings`) and every node below in
// document order as librsvg reads the content: an entity reference by the nodes it stands
// for. leave(node) follows the last node below an element or reference. Stops when visit
// answers false; answers false itself when the nesting runs past kWalkDepth.
template <class Visit, class Leave>
bool walk(xmlDocPtr doc, xmlNodePtr first, bool siblings, Visit visit, Leave leave) {
    struct Level {
        xmlNodePtr next;
        xmlNodePtr owner;  // whose children these are
    };
    std::vector<Level> levels{{first, nullptr}};
    while (!levels.empty()) {
        if (levels.back().next == nullptr) {
            if (levels.back().owner != nullptr) leave(levels.back().owner);
            levels.pop_back();
            continue;
        }
        xmlNodePtr node = levels.back().next;
        levels.back().next = siblings || levels.size() > 1 ? node->next : nullptr;
        if (!visit(node)) return true;
        xmlNodePtr inside = nullptr;
        if (node->type == XML_ELEMENT_NODE) {
            inside = node->children;
        } else if (node->type == XML_ENTITY_REF_NODE) {
            xmlEntityPtr entity = xmlGetDocEntity(doc, node->name);
            if (entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY)
                inside = entity->children;
        }
        if (inside == nullptr) {
            if (node->type == XML_ELEMENT_NODE || node->type == XML_ENTITY_REF_NODE) leave(node);
        } else if (levels.size() >= kWalkDepth) {
            return false;
        } else {
            levels.push_back({inside, node});
        }
    }
    return true;
}

std::uint64_t saturating_square(std::uint64_t n) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(n, n, &out) ? UINT64_MAX : out;
}

// Bytes of the characters of a text node other than white space: spaces are laid out but
// have no outline.
std::uint64_t inked_bytes(xmlNodePtr node) {
    if (node->type != XML_TEXT_NODE && node->type != XML_CDATA_SECTION_NODE) return 0;
    std::uint64_t n = 0;
    for (const xmlChar* c = node->content; c != nullptr && *c != 0; ++c)
        n += *c != ' ' && *c != '\t' && *c != '\n' && *c != '\r';
    return n;
}

// What the text of a document costs to lay out and draw. librsvg asks cairo for the extents
// of every line it draws, and cairo sweeps across the edges of all the line's glyphs at once,
// so a line costs the square of its length: 10,000 characters took 8 s, a million asked for
// 4.8 GB. A line of n bytes (characters other than white space, heavier scripts taking more
// bytes) weighs n + n * n / 128: past some 128 bytes the square is what costs, and the weight
// keeps the time per unit about even from short labels to the longest lines.
//
// A line runs from a <text> or a <tspan> that places itself (x or y) to the next; what an
// entity or a <tref> puts in it counts in full.
class TextWeight {
  public:
    explicit TextWeight(xmlDocPtr doc) : doc_(doc) {}

    // The weight, or more than `limit` once it passes it.
    std::uint64_t document(std::uint64_t limit) {
        const bool whole = walk(
            doc_, doc_->children, true,
            [&](xmlNodePtr node) {
                if (text_ == nullptr) {
                    if (named(node, "text")) text_ = node;
                } else if (named(node, "tspan") && (xmlHasNsProp(node, BAD_CAST "x", nullptr) ||
                                                    xmlHasNsProp(node, BAD_CAST "y", nullptr))) {
                    end_line();
                } else if (named(node, "tref")) {
                    line_ = saturating_add(line_, referenced(node));
                } else {
                    line_ = saturating_add(line_, inked_bytes(node));
                }
                return weight_ <= limit && line_ <= limit;
            },
            [&](xmlNodePtr node) {
                if (node != text_) return;
                end_line();
                text_ = nullptr;
            });
        return whole ? std::max(weight_, line_) : UINT64_MAX;
    }

  private:
    void end_line() {
        weight_ = saturating_add(weight_, saturating_add(line_, saturating_square(line_) / 128));
        line_ = 0;
    }

    // Bytes of the text of the element a <tref> points at.
    std::uint64_t referenced(xmlNodePtr tref) {
        xmlChar* href =
            xmlGetNsProp(tref, BAD_CAST "href", BAD_CAST "http://www.w3.org/1999/xlink");
        if (href == nullptr) href = xmlGetNoNsProp(tref, BAD_CAST "href");
        const std::string target =
            href != nullptr && href[0] == '#' ? reinterpret_cast<const char*>(href + 1) : "";
        xmlFree(href);
        if (target.empty()) return 0;
        if (!ids_) {
            ids_.emplace();
            walk(
                doc_, doc_->children, true,
                [&](xmlNodePtr node) {
                    xmlChar* id = node->type == XML_ELEMENT_NODE
                                      ? xmlGetNoNsProp(node, BAD_CAST "id")
                                      : nullptr;
                    if (id != nullptr) ids_->emplace(reinterpret_cast<const char*>(id), node);
                    xmlFree(id);
                    return true;
                },
                [](xmlNodePtr) {});
        }
        const auto found = ids_->find(target);
        if (found == ids_->end()) return 0;
        const auto [known, fresh] = referenced_bytes_.try_emplace(found->second, 0);
        if (!fresh) return known->second;
        std::uint64_t bytes = 0;
        const bool whole = walk(
            doc_, found->second, false,
            [&](xmlNodePtr node) {
                bytes = saturating_add(bytes, inked_bytes(node));
                return true;
            },
            [](xmlNodePtr) {});
        known->second = whole ? bytes : UINT64_MAX;
        return known->second;
    }

    xmlDocPtr doc_;
    xmlNodePtr text_ = nullptr;  // the <text> being measured
    std::uint64_t weight_ = 0;
    std::uint64_t line_ = 0;
    std::optional<std::unordered_map<std::string, xmlNodePtr>> ids_;
    std::unordered_map<xmlNodePtr, std::uint64_t> referenced_bytes_;
};

// What the document asks of librsvg past its own bytes. In *content the bytes that
// references among the elements' content stand for, which librsvg lays out when it is text,
// and in *attributes what references in attribute values and default attributes add:
// librsvg expands every entity reference and gives every default attribute in full before
// it lays the document out. In *text the weight of its text (see TextWeight), once those
// two are within their limits. Each count stops once it passes its limit. Measured on the
// document parsed as librsvg parses it (past its faults) but with the references left in
// place.
void measure(const std::uint8_t* data, std::size_t size, std::uint64_t content_limit,
             std::uint64_t attribute_limit, std::uint64_t text_limit, std::uint64_t* content,
             std::uint64_t* attributes, std::uint64_t* text) {
    [[maybe_unused]] static const bool ready = [] {
        xmlInitParser();
        return true;
    }();
    *content = 0;
    *attributes = 0;
    *text = 0;
    // Short text in its node rather than in a block of its own: the tree is only read, and
    // a drawing's thousands of attributes take half the time to build and free.
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr,
                      nullptr,
                      XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR |
                          XML_PARSE_NOWARNING | XML_PARSE_COMPACT),
        &xmlFreeDoc);
    if (!doc) return;
    SubsetGrowth growth(doc.get());
    for (xmlNodePtr node = doc->children;
         node != nullptr && *content <= content_limit && *attributes <= attribute_limit;
         node = next_node(node)) {
        if (node->type == XML_ENTITY_REF_NODE) {
            *content = saturating_add(*content, growth.reference(node->name));
        } else if (node->type == XML_ELEMENT_NODE) {
            if (growth.gives_defaults())
                *attributes = saturating_add(*attributes, growth.element(qualified_name(node)));
            for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
                 attribute = attribute->next) {
                for (xmlNodePtr part = attribute->children; part != nullptr; part = part->next) {
                    if (part->type == XML_ENTITY_REF_NODE)
                        *attributes = saturating_add(*attributes, growth.reference(part->name));
                }
            }
        }
    }
    if (*content <= content_limit && *attributes <= attribute_limit)
        *text = TextWeight(doc.get()).document(text_limit);
}

// Whether the measure can find anything in the document: one without an internal subset
// gets nothing from entities or default attributes, and one without text elements has no
// text to weigh. Read as bytes, so whatever could make libxml2 read them as other
// characters (a declared encoding, a byte order mark of UTF-16 or UTF-32, NULs) is measured
// in full, as is any markup declaration, section or text element, whatever its name space.
bool may_grow(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.find('\0') != std::string_view::npos) return true;
    if (bytes.starts_with("\xfe\xff") || bytes.starts_with("\xff\xfe")) return true;
    for (const std::string_view word : {"encoding", "text", "tref"})
        if (bytes.find(word) != std::string_view::npos) return true;
    for (std::size_t at = bytes.find("<!"); at != std::string_view::npos;
         at = bytes.find("<!", at + 2))
        if (bytes.substr(at, 4) != "<!--") return true;
    return false;
}

}  // namespace

namespace orvane::preview_image::svg_measure {

bool within_caps(const std::uint8_t* data, std::size_t size) {
    if (!may_grow(data, size)) return true;
    std::uint64_t content = 0;
    std::uint64_t attributes = 0;
    std::uint64_t text = 0;
    const std::uint64_t room =
        kSubsetDocumentCap - std::min<std::uint64_t>(size, kSubsetDocumentCap);
    measure(data, size, kSubsetContentCap, room, kTextWeightCap, &content, &attributes, &text);
    return content <= kSubsetContentCap && attributes <= room && content + attributes <= room &&
           text <= kTextWeightCap;
}

}  // namespace orvane::preview_image::svg_measure
