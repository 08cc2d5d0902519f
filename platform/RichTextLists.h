#pragma once
// The list that the rich-text writer gives its bullets, so that word processors show them as a
// list of their own (\ls) and not only by the rich-edit control's paragraph numbering (\pn):
// merged into the document's own list tables when it has them, and taken out again by the
// reader, so that a document reads back with the list tables it had.
// Pure functions of kept 7-bit RTF text.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pellion {

// The list id of the bullets' own list: a bullet in it is in no list of the document's.
constexpr std::int32_t RichBulletListId = 1347177294;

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

// A word processor's list as the preamble defines it: the override group that \lsN names and
// the list group of the override's \listid.
struct TRichListDefinition {
    std::string List;
    std::string Override;
    std::int32_t ListId = 0;
};
// Override's definition in Preamble's tables; none when either group is missing.
std::optional<TRichListDefinition> FindRichList(std::string_view Preamble, std::int32_t Override);
// Preamble with List and Override added last to its list table and override table (tables of
// their own where it has none); an empty one is not added.
std::string WithRichList(std::string_view Preamble, std::string_view List, std::string_view Override);
// Every \listidN in Preamble, and the largest \lsN.
std::set<std::int32_t> RichListIds(std::string_view Preamble);
std::int32_t LargestRichOverride(std::string_view Preamble);

// Kept 7-bit RTF with each control word passed to Rewrite (its name, and its number where it
// has one): what it returns stands for the word and its number, none keeps them. Escaped
// characters, \'hh and binary data are no words.
using TRichWordRewrite =
    std::function<std::optional<std::string>(std::string_view Word, std::optional<std::int32_t> Param)>;
std::string RewriteRichWords(std::string_view Rtf, const TRichWordRewrite& Rewrite);

} // namespace pellion
