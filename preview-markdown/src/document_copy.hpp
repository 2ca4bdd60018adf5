#pragma once

// Copies what a document holds (blocks with their formats and lists, the text and objects of
// each, tables within tables with their spans and cells' formats) to a cursor's place in
// another document, as the builder makes it: an HTML table's cells are built in documents of
// their own until the table's rows and columns are known. Qt's own fragments put a table
// that a fragment holds beside the cell it is inserted into, not in it.
//
// Any thread; both documents on it.

#include <QTextCursor>
#include <QTextDocument>

namespace orvane::preview_markdown {

// Copies `from` to `to`, which stands in an empty block (the first block of a table's cell);
// `to` ends after what it copied. Returns the characters copied.
std::size_t copy_document(const QTextDocument& from, QTextCursor& to);

}  // namespace orvane::preview_markdown
