/*
 * Lays instrument records out in a grid, one value per row: title, hex bytes, editable value, type
 * code with privilege mark, and hint. StartUpdate puts the cursor on row 1, and each Update call
 * writes or reads that row and then advances, growing the grid five rows at a time. Reads land on
 * the rows written only if the same call sequence runs in both directions. A row marked 'P' is
 * parsed back only when privileged values may be written; other rows always are. Parse failures
 * throw before Value is assigned.
 */
#include "acquisition/core/instrument/UCmnGridListUtil.h"

#include "acquisition/core/UInstrTypes.h"
#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <cfloat>
#include <cmath>
#include <algorithm>

namespace pellion {

namespace {

constexpr std::int32_t colTitle = 0, colHex = 1, colValue = 2, colType = 3, colHint = 4;
// Rows added each time the grid runs out.
constexpr std::int32_t growBy = 5;

const char* const DipSwitchError =
    "DIP switch string must be 8 characters long and only consist of \"0\" and \"1\"";

// Min and Max are inclusive. Callers pass the bounds of their target type, so the narrowing cast
// after the call cannot wrap.
std::int64_t ParseInteger(const std::string& Text, std::int64_t Min, std::int64_t Max) {
    std::int64_t v = 0;
    if (!TryWholeNumberStr(Text, v))
        throw EConvertError("'" + Text + "' is not a valid integer value");
    if (v < Min || v > Max)
        throw ERangeError();
    return v;
}

float ParseSingle(const std::string& Text) {
    const double v = StrToFloatAnySeparator(Text);
    // Only a finite double beyond FLT_MAX is a range error. Infinities and NaN pass through the
    // cast unchanged.
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX)
        throw ERangeError();
    return float(v);
}

std::string SingleText(float Value) { return FloatToStr(double(Value)); }

// A byte array's characters are the code points 0..255 of its bytes.
void AppendLatin1(std::string& Utf8, std::uint8_t B) {
    // For example, 0xE9 becomes the two bytes 0xC3 0xA9.
    if (B < 0x80) {
        Utf8 += char(B);
    } else {
        Utf8 += char(0xC0 | (B >> 6));
        Utf8 += char(0x80 | (B & 0x3F));
    }
}

// The code points of a UTF-8 text; a malformed sequence is a conversion error.
std::vector<std::uint32_t> CodePoints(const std::string& Utf8) {
    std::vector<std::uint32_t> result;
    std::size_t i = 0;
    while (i < Utf8.size()) {
        const auto lead = std::uint8_t(Utf8[i]);
        // The lead byte sets the number of continuation bytes: 0 for ASCII, 1, 2 or 3 for the 110,
        // 1110 and 11110 patterns, and -1 for anything else. The size test rejects a sequence cut
        // off by the end of the text.
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || Utf8.size() - i <= std::size_t(extra))
            throw EConvertError("The text is no valid UTF-8");
        // 0x3F >> extra keeps 5, 4 or 3 lead bits. For "é" (C3 A9): 0xC3 & 0x1F = 3, then (3 << 6)
        // | 0x29 = 0xE9.
        std::uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = std::uint8_t(Utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                throw EConvertError("The text is no valid UTF-8");
            cp = (cp << 6) | (next & 0x3F);
        }
        result.push_back(cp);
        i += std::size_t(extra) + 1;
    }
    return result;
}

} // namespace

// ---- TGridListRows ----

TGridListRows::TGridListRows(std::int32_t RowCount) { SetRowCount(RowCount); }

void TGridListRows::SetRowCount(std::int32_t Value) {
    if (Value < 0)
        throw ERangeError();
    // Growing keeps existing rows and adds rows of empty cells.
    FRows.resize(std::size_t(Value));
}

std::string TGridListRows::Cell(std::int32_t Col, std::int32_t Row) const {
    if (Col < 0 || Col >= GridListColumnCount || Row < 0)
        throw ERangeError();
    // A row past the end reads as empty, as the interface requires. Writing there throws instead.
    return Row < RowCount() ? FRows[std::size_t(Row)][std::size_t(Col)] : std::string();
}

void TGridListRows::SetCell(std::int32_t Col, std::int32_t Row, const std::string& Text) {
    if (Col < 0 || Col >= GridListColumnCount || Row < 0 || Row >= RowCount())
        throw ERangeError();
    FRows[std::size_t(Row)][std::size_t(Col)] = Text;
}

// ---- TGridListUtil: walking the rows ----

TGridListUtil::TGridListUtil(IGridListCells& AGrid) : FGrid(AGrid) {}

// Row 0, the header, is never touched. Writing clears the old values but keeps the row count.
// Reading keeps them, because they are the text to parse.
void TGridListUtil::StartUpdate(bool WriteValuesToGrid) {
    FRow = 1;
    if (!WriteValuesToGrid)
        return;
    for (std::int32_t r = 1; r < FGrid.RowCount(); ++r)
        for (std::int32_t c = 0; c < GridListColumnCount; ++c)
            FGrid.SetCell(c, r, std::string());
}

// Moves the cursor without growing the grid. WriteRow's EnsureRow catches up later.
void TGridListUtil::SkipRows(std::int32_t Count) { FRow += Count; }

void TGridListUtil::NextRow() {
    FRow += 1;
    // Grows only when the new cursor row does not exist yet. For example, with 6 rows and the
    // cursor going 5 to 6, 6 < 7 gives 11 rows. This happens while reading too.
    if (FGrid.RowCount() < FRow + 1)
        FGrid.SetRowCount(FGrid.RowCount() + growBy);
}

// After SkipRows the row may lie further out than one step of growth reaches.
void TGridListUtil::EnsureRow(std::int32_t AnRow) {
    if (AnRow < 0)
        throw ERangeError();
    // Grows in five-row steps, so a cursor moved far by SkipRows still gets its row.
    while (FGrid.RowCount() <= AnRow)
        FGrid.SetRowCount(FGrid.RowCount() + growBy);
}

void TGridListUtil::SetWritePrivilegeAndHint(std::int32_t AnRow, const std::string& ValueType,
                                             const std::string& HintStr) {
    EnsureRow(AnRow);
    // The mark comes from FPrivilegedWrite at the time of writing: "PWO" or " WO".
    FGrid.SetCell(colType, AnRow, (FPrivilegedWrite ? "P" : " ") + ValueType);
    FGrid.SetCell(colHint, AnRow, HintStr);
}

bool TGridListUtil::GetWritePrivilege() const {
    const std::string mark = FGrid.Cell(colType, FRow);
    // Only a leading 'P' makes the row depend on FCanWritePrivilegedValues. An empty type cell,
    // never written or past the end, counts as writable.
    return !mark.empty() && mark[0] == 'P' ? FCanWritePrivilegedValues : true;
}

void TGridListUtil::WriteRow(const std::string& Title, const std::string& Hex, const std::string& Text,
                             const std::string& Code, const std::string& Hint) {
    EnsureRow(FRow);
    FGrid.SetCell(colTitle, FRow, Title);
    FGrid.SetCell(colHex, FRow, Hex);
    FGrid.SetCell(colValue, FRow, Text);
    SetWritePrivilegeAndHint(FRow, Code, Hint);
}

bool TGridListUtil::ReadableText(std::string& Text) const {
    if (!GetWritePrivilege())
        return false;
    // Text is assigned only when allowed; otherwise it is left untouched.
    Text = FGrid.Cell(colValue, FRow);
    return true;
}

// ---- Single values ----

void TGridListUtil::UpdateValueW(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                 std::uint16_t& Value) {
    std::string text;
    if (WriteValueToGrid)
        WriteRow(Title, WordToHexStr(Value), IntToStr(Value), "WO", Hint);
    else if (ReadableText(text))
        Value = std::uint16_t(ParseInteger(text, 0, 65535));
    // Reached also when the row was not readable, so later rows stay aligned. A parse exception
    // skips it, leaving the cursor on this row.
    NextRow();
}

void TGridListUtil::UpdateValueSmallInt(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                        std::int16_t& Value) {
    std::string text;
    if (WriteValueToGrid)
        WriteRow(Title, WordToHexStr(Value), IntToStr(Value), "WO", Hint);
    else if (ReadableText(text))
        Value = std::int16_t(ParseInteger(text, -32768, 32767));
    NextRow();
}

void TGridListUtil::UpdateValueWToDate(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                       std::uint16_t& Value) {
    std::string text;
    if (WriteValueToGrid)
        WriteRow(Title, WordToHexStr(Value), ServiceDateToStr(Value), "WO", Hint);
    else if (ReadableText(text))
        Value = StrToServiceDate(text);
    NextRow();
}

void TGridListUtil::UpdateValueB(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                 std::uint8_t& Value) {
    std::string text;
    if (WriteValueToGrid)
        WriteRow(Title, ByteToHexStr(Value), IntToStr(Value), "WO", Hint);
    else if (ReadableText(text))
        Value = std::uint8_t(ParseInteger(text, 0, 255));
    NextRow();
}

// Eight characters, bit 0 first. Characters after the eighth are ignored; a text that ends
// before the eighth is a range error, met where the text ends.
void TGridListUtil::UpdateValueDIPSwitch(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                         std::uint16_t& Value) {
    std::string text;
    if (WriteValueToGrid) {
        std::string bits;
        for (int i = 0; i < 8; ++i)
            bits += (Value >> i) & 1 ? '1' : '0';
        WriteRow(Title, WordToHexStr(Value), bits, "D7", Hint);
    } else if (ReadableText(text)) {
        // Only bits 0..7 are rebuilt, so reading back clears any higher bits of Value.
        std::uint16_t result = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            // Checked per position, so an invalid character before the text's end is reported as
            // EConvertError first.
            if (i >= text.size())
                throw ERangeError();
            if (text[i] == '1')
                result = std::uint16_t(result | (1u << i));
            else if (text[i] != '0')
                throw EConvertError(DipSwitchError);
        }
        Value = result;
    }
    NextRow();
}

void TGridListUtil::UpdateValueCard(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                    std::uint32_t& Value) {
    std::string text;
    if (WriteValueToGrid)
        WriteRow(Title, LongToHexStr(Value), IntToStr(Value), "CA", Hint);
    else if (ReadableText(text))
        Value = std::uint32_t(ParseInteger(text, 0, 0xFFFFFFFF));
    NextRow();
}

void TGridListUtil::UpdateValueInt(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                   std::int32_t& Value) {
    std::string text;
    if (WriteValueToGrid)
        WriteRow(Title, LongToHexStr(std::uint32_t(Value)), IntToStr(Value), "IN", Hint);
    else if (ReadableText(text))
        Value = std::int32_t(ParseInteger(text, INT32_MIN, INT32_MAX));
    NextRow();
}

void TGridListUtil::UpdateValueSingle(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                      float& Value) {
    std::string text;
    if (WriteValueToGrid)
        WriteRow(Title, LongToHexStr(SingleToBits(Value)), SingleText(Value), "Si", Hint);
    else if (ReadableText(text))
        Value = ParseSingle(text);
    NextRow();
}

void TGridListUtil::UpdateValueIntSingle(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                         std::uint32_t& Value) {
    std::string text;
    // Value holds a single's raw bits. It is shown as a number and stored back as the bits of the
    // parsed single.
    if (WriteValueToGrid)
        WriteRow(Title, LongToHexStr(Value), SingleText(BitsToSingle(Value)), "Si", Hint);
    else if (ReadableText(text))
        Value = SingleToBits(ParseSingle(text));
    NextRow();
}

// ---- Byte arrays ----

void TGridListUtil::UpdateByteArrayAsString(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                            std::span<std::uint8_t> Value) {
    std::string text;
    if (WriteValueToGrid) {
        // Zero bytes are skipped wherever they stand, not only at the end. The type code carries
        // the array length, for example "BA16".
        for (std::uint8_t b : Value)
            if (b != 0)
                AppendLatin1(text, b);
        WriteRow(Title, std::string(), text, "BA" + IntToStr(std::int64_t(Value.size())), Hint);
    } else if (ReadableText(text)) {
        // Positions past the text's last character become 0, and characters beyond the array are
        // ignored. A code point above 255 throws before the copy, leaving Value unchanged.
        std::vector<std::uint8_t> bytes(Value.size(), 0);
        const std::vector<std::uint32_t> chars = CodePoints(text);
        for (std::size_t i = 0; i < chars.size() && i < bytes.size(); ++i) {
            if (chars[i] > 255)
                throw ERangeError();
            bytes[i] = std::uint8_t(chars[i]);
        }
        std::copy(bytes.begin(), bytes.end(), Value.begin());
    }
    NextRow();
}

// Row 1: the offset as a single in bytes 0-3; row 2: the phase byte. Both rows are read before
// anything is stored, so a bad phase leaves the offset as it was too.
void TGridListUtil::UpdateValueOCXO(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                    std::span<std::uint8_t> Value) {
    // Checked before any row is written or read, so a wrong size moves no cursor.
    if (Value.size() != 5)
        throw ERangeError();
    std::uint32_t bits = 0;
    // Bytes 0..3 are little-endian: 00 00 80 3F gives 0x3F800000, the single 1.0.
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | Value[std::size_t(i)];
    std::uint8_t phase = Value[4];
    std::string text;
    if (WriteValueToGrid) {
        std::string hex;
        for (int i = 0; i < 4; ++i)
            hex += ByteToHexStr(Value[std::size_t(i)]) + " ";
        // The offset row has a fixed title; Title is used only on the phase row.
        WriteRow("OCXO offset Hz", hex, SingleText(BitsToSingle(bits)), "Si", Hint);
        NextRow();
        WriteRow(Title + "(OCXO Phase)", ByteToHexStr(phase), IntToStr(phase), "OL", Hint);
        NextRow();
        return;
    }
    // A row that may not be read keeps the value already taken from Value.
    if (ReadableText(text))
        bits = SingleToBits(ParseSingle(text));
    NextRow();
    if (ReadableText(text))
        phase = std::uint8_t(ParseInteger(text, 0, 255));
    NextRow();
    // Stored back little-endian, the same way the bits were gathered.
    for (std::size_t i = 0; i < 4; ++i)
        Value[i] = std::uint8_t(bits >> (8 * i));
    Value[4] = phase;
}

// ---- Arrays: one row per element ----

void TGridListUtil::UpdateIntArray(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                   std::span<std::int32_t> Value) {
    // Element rows are titled Title_0, Title_1 and so on, one UpdateValueInt per element.
    for (std::size_t i = 0; i < Value.size(); ++i)
        UpdateValueInt(WriteValueToGrid, Title + "_" + IntToStr(std::int64_t(i)), Hint, Value[i]);
}

void TGridListUtil::UpdateSingleArray(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                      std::span<float> Value) {
    for (std::size_t i = 0; i < Value.size(); ++i)
        UpdateValueSingle(WriteValueToGrid, Title + "_" + IntToStr(std::int64_t(i)), Hint, Value[i]);
}

void TGridListUtil::UpdateSingleArray(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                      std::span<std::uint32_t> Value) {
    for (std::size_t i = 0; i < Value.size(); ++i)
        UpdateValueIntSingle(WriteValueToGrid, Title + "_" + IntToStr(std::int64_t(i)), Hint, Value[i]);
}

void TGridListUtil::UpdateValueChanCount(bool WriteValueToGrid, std::int32_t RecordCount,
                                         std::span<TInstrumentChanCounterRec> Value) {
    // A count larger than the span throws before any row. A count of 0 or less writes no rows.
    if (RecordCount > std::int32_t(Value.size()))
        throw ERangeError();
    for (std::int32_t i = 1; i <= RecordCount; ++i) {
        TInstrumentChanCounterRec& rec = Value[std::size_t(i - 1)];
        // Two rows per record with 1-based titles and no separator, such as Chan_1DecCount and
        // Chan_1RelCount, and no hint.
        UpdateValueCard(WriteValueToGrid, "Chan_" + IntToStr(i) + "DecCount", std::string(), rec.DecayCnt);
        UpdateValueCard(WriteValueToGrid, "Chan_" + IntToStr(i) + "RelCount", std::string(), rec.RelayCnt);
    }
}

} // namespace pellion
