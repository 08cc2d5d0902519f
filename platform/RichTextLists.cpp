#include "platform/RichTextLists.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

namespace pellion {

namespace {

// A list id of its own: word processors number their lists at random, the chance of one
// using this is that of a 31-bit number.
const std::string OwnListId = std::to_string(RichBulletListId);
// One level, bullet "•" (U+2022) in whatever font the paragraph has, no indents: the
// paragraph's own indents stand.
const std::string OwnList = "{\\list\\listtemplateid" + OwnListId +
                            "\\listsimple{\\listlevel\\levelnfc23\\leveljc0\\levelfollow0\\levelstartat1"
                            "{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}}\\listid" + OwnListId + "}";
const std::string OwnOverrideStart = "{\\listoverride\\listid" + OwnListId + "\\listoverridecount0\\ls";

bool IsDecimalDigit(char C) { return C >= '0' && C <= '9'; }

// Where the group that opens at Start closes (the index of its brace); npos when it does not.
std::size_t GroupEnd(std::string_view Text, std::size_t Start) {
    int depth = 0;
    for (std::size_t i = Start; i < Text.size(); ++i) {
        if (Text[i] == '\\') {
            ++i;  // an escaped brace or backslash is no brace
        } else if (Text[i] == '{') {
            ++depth;
        } else if (Text[i] == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Where the first of the preamble's own groups (not one inside another: the reader takes only
// those for list tables) of the destination, with or without \*, that holds a Member group
// closes.
std::optional<std::size_t> FindTable(std::string_view Preamble, std::string_view Destination, std::string_view Member) {
    const std::string starred = "{\\*\\" + std::string(Destination);
    const std::string plain = "{\\" + std::string(Destination);
    for (std::size_t at = 0; at < Preamble.size();) {
        if (Preamble[at] != '{') {
            ++at;
            continue;
        }
        const std::size_t end = GroupEnd(Preamble, at);
        if (end == std::string_view::npos)
            break;
        const std::string_view group = Preamble.substr(at, end - at);
        for (const std::string& opening : {starred, plain}) {
            const bool named = group.starts_with(opening) &&
                               (group.size() == opening.size() || std::isalpha(static_cast<unsigned char>(group[opening.size()])) == 0);
            if (named && group.find(Member) != std::string_view::npos)
                return end;
        }
        at = end + 1;
    }
    return std::nullopt;
}

// The largest \lsN anywhere in Text.
std::int64_t LargestOverride(std::string_view Text) {
    std::int64_t largest = 0;
    for (std::size_t at = Text.find("\\ls"); at != std::string_view::npos; at = Text.find("\\ls", at + 1)) {
        std::size_t i = at + 3;
        std::int64_t value = 0;
        while (i < Text.size() && IsDecimalDigit(Text[i]) && value < 1'000'000'000)
            value = value * 10 + (Text[i++] - '0');
        if (i > at + 3)
            largest = std::max(largest, value);
    }
    return largest;
}

bool IsWordLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

// Whether Group opens with the destination Word, with or without \*.
bool Opens(std::string_view Group, std::string_view Word) {
    for (std::string_view opening : {std::string_view("{\\*\\"), std::string_view("{\\")}) {
        if (!Group.starts_with(opening) || !Group.substr(opening.size()).starts_with(Word))
            continue;
        const std::size_t after = opening.size() + Word.size();
        if (after == Group.size() || !IsWordLetter(Group[after]))
            return true;
    }
    return false;
}

// The groups directly inside Text from From on, each whole with its braces.
template <class TVisit>
void ForEachGroup(std::string_view Text, std::size_t From, TVisit Visit) {
    for (std::size_t at = From; at < Text.size(); ++at) {
        if (Text[at] == '\\') {
            ++at;
        } else if (Text[at] == '}') {
            return;  // the group around them closes
        } else if (Text[at] == '{') {
            const std::size_t end = GroupEnd(Text, at);
            if (end == std::string_view::npos)
                return;
            Visit(Text.substr(at, end + 1 - at));
            at = end;
        }
    }
}

// The members named Member of the preamble's own (first) Table group.
template <class TVisit>
void ForEachMember(std::string_view Preamble, std::string_view Table, std::string_view Member, TVisit Visit) {
    bool done = false;
    ForEachGroup(Preamble, 0, [&](std::string_view Group) {
        if (done || !Opens(Group, Table))
            return;
        done = true;
        ForEachGroup(Group, 1, [&](std::string_view Inner) {
            if (Opens(Inner, Member))
                Visit(Inner);
        });
    });
}

// The number of the first Word in Group.
std::optional<std::int32_t> WordParam(std::string_view Group, std::string_view Word) {
    std::optional<std::int32_t> found;
    RewriteRichWords(Group, [&](std::string_view Name, std::optional<std::int32_t> Param) -> std::optional<std::string> {
        if (!found && Param && Name == Word)
            found = Param;
        return std::nullopt;
    });
    return found;
}

std::string InsertMember(std::string Text, std::optional<std::size_t> At, std::string_view Member, std::string_view Table) {
    if (At)
        Text.insert(*At, Member);
    else
        Text += "{\\*\\" + std::string(Table) + std::string(Member) + "}";
    return Text;
}

} // namespace

TRichBulletLists WithRichBulletList(std::string_view Preamble, std::int32_t LargestUsed) {
    TRichBulletLists lists;
    lists.Override = std::int32_t(std::min<std::int64_t>(std::max<std::int64_t>(LargestOverride(Preamble), LargestUsed) + 1,
                                                         std::numeric_limits<std::int32_t>::max()));
    lists.Preamble = WithRichList(Preamble, OwnList, OwnOverrideStart + std::to_string(lists.Override) + "}");
    return lists;
}

std::string WithRichList(std::string_view Preamble, std::string_view List, std::string_view Override) {
    std::string preamble(Preamble);
    if (!List.empty())
        preamble = InsertMember(preamble, FindTable(preamble, "listtable", "{\\list"), List, "listtable");
    if (!Override.empty())
        preamble = InsertMember(preamble, FindTable(preamble, "listoverridetable", "{\\listoverride"), Override,
                                "listoverridetable");
    return preamble;
}

std::optional<TRichListDefinition> FindRichList(std::string_view Preamble, std::int32_t Override) {
    TRichListDefinition definition;
    bool found = false;
    ForEachMember(Preamble, "listoverridetable", "listoverride", [&](std::string_view Group) {
        if (!found && WordParam(Group, "ls") == Override) {
            found = WordParam(Group, "listid").has_value();
            definition.Override = Group;
            definition.ListId = WordParam(Group, "listid").value_or(0);
        }
    });
    if (!found)
        return std::nullopt;
    found = false;
    ForEachMember(Preamble, "listtable", "list", [&](std::string_view Group) {
        if (!found && WordParam(Group, "listid") == definition.ListId) {
            found = true;
            definition.List = Group;
        }
    });
    if (!found)
        return std::nullopt;
    return definition;
}

std::set<std::int32_t> RichListIds(std::string_view Preamble) {
    std::set<std::int32_t> ids;
    RewriteRichWords(Preamble, [&](std::string_view Word, std::optional<std::int32_t> Param) -> std::optional<std::string> {
        if (Word == "listid" && Param)
            ids.insert(*Param);
        return std::nullopt;
    });
    return ids;
}

std::int32_t LargestRichOverride(std::string_view Preamble) {
    return std::int32_t(std::min<std::int64_t>(LargestOverride(Preamble), std::numeric_limits<std::int32_t>::max()));
}

std::string RewriteRichWords(std::string_view Rtf, const TRichWordRewrite& Rewrite) {
    std::string out;
    out.reserve(Rtf.size());
    std::size_t i = 0;
    while (i < Rtf.size()) {
        const std::size_t slash = Rtf.find('\\', i);
        if (slash == std::string_view::npos || slash + 1 == Rtf.size()) {
            out.append(Rtf.substr(i));
            break;
        }
        out.append(Rtf.substr(i, slash - i));
        i = slash;
        if (!IsWordLetter(Rtf[i + 1])) {
            // An escaped character, a symbol, or \'hh: none is a word.
            const std::size_t length = std::min<std::size_t>(Rtf[i + 1] == '\'' ? 4 : 2, Rtf.size() - i);
            out.append(Rtf.substr(i, length));
            i += length;
            continue;
        }
        std::size_t end = i + 1;
        while (end < Rtf.size() && IsWordLetter(Rtf[end]))
            ++end;
        const std::string_view word = Rtf.substr(i + 1, end - i - 1);
        std::size_t digits = end;
        const bool negative = digits + 1 < Rtf.size() && Rtf[digits] == '-' && IsDecimalDigit(Rtf[digits + 1]);
        if (negative)
            ++digits;
        std::optional<std::int32_t> param;
        std::int64_t value = 0;
        while (digits < Rtf.size() && IsDecimalDigit(Rtf[digits])) {
            value = std::min<std::int64_t>(value * 10 + (Rtf[digits] - '0'), std::int64_t(1) << 40);
            ++digits;
        }
        if (digits > end)
            param = std::int32_t(std::clamp<std::int64_t>(negative ? -value : value, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
        if (word == "bin") {
            // Binary data is no text to look at: copied as it stands, with the space before it.
            std::size_t stop = digits < Rtf.size() && Rtf[digits] == ' ' ? digits + 1 : digits;
            stop = std::min(Rtf.size(), stop + std::size_t(std::max<std::int64_t>(param.value_or(0), 0)));
            out.append(Rtf.substr(i, stop - i));
            i = stop;
            continue;
        }
        const std::optional<std::string> replaced = Rewrite(word, param);
        if (replaced)
            out += *replaced;
        else
            out.append(Rtf.substr(i, digits - i));
        i = digits;
    }
    return out;
}

// The writer puts its list and override last in their tables: the last whole one is taken out,
// whatever text like them stands before it.
std::string WithoutRichBulletList(std::string_view Group) {
    std::string group(Group);
    bool removed = false;
    if (const std::size_t at = group.rfind(OwnList); at != std::string::npos) {
        group.erase(at, OwnList.size());
        removed = true;
    }
    for (std::size_t at = group.rfind(OwnOverrideStart); at != std::string::npos;
         at = at == 0 ? std::string::npos : group.rfind(OwnOverrideStart, at - 1)) {
        std::size_t end = at + OwnOverrideStart.size();
        while (end < group.size() && IsDecimalDigit(group[end]))
            ++end;
        if (end > at + OwnOverrideStart.size() && end < group.size() && group[end] == '}') {
            group.erase(at, end + 1 - at);
            removed = true;
            break;
        }
    }
    // A table the writer made for the bullet list alone goes with it.
    if (removed && (group == "{\\*\\listtable}" || group == "{\\*\\listoverridetable}"))
        return {};
    return group;
}

} // namespace pellion
