#pragma once

// The text of bookmarks.yml: a strict reader over libyaml and our own writer.
//
// The reader takes exactly one YAML document holding a BookmarksFile, in time and memory
// bounded by the text's size whatever the text holds. Keys may come in any
// order; unknown keys are ignored; a known key given twice, a missing required key, a
// kind other than "group" or "place", a value of the wrong type or out of range and
// collections nested more than 128 deep are errors. Its messages name the fault and, where
// the position is known, end in " at line L column C" (both counted from 1).
//
// The writer gives the fixed layout: keys in declaration order, absent fields (and a false
// "expanded") left out, plain scalars where they read back as the same text, quoted ones
// for texts that would read as null, a boolean or a number, and literal blocks for texts
// with line breaks.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/core/bookmarks/bookmark_types.hpp"

namespace orvane::core::bookmarks_store {

// The file read from its text, or the reader's message.
std::expected<BookmarksFile, std::string> parse_bookmarks_yaml(std::string_view text);

// The file's text. A mount URI is written without the password of its authority
// ("sftp://me:secret@host/" as "sftp://me@host/"). YAML cannot carry bytes that are not
// UTF-8, and a stand-in character would lead the bookmark elsewhere, so a text with such
// bytes fails the whole rendering with a message naming its field
// ("`tree[0].target.path` is not valid UTF-8").
std::expected<std::string, std::string> render_bookmarks_yaml(const BookmarksFile& file);

// The URI without the password of its authority's user part; other URIs unchanged.
std::string uri_without_password(std::string_view uri);

}  // namespace orvane::core::bookmarks_store
