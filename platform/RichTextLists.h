#pragma once
// The list that the rich-text writer gives its bullets, so that word processors show them as a
// list of their own (\ls) and not only by the rich-edit control's paragraph numbering (\pn):
// merged into the document's own list tables when it has them, and taken out again by the
// reader, so that a document reads back with the list tables it had.
// Pure functions of kept 7-bit RTF text.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

struct TRichBulletLists {
    std::string Preamble;        // the document's preamble with the bullet list in its tables
    std::int32_t Override = 0;   // the \ls number of the bullet list
};

// Preamble with the bullet list added: into its list table and override table where it has
// them (the override numbered after the largest one there and LargestUsed, the largest that
// paragraphs name), else in tables of their own.
TRichBulletLists WithRichBulletList(std::string_view Preamble, std::int32_t LargestUsed);
// A list table or override table group as read: without the bullet list; empty when nothing
// else was in it.
std::string WithoutRichBulletList(std::string_view Group);

} // namespace pellion
