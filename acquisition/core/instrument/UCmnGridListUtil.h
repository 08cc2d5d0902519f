#pragma once
// Instrument parameter records shown as a list in a grid, one value per row: the same
// sequence of calls, made once writing to the grid and once reading from it, lays a record out
// and reads it back, so the layout is written once. Each row carries a type code and a
// privilege mark; privileged rows are read back only when privileged values may be written.
// The grid is a small interface of text cells (five columns); the window adapts its table
// widget to it. Not thread-safe: one window's thread.

#include "instrument_link/InstrWireRecords.h"
#include "rtl/UCmnTypes.h"  // ERangeError, EConvertError, EStrToFloatError

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pellion {

// Columns of a value row: title, raw bytes in hex, the editable value, privilege mark and type
// code, hint. Row 0 is the window's header row.
constexpr std::int32_t GridListColumnCount = 5;

class IGridListCells {
public:
    virtual ~IGridListCells() = default;

    virtual std::int32_t RowCount() const = 0;
    virtual void SetRowCount(std::int32_t Value) = 0;
    // Col 0..4 (ERangeError otherwise); a row past the end reads as empty, writing there is
    // ERangeError.
    virtual std::string Cell(std::int32_t Col, std::int32_t Row) const = 0;
    virtual void SetCell(std::int32_t Col, std::int32_t Row, const std::string& Text) = 0;
};

// The cells in memory: for headless use and tests.
class TGridListRows : public IGridListCells {
public:
    explicit TGridListRows(std::int32_t RowCount = 1);

    std::int32_t RowCount() const override { return std::int32_t(FRows.size()); }
    void SetRowCount(std::int32_t Value) override;
    std::string Cell(std::int32_t Col, std::int32_t Row) const override;
    void SetCell(std::int32_t Col, std::int32_t Row, const std::string& Text) override;

private:
    std::vector<std::array<std::string, GridListColumnCount>> FRows;
};

// The bytes of a record's character array, for UpdateByteArrayAsString.
template <std::size_t N>
std::span<std::uint8_t> CharBytes(std::array<char, N>& Chars) {
    return {reinterpret_cast<std::uint8_t*>(Chars.data()), N};  // unsigned char may alias any object
}

class TGridListUtil {
public:
    explicit TGridListUtil(IGridListCells& AGrid);

    IGridListCells& Grid() const { return FGrid; }
    std::int32_t Row() const { return FRow; }
    bool PrivilegedWrite() const { return FPrivilegedWrite; }
    void SetPrivilegedWrite(bool Value) { FPrivilegedWrite = Value; }
    bool CanWritePrivilegedValues() const { return FCanWritePrivilegedValues; }
    void SetCanWritePrivilegedValues(bool Value) { FCanWritePrivilegedValues = Value; }

    void StartUpdate(bool WriteValuesToGrid);
    void SkipRows(std::int32_t Count);
    void SetWritePrivilegeAndHint(std::int32_t AnRow, const std::string& ValueType, const std::string& HintStr);
    bool GetWritePrivilege() const;

    // Each writes the current row (WriteValueToGrid) or reads it back into Value when the row
    // may be written, then moves to the next row. A text that does not parse raises
    // EConvertError, a value outside the field ERangeError; Value is then unchanged.
    void UpdateValueW(bool WriteValueToGrid, const std::string& Title, const std::string& Hint, std::uint16_t& Value);
    void UpdateValueSmallInt(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                             std::int16_t& Value);
    void UpdateValueWToDate(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                            std::uint16_t& Value);
    void UpdateValueB(bool WriteValueToGrid, const std::string& Title, const std::string& Hint, std::uint8_t& Value);
    void UpdateValueDIPSwitch(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                              std::uint16_t& Value);
    void UpdateValueCard(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                         std::uint32_t& Value);
    void UpdateValueInt(bool WriteValueToGrid, const std::string& Title, const std::string& Hint, std::int32_t& Value);
    void UpdateValueSingle(bool WriteValueToGrid, const std::string& Title, const std::string& Hint, float& Value);
    void UpdateValueIntSingle(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                              std::uint32_t& Value);
    void UpdateByteArrayAsString(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                                 std::span<std::uint8_t> Value);
    // Value holds five bytes (ERangeError otherwise): a single and the phase byte; two rows.
    void UpdateValueOCXO(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                         std::span<std::uint8_t> Value);
    void UpdateIntArray(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                        std::span<std::int32_t> Value);
    void UpdateSingleArray(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                           std::span<float> Value);
    void UpdateSingleArray(bool WriteValueToGrid, const std::string& Title, const std::string& Hint,
                           std::span<std::uint32_t> Value);  // 32-bit words holding singles
    void UpdateValueChanCount(bool WriteValueToGrid, std::int32_t RecordCount,
                              std::span<TInstrumentChanCounterRec> Value);

private:
    void NextRow();
    void EnsureRow(std::int32_t AnRow);
    void WriteRow(const std::string& Title, const std::string& Hex, const std::string& Text, const std::string& Code,
                  const std::string& Hint);
    // The value text of the current row when it may be read back.
    bool ReadableText(std::string& Text) const;

    IGridListCells& FGrid;
    std::int32_t FRow = 1;
    bool FPrivilegedWrite = true;
    bool FCanWritePrivilegedValues = false;
};

} // namespace pellion
