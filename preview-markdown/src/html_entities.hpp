#pragma once

// Character references of HTML: the named ones of HTML's own list and the numeric ones, in
// the two readings the preview needs. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::preview_markdown::html {

// The longest name of HTML's list with its ';' (&CounterClockwiseContourIntegral;).
inline constexpr std::size_t kLongestEntityName = 32;

// One reference written in full as Markdown takes it ("&amp;", "&#x41;", "&#65;"): its UTF-8
// text, or nullopt when it is not one. Named ones need their ';' and a name of HTML's list;
// numeric ones have 1-7 decimal or 1-6 hexadecimal digits, and 0, surrogates and values past
// U+10FFFF give U+FFFD.
std::optional<std::string> decode_entity(std::string_view reference);

// Every reference in a run of HTML text, or in an attribute value, decoded as a browser
// does. A named reference is the longest name of the list the text begins with; the legacy
// names (&amp, &copy, ...) count without their ';', except in an attribute value when an
// '=' or a letter or digit follows. A numeric one takes all its digits and an optional ';';
// 0, surrogates and values past U+10FFFF give U+FFFD, and 0x80-0x9F are read as
// windows-1252, as HTML says. An '&' that begins no reference is kept.
std::string decode_entities(std::string_view text, bool in_attribute);

}  // namespace orvane::preview_markdown::html
