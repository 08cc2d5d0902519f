/*
 * Converts marker styles to and from their stored codes, and writes and reads liquid-handler
 * events and event lists as stream blocks. The series class's own members here give indexed access
 * to events, copying through a memory stream, and routing of debug reports. A list block holds a
 * count followed by that many event blocks. Reading an event branches on the block's version:
 * version 0 stores an ANSI caption, version 1 a wide one, and version 2 adds the final-item flag.
 */
#include "acquisition/core/series/UCustomLiqHndlrEventSeries.h"

#include "common/UCmnUtil.h"
#include "common/UFileStreamParser.h"

#include <string>

namespace pellion {

namespace {

// The smallest block 4324 (version 0 with an empty caption): header 4, type 2, limit 8,
// flag 1, speed 8, rack 4, row 4, time 8, text tag and count 6.
constexpr std::int64_t MinEventBlockBytes = 45;

constexpr std::int16_t HighestPointerStyleCode = 12;

} // namespace

// Any style past 12 writes 99; for example psDonut (14) becomes 99, while psNothing (9) keeps its
// own code.
std::int16_t PointerStyleToCode(TSeriesPointerStyle Style) {
    const auto code = static_cast<std::int16_t>(Style);
    return code >= 0 && code <= HighestPointerStyleCode ? code : NoPointerStyleCode;
}

// 99, negative codes and unknown codes all land here and read back as psNothing.
TSeriesPointerStyle CodeToPointerStyle(std::int16_t Code) {
    if (Code < 0 || Code > HighestPointerStyleCode)
        return TSeriesPointerStyle::psNothing;
    return static_cast<TSeriesPointerStyle>(Code);  // 9 is psNothing itself
}

void WriteLiqPgrmEvent(const TLiqPgrmEvent& Event, TStream& Stream) {
    // The field order here is the order ReadLiqPgrmEvent reads. The caption is always written wide
    // and FinalItem last, which is the layout of version 2.
    WriteBlockHeader(LiqPgrmEventBID, LiqPgrmEventVersion, Stream);
    WriteInt16(std::int16_t(Event.EventType), Stream);
    WriteDouble(Event.LimitValue, Stream);
    WriteBool(Event.LimitIsVolume, Stream);
    WriteDouble(Event.Speed, Stream);
    WriteInt32(Event.Rack, Stream);
    WriteInt32(Event.Row, Stream);
    WriteDouble(Event.DoneTime, Stream);
    WriteWideStr(Event.Caption, Stream);
    WriteBool(Event.FinalItem, Stream);
}

TLiqPgrmEventPtr ReadLiqPgrmEvent(TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(LiqPgrmEventBID, LiqPgrmEventVersion, Stream);
    auto event = std::make_shared<TLiqPgrmEvent>();
    // Stored wider than the byte it came from; anything beyond a byte was never written by us.
    const std::int16_t eventType = ReadInt16(Stream);
    if (eventType < 0 || eventType > 255)
        throw EFileParserException("Invalid event type \"" + std::to_string(eventType) + "\" when parsing stream");
    event->EventType = std::uint8_t(eventType);
    event->LimitValue = ReadDouble(Stream);
    event->LimitIsVolume = ReadBool(Stream);
    event->Speed = ReadDouble(Stream);
    event->Rack = ReadInt32(Stream);
    event->Row = ReadInt32(Stream);
    event->DoneTime = ReadDouble(Stream);
    // Version 0 blocks hold the caption as ANSI; from version 1 on it is wide.
    event->Caption = version >= 1 ? ReadWideStr(Stream) : ReadAnsiStr(Stream);
    // Blocks older than version 2 carry no final-item flag, so the record keeps its default.
    if (version >= 2)
        event->FinalItem = ReadBool(Stream);
    return event;
}

void WriteLiqPgrmEventList(const TLiqPgrmEventList& Events, TStream& Stream) {
    WriteBlockHeader(LiqPgrmEventListBID, LiqPgrmEventListVersion, Stream);
    WriteInt32(std::int32_t(Events.size()), Stream);
    for (const TLiqPgrmEventPtr& event : Events)
        WriteLiqPgrmEvent(*event, Stream);
}

TLiqPgrmEventList ReadLiqPgrmEventList(TStream& Stream) {
    ReadBlockHeader(LiqPgrmEventListBID, LiqPgrmEventListVersion, Stream);
    const std::int32_t count = ReadInt32(Stream);
    // An event takes at least 45 bytes, so a count above BytesLeft()/45 cannot fit. For example,
    // 900 bytes left allow at most 20 events. This check runs before reserve, so a damaged count
    // never asks for a huge vector.
    if (count < 0 || count > Stream.BytesLeft() / MinEventBlockBytes)
        throw EFileParserException("Invalid count \"" + std::to_string(count) + "\" when parsing stream");
    TLiqPgrmEventList events;
    events.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i)
        events.push_back(ReadLiqPgrmEvent(Stream));
    return events;
}

const TLiqPgrmEventPtr& TCustomLiqHndlrEventSeries::Events(std::int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw ERangeError();
    return FEvents[std::size_t(Index)];
}

void TCustomLiqHndlrEventSeries::CopyFrom(const TCustomLiqHndlrEventSeries& Source) {
    TMemoryStream stream;
    Source.WriteToStream(stream);
    // The stream is rewound so the read starts at the block header Source just wrote.
    stream.SetPosition(0);
    ReadFromStream(stream, true);
}

void TCustomLiqHndlrEventSeries::AfterDrawEventValues(TLineSeries&) { FDrawingValues = false; }

void TCustomLiqHndlrEventSeries::DebugOutput(const std::string& Text, bool Beep) const {
    // A handler set through SetDebugOutput takes the report in place of OutputDebugMsg.
    if (FDebugOutput)
        FDebugOutput(Text, Beep);
    else
        OutputDebugMsg(Text, Beep);
}

} // namespace pellion
