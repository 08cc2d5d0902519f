#pragma once
// The blocks of the analysis program's data-column files: the table's head, the columns
// (properties and values), the row flags and the file flags. A file is a Sorvex header
// (CreateSorvexFile), blocks 60 and 50, the columns, block 40, the flags record, then a
// block 2100 of text lines (WriteNotesBlock).
// Not thread-safe: the stream belongs to the calling thread.

#include "acquisition/core/data/UDataColumnFormatCommon.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>

namespace pellion {

constexpr std::int16_t bidDataColumnFileInfo = 60;    // version 2, no content
constexpr std::int16_t bidDataColumnTable = 50;       // version 1: column and row counts
constexpr std::int16_t bidDataColumn = 30;            // version 1: blocks 31 and 32
constexpr std::int16_t bidDataColumnProperties = 31;  // version 3
constexpr std::int16_t bidDataColumnValues = 32;      // version 2
constexpr std::int16_t bidDataColumnRowFlags = 40;    // version 2: one byte per row
constexpr std::int16_t idSorvexFileFlags = 231;
// The flags both of our writers set.
constexpr std::uint16_t SorvexFileFlagsAll = 7;

void WriteDataColumn(const TDataColumnProperties& Properties, const TDoubleArray& Values, TStream& Stream);
// Always all 13 items in their fixed order. An undefined value format raises before a byte is
// written.
void WriteDataColumnProperties(const TDataColumnProperties& Properties, TStream& Stream);
void WriteDataColumnValues(const TDoubleArray& Values, TStream& Stream);
// Only bits 0 to 2 of Flags mean anything to the analysis program.
void WriteSorvexFileFlags(std::uint16_t Flags, TStream& Stream);

// Blocks 60 and 50 with the counts that follow the file header.
void WriteDataColumnTableHead(std::int32_t ColCount, std::int32_t RowCount, TStream& Stream);
// Block 40: RowCount zero flag bytes (ERangeError when negative).
void WriteDataColumnRowFlags(std::int32_t RowCount, TStream& Stream);

} // namespace pellion
