#pragma once
// Reads back what the data-column writers produce, checking each block id, version, item
// number and tag on the way, so that a test sees a misplaced byte as a failure.

#include "acquisition/core/data/UDataColumnFormatCommon.h"
#include "common/UFileStreamParser.h"
#include "common/UStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellion::testing {

struct TReadColumn {
    TDataColumnProperties Properties;
    std::int32_t FormatCode = 0;
    TDoubleArray Values;
};

inline TColumnID ReadColumnID(TStream& Stream) {
    TColumnID id;
    id.Time = ReadDouble(Stream);
    id.Index = ReadInt32(Stream);
    return id;
}

// The item numbers as read, so that a test can check their order.
inline std::vector<std::uint8_t> ReadColumnProperties(TStream& Stream, TReadColumn& Column) {
    EXPECT_EQ(ReadInt16(Stream), 31);
    EXPECT_EQ(ReadUInt16(Stream), 3);
    EXPECT_EQ(ReadInt16(Stream), 13);
    std::vector<std::uint8_t> items;
    TDataColumnProperties& p = Column.Properties;
    auto item = [&] {
        items.push_back(ReadByte(Stream));
        return items.back();
    };
    for (int k = 0; k < 13; ++k) {
        switch (item()) {
        case 0: p.ID = ReadColumnID(Stream); break;
        case 1: p.Name = ReadAnsiStr(Stream); break;
        case 2: Column.FormatCode = ReadInt32(Stream); break;
        case 3: p.ModelingID = ReadAnsiStr(Stream); break;
        case 4: p.ModelType = ReadInt32(Stream); break;
        case 5: p.Scale = ReadDouble(Stream); break;
        case 6: p.Offset = ReadDouble(Stream); break;
        case 7: p.Units = ReadAnsiStr(Stream); break;
        case 8: p.StdDev = ReadDouble(Stream); break;
        case 9: p.Digits = ReadInt32(Stream); break;
        case 10: p.Width = ReadInt32(Stream); break;
        case 11: p.Xtal = ReadInt32(Stream); break;
        case 12: p.CreationID = ReadColumnID(Stream); break;
        default: ADD_FAILURE() << "unknown property item " << int(items.back()); return items;
        }
    }
    return items;
}

inline TReadColumn ReadColumn(TStream& Stream) {
    TReadColumn column;
    EXPECT_EQ(ReadInt16(Stream), 30);
    EXPECT_EQ(ReadUInt16(Stream), 1);
    ReadColumnProperties(Stream, column);
    EXPECT_EQ(ReadInt16(Stream), 32);
    EXPECT_EQ(ReadUInt16(Stream), 2);
    ReadDoubleArray(column.Values, Stream);
    return column;
}

// The row flags (one zero byte per row) and the file flags that end a file's table.
inline void ExpectRowAndFileFlags(TStream& Stream, std::int32_t Rows, std::uint16_t FileFlags) {
    EXPECT_EQ(ReadBlockHeader(40, 2, Stream), 2);
    EXPECT_EQ(ReadInt16(Stream), 13);
    ASSERT_EQ(ReadInt32(Stream), Rows);
    std::string flags(std::size_t(Rows), '\x7f');
    Stream.ReadBuffer(flags.data(), Rows);
    EXPECT_EQ(flags, std::string(std::size_t(Rows), '\0'));
    EXPECT_EQ(ReadInt16(Stream), 231);
    EXPECT_EQ(ReadUInt16(Stream), FileFlags);
}

} // namespace pellion::testing
