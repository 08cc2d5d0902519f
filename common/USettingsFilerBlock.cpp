// The settings block (tag 20) of the tagged stream: the filer's INI text, line by line.

#include "common/USettingsFiler.h"

#include "common/UFileStreamParser.h"
#include "common/USettingsStore.h"
#include "common/UStreams.h"
#include "platform/IniFile.h"
#include "rtl/DelphiRtl.h"

#include <limits>

namespace pellion {

namespace {

// A line is at least its tag and its count; a count that the rest of the stream cannot hold
// comes from a damaged file and must not size anything.
constexpr std::int64_t MinLineBytes = 6;

std::int32_t ReadLineCount(TStream& Stream) {
    std::int32_t n = ReadInt32(Stream);
    if (n < 0 || std::int64_t(n) * MinLineBytes > Stream.BytesLeft())
        throw EFileParserException("Line count \"" + IntToStr(n) +
                                   "\" of a settings block exceeds the data when parsing stream");
    return n;
}

} // namespace

void TVariablesFiler::WriteToStream(TStream& Stream) const {
    TMemIniFile ini;
    TIniSettingsStore store(ini);
    WriteAll(store);
    TStringArray lines;
    ini.GetStrings(lines);
    if (lines.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw EIntOverflow();
    WriteInt16(tagSettings, Stream);
    WriteInt32(std::int32_t(lines.size()), Stream);
    for (const std::string& line : lines)
        WriteAnsiStr(line, Stream);
}

void TVariablesFiler::ReadFromStream(TStream& Stream, bool ExpectBID) {
    if (ExpectBID && ReadInt16(Stream) != tagSettings)
        throw EFileParserException("Unexpected BID in file parser.");
    std::int32_t n = ReadLineCount(Stream);
    // An empty block carries no settings at all: it must not reset the fields to their defaults.
    if (n == 0)
        return;
    TStringArray lines;
    lines.reserve(std::size_t(n));
    for (std::int32_t i = 0; i < n; ++i)
        lines.push_back(ReadAnsiStrAnyTag(Stream, true));
    TMemIniFile ini;
    ini.SetStrings(lines);
    TIniSettingsStore store(ini);
    ReadAll(store);
}

void TVariablesFiler::Assign(const TVariablesFiler& AVarFiler) {
    TMemoryStream stream;
    AVarFiler.WriteToStream(stream);
    stream.SetPosition(0);
    ReadFromStream(stream, true);
}

void SkipVariablesFilerBlock(TStream& Stream, bool CheckTag) {
    if (CheckTag)
        ReadExpectedBID(tagSettings, Stream);
    std::int32_t n = ReadLineCount(Stream);
    for (std::int32_t i = 0; i < n; ++i)
        SkipStringBlock(Stream, true);
}

} // namespace pellion
