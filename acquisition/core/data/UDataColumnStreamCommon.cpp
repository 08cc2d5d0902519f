/*
 * Writes the blocks of the data-column file through the stream parser's primitives. A column is
 * block 30 followed by a property block 31 and a value block 32, and the table head is block 60
 * directly followed by block 50. Properties go out as a count of 13, then pairs of an index byte
 * and a value in a fixed order.
 */
#include "acquisition/core/data/UDataColumnStreamCommon.h"

#include "common/UFileStreamParser.h"

#include <string>

namespace pellion {

namespace {

// Must match the number of items WriteDataColumnProperties writes, indexes 0 to 12.
constexpr std::int16_t propertyItemCount = 13;

// The time as a double, then the index as a 32-bit integer; used for both ID and CreationID.
void WriteColumnID(const TColumnID& ID, TStream& Stream) {
    WriteDouble(ID.Time, Stream);
    WriteInt32(ID.Index, Stream);
}

} // namespace

void WriteDataColumn(const TDataColumnProperties& Properties, const TDoubleArray& Values, TStream& Stream) {
    ValueFormatCode(Properties.ValueFormat);  // an undefined format raises before the block starts
    WriteBlockHeader(bidDataColumn, 1, Stream);
    WriteDataColumnProperties(Properties, Stream);
    WriteDataColumnValues(Values, Stream);
}

void WriteDataColumnProperties(const TDataColumnProperties& Properties, TStream& Stream) {
    const std::int32_t formatCode = ValueFormatCode(Properties.ValueFormat);
    WriteBlockHeader(bidDataColumnProperties, 3, Stream);
    WriteInt16(propertyItemCount, Stream);
    WriteByte(0, Stream);
    WriteColumnID(Properties.ID, Stream);
    WriteByte(1, Stream);
    WriteAnsiStr(Properties.Name, Stream);
    WriteByte(2, Stream);
    WriteInt32(formatCode, Stream);
    WriteByte(3, Stream);
    WriteAnsiStr(Properties.ModelingID, Stream);
    WriteByte(4, Stream);
    WriteInt32(Properties.ModelType, Stream);
    WriteByte(5, Stream);
    WriteDouble(Properties.Scale, Stream);
    WriteByte(6, Stream);
    WriteDouble(Properties.Offset, Stream);
    WriteByte(7, Stream);
    WriteAnsiStr(Properties.Units, Stream);
    WriteByte(8, Stream);
    WriteDouble(Properties.StdDev, Stream);
    WriteByte(9, Stream);
    WriteInt32(Properties.Digits, Stream);
    WriteByte(10, Stream);
    WriteInt32(Properties.Width, Stream);
    WriteByte(11, Stream);
    WriteInt32(Properties.Xtal, Stream);
    WriteByte(12, Stream);
    WriteColumnID(Properties.CreationID, Stream);
}

void WriteDataColumnValues(const TDoubleArray& Values, TStream& Stream) {
    WriteBlockHeader(bidDataColumnValues, 2, Stream);
    WriteDoubleArray(Values, Stream);
}

void WriteSorvexFileFlags(std::uint16_t Flags, TStream& Stream) {
    WriteInt16(idSorvexFileFlags, Stream);
    // Only the low three bits are kept: 0xF goes out as 7.
    WriteInt16(std::uint16_t(Flags & 0x7), Stream);
}

void WriteDataColumnTableHead(std::int32_t ColCount, std::int32_t RowCount, TStream& Stream) {
    WriteBlockHeader(bidDataColumnFileInfo, 2, Stream);
    WriteBlockHeader(bidDataColumnTable, 1, Stream);
    WriteInt32(ColCount, Stream);
    WriteInt32(RowCount, Stream);
}

void WriteDataColumnRowFlags(std::int32_t RowCount, TStream& Stream) {
    // Checked first because a negative count would wrap to a huge size_t for the string's length.
    if (RowCount < 0)
        throw ERangeError("Negative row count " + std::to_string(RowCount));
    WriteBlockHeader(bidDataColumnRowFlags, 2, Stream);
    // One zero flag byte per row: a RowCount of 3 writes three 0x00 bytes.
    WriteByteBlock(std::string(std::size_t(RowCount), '\0'), Stream);
}

} // namespace pellion
