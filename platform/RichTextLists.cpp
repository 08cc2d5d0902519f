#include "platform/RichTextLists.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

namespace pellion {

namespace {

// A list id of its own: word processors number their lists at random, the chance of one
// using this is that of a 31-bit number.
constexpr std::string_view OwnListId = "1347177294";
// One level, bullet "•" (U+2022) in whatever font the paragraph has, no indents: the
// paragraph's own indents stand.
const std::string OwnList = "{\\list\\listtemplateid" + std::string(OwnListId) +
                            "\\listsimple{\\listlevel\\levelnfc23\\leveljc0\\levelfollow0\\levelstartat1"
                            "{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}}\\listid" + std::string(OwnListId) + "}";
const std::string OwnOverrideStart = "{\\listoverride\\listid" + std::string(OwnListId) + "\\listoverridecount0\\ls";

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
    const std::string override = OwnOverrideStart + std::to_string(lists.Override) + "}";
    std::string preamble = InsertMember(std::string(Preamble), FindTable(Preamble, "listtable", "{\\list"), OwnList, "listtable");
    lists.Preamble = InsertMember(preamble, FindTable(preamble, "listoverridetable", "{\\listoverride"), override,
                            "listoverridetable");
    return lists;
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
