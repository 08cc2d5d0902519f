// The old binary worksheet of the grid export: little-endian records of a type, a data length
// and the data, written field by field.

#include "acquisition/core/data/USaveGridData.h"

#include "acquisition/core/data/USaveGridDataParts.h"
#include "common/UFileStreamParser.h"
#include "platform/AnsiCodePage.h"

#include <cmath>

namespace pellion {

namespace {

// The limit applies to rows including the header row, and to columns. Both fit the 16-bit row and
// column fields of each cell record.
constexpr std::size_t MaxRowsAndCols = 65534;
// This is the most a label's single length byte can count.
constexpr std::size_t MaxLabelLength = 255;
// The labels' single-byte code page, Windows-1252, named in the file so that a reader decodes
// the non-ASCII characters of a header without being told.
constexpr std::uint16_t LabelCodePage = 1252;

constexpr std::uint16_t recBeginOfFile = 0x0809;
constexpr std::uint16_t recCodePage = 0x0042;
constexpr std::uint16_t recDimensions = 0x0200;
constexpr std::uint16_t recLabel = 0x0004;
constexpr std::uint16_t recNumber = 0x0003;
constexpr std::uint16_t recEndOfFile = 0x000A;

// Length is the byte count of the data after these two 16-bit fields.
void WriteRecordHeader(std::uint16_t Type, std::uint16_t Length, TStream& Stream) {
    WriteInt16(Type, Stream);
    WriteInt16(Length, Stream);
}

// Each cell record's data starts with these 7 bytes: row, column and three zero attribute bytes.
void WriteCellPlace(std::uint16_t Row, std::uint16_t Col, TStream& Stream) {
    WriteInt16(Row, Stream);
    WriteInt16(Col, Stream);
    for (int i = 0; i < 3; ++i)  // cell attributes
        WriteByte(0, Stream);
}

// Text is converted to the single-byte code page and cut to what its length byte can say.
void WriteLabel(std::uint16_t Row, std::uint16_t Col, const std::string& Text, TStream& Stream) {
    std::string ansi = Utf8ToAnsi(Text);
    if (ansi.size() > MaxLabelLength)
        ansi.resize(MaxLabelLength);
    // The data length is 7 bytes of cell place plus 1 length byte plus the text; for example,
    // "Time_1 [s]" gives 8 + 10 = 18.
    WriteRecordHeader(recLabel, std::uint16_t(8 + ansi.size()), Stream);
    WriteCellPlace(Row, Col, Stream);
    WriteByte(std::uint8_t(ansi.size()), Stream);
    Stream.WriteBuffer(ansi.data(), std::int64_t(ansi.size()));
}

void WriteNumber(std::uint16_t Row, std::uint16_t Col, double Value, TStream& Stream) {
    // The data length is 7 bytes of cell place plus the 8-byte double.
    WriteRecordHeader(recNumber, 15, Stream);
    WriteCellPlace(Row, Col, Stream);
    WriteDouble(Value, Stream);
}

} // namespace

bool SaveGridAsExcelV4(const TExportOptions& Options, const TDoubleMatrix& Matrix, const TStringArray& Headers,
                       std::string& ErrorStr, const std::string& FileName) {
    return gridexport::Guarded(ErrorStr, [&] {
        const std::size_t cols = Matrix.size();
        const std::size_t dataRows = gridexport::RowCount(Matrix);
        const std::size_t headerRows = Options.InclHeaders ? 1 : 0;
        const std::size_t rows = dataRows + headerRows;
        // Checked before the file is created, so a refused grid writes nothing. For example, 65534
        // data rows plus a header row make 65535, which is refused.
        if (rows > MaxRowsAndCols)
            gridexport::RaiseTooLarge(MaxRowsAndCols, " rows.");
        if (cols > MaxRowsAndCols)
            gridexport::RaiseTooLarge(MaxRowsAndCols, " columns");

        auto file = CreateDataFile(FileName);
        TStream& out = *file;
        // The data is four 16-bit fields, hence length 8.
        WriteRecordHeader(recBeginOfFile, 8, out);
        for (std::uint16_t field : {0, 0x0010, 0, 0})
            WriteInt16(field, out);
        WriteRecordHeader(recCodePage, 2, out);
        WriteInt16(LabelCodePage, out);
        WriteRecordHeader(recDimensions, 10, out);
        // Five 16-bit fields make length 10; rows and cols fit because both were checked against
        // the limit above.
        for (std::uint16_t field : {std::size_t(0), rows, std::size_t(0), cols, std::size_t(0)})
            WriteInt16(field, out);
        if (Options.InclHeaders)
            for (std::size_t c = 0; c < cols; ++c)
                WriteLabel(0, std::uint16_t(c), gridexport::Header(Headers, c), out);
        for (std::size_t r = 0; r < dataRows; ++r) {
            // With headers, data row 0 lands on worksheet row 1.
            const auto row = std::uint16_t(r + headerRows);
            for (std::size_t c = 0; c < cols; ++c) {
                const double value = gridexport::Cell(Matrix, c, r);
                // A NaN cell becomes an empty label and an infinite one the INF text label. Only
                // finite values become number records.
                if (std::isnan(value))
                    WriteLabel(row, std::uint16_t(c), std::string(), out);
                else if (std::isinf(value))
                    WriteLabel(row, std::uint16_t(c), gridexport::InfinityText(value), out);
                else
                    WriteNumber(row, std::uint16_t(c), value, out);
            }
        }
        // The end record carries no data, and Commit comes only after it, so an error raised
        // earlier never commits a partial file.
        WriteRecordHeader(recEndOfFile, 0, out);
        file->Commit();
    });
}

} // namespace pellion
