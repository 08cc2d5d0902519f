#pragma once
// Grid export: a matrix of doubles kept column by column, with optional column headers, written
// as delimited text, as an old binary worksheet (.xls) or as an .xlsx workbook that may then be
// opened in the user's spreadsheet program. NaN marks an empty cell. Every file is saved
// through CreateDataFile's safe save, so a failed export leaves the previous file as it was.
// Thread-safe: the writers share nothing but the open-document hook, which is guarded.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

enum class TExportDataFormat : std::int32_t {
    edfASCII = 0,
    edfExcelV4Format = 1,
    edfSaveUsingExcel = 2,
    edfOpenInExcel = 3,
    edfSorvexFormat = 4,
};

struct TExportOptions {
    TExportDataFormat Format = TExportDataFormat::edfASCII;
    std::string Delimiter = "\t";
    bool InclHeaders = true;
    std::int32_t DecimalPlaces = 2;
};

enum class TExportColType : std::int32_t {
    ectTime = 0,
    ectFrequency = 1,
    ectDissipation = 2,
    ectTempTime = 3,
    ectTempValue = 4,
};

// One column of the time series grid.
struct TExportColInfo {
    TExportColType ColType = TExportColType::ectTime;
    std::int32_t Harmonic = 0;  // the overtone
    std::int32_t Xtal = 0;      // sensor index from 0
};
using TExportColInfoArray = std::vector<TExportColInfo>;

enum class TFoundFnDDataType : std::int32_t {
    ffddSweepsOnly = 0,
    ffddFnDsOnly = 1,
    ffddBothSweepsAndFnDs = 2,
};

// The header of a time series column: "Time_1 [s]", "f3_1 [Hz]", "D3_1 [ppm]", ...
std::string ExportColHeader(const TExportColInfo& ColInfo);

// Each writer answers false with the reason in ErrorStr (cleared first) and never throws.
// Rows are those of the first column; a shorter column gives empty cells below its end, and
// a missing header an empty one.

// The dispatcher of the export dialog's formats. The analysis-program format is written
// elsewhere: it answers true here without writing.
bool SaveGridData(const std::string& FileName, const TExportOptions& Options, const TDoubleMatrix& Matrix,
                  const TStringArray& Headers, std::string& ErrorStr);

// Windows-1252 lines ended by CR LF, cells joined by Options.Delimiter, numbers in fixed
// notation with the user's decimal separator.
bool SaveGridAsText(const std::string& FileName, const TExportOptions& Options, const TDoubleMatrix& Matrix,
                    const TStringArray& Headers, std::string& ErrorStr);

// The old binary worksheet: at most 65534 rows (with the header row) and 65534 columns.
bool SaveGridAsExcelV4(const TExportOptions& Options, const TDoubleMatrix& Matrix, const TStringArray& Headers,
                       std::string& ErrorStr, const std::string& FileName);

// An .xlsx workbook with one worksheet. Without LeaveOpen, an empty FileName writes nothing.
// With LeaveOpen the workbook goes to FileName, or to a new file in the temporary folder when
// FileName is empty, and is handed to the open-document hook.
bool SaveGridWithExcel(const TExportOptions& Options, const TDoubleMatrix& Matrix, const TStringArray& Headers,
                       const std::string& FileName, bool LeaveOpen, std::string& ErrorStr);

// Opens a saved document in the user's default program; raises on failure. The window layer
// installs it at start-up; without one, opening an export fails with a message.
using TOpenDocumentHook = std::function<void(const std::string& FileName)>;
// Returns the hook it replaces; an empty function removes it.
TOpenDocumentHook SetOpenDocumentHook(TOpenDocumentHook Hook);

// The kind of a file from its extension, without regard to case: ".plvd" 0, ".plx" 1,
// ".inf" 2, ".pld" 3, anything else 4.
std::int32_t GetGridFileKind(const std::string& FileName);
// A data file of the sibling edition, which this program does not open.
bool IsPellionUltraDataFile(const std::string& FileName);

} // namespace pellion
