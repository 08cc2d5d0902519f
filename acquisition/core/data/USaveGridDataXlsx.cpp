// The .xlsx workbook of the grid export, in place of driving a spreadsheet program: written by
// libxlsxwriter into the temporary file of the safe save, which the commit puts in place.

#include "acquisition/core/data/USaveGridData.h"

#include "acquisition/core/data/USaveGridDataParts.h"
#include "common/UFileStreamParser.h"
#include "platform/AnsiCodePage.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace pellion {

namespace {

constexpr std::size_t MaxRows = 1048576;
constexpr std::size_t MaxCols = 16384;

struct TWorkbookFree {
    void operator()(lxw_workbook* Workbook) const { lxw_workbook_free(Workbook); }
};
using TWorkbookPtr = std::unique_ptr<lxw_workbook, TWorkbookFree>;

void Check(lxw_error Error) {
    if (Error != LXW_NO_ERROR)
        throw Exception(std::string("Cannot write the workbook: ") + lxw_strerror(Error));
}

// The library writes text as it is given; invalid UTF-8 would make the workbook unreadable.
std::string ValidUtf8(const std::string& Text) { return Utf16ToUtf8(Utf8ToUtf16(Text)); }

// Rows go out in order, so the library keeps one row in memory at a time.
void WriteSheet(lxw_worksheet* Sheet, const TExportOptions& Options, const TDoubleMatrix& Matrix,
                const TStringArray& Headers) {
    const std::size_t cols = Matrix.size();
    const std::size_t dataRows = gridexport::RowCount(Matrix);
    const std::size_t headerRows = Options.InclHeaders && !Headers.empty() ? 1 : 0;
    if (headerRows)
        for (std::size_t c = 0; c < cols; ++c)
            Check(worksheet_write_string(Sheet, 0, lxw_col_t(c), ValidUtf8(gridexport::Header(Headers, c)).c_str(),
                                         nullptr));
    for (std::size_t r = 0; r < dataRows; ++r) {
        const auto row = lxw_row_t(r + headerRows);
        for (std::size_t c = 0; c < cols; ++c) {
            const double value = gridexport::Cell(Matrix, c, r);
            if (std::isnan(value))
                continue;  // left blank
            if (std::isinf(value))
                Check(worksheet_write_string(Sheet, row, lxw_col_t(c), gridexport::InfinityText(value), nullptr));
            else
                Check(worksheet_write_number(Sheet, row, lxw_col_t(c), value, nullptr));
        }
    }
}

// The library keeps the rows in a temporary file and does not check its writes: a full
// temporary folder would give a cut-off sheet in a workbook reported as saved.
void CheckRowStore(lxw_worksheet* Sheet) {
    FILE* rows = Sheet->optimize_tmpfile;
    if (!rows || std::fflush(rows) != 0 || std::ferror(rows))
        throw Exception("Cannot write the workbook: the temporary folder is full or cannot be written");
}

// Writes the workbook to TargetName through the safe save; returns the name it now has.
std::string WriteWorkbook(const std::string& TargetName, const TExportOptions& Options, const TDoubleMatrix& Matrix,
                          const TStringArray& Headers) {
    auto file = CreateDataFile(TargetName);
    // The library opens the file by name: the temporary file that the commit renames.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    TWorkbookPtr workbook(workbook_new_opt(file->FileName().c_str(), &options));
    if (!workbook)
        throw Exception("Cannot create the workbook \"" + TargetName + "\"");
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
    if (!sheet)
        throw Exception("Cannot create the worksheet of \"" + TargetName + "\"");
    WriteSheet(sheet, Options, Matrix, Headers);
    CheckRowStore(sheet);
    Check(workbook_close(workbook.release()));  // frees it, also on failure
    file->Commit();
    return file->TargetName();
}

// A new, empty file of its own in the temporary folder, removed again unless kept.
class TTempWorkbookName {
public:
    TTempWorkbookName() {
        std::string pattern = (std::filesystem::temp_directory_path() / "PellionExport-XXXXXX.xlsx").string();
        const int fd = ::mkstemps(pattern.data(), 5);
        if (fd < 0)
            throw Exception("Cannot create a temporary file for the export: " + std::string(std::strerror(errno)));
        ::close(fd);
        FName = pattern;
    }
    ~TTempWorkbookName() {
        if (!FKeep)
            ::unlink(FName.c_str());
    }
    TTempWorkbookName(const TTempWorkbookName&) = delete;
    TTempWorkbookName& operator=(const TTempWorkbookName&) = delete;

    const std::string& Name() const { return FName; }
    void Keep() { FKeep = true; }

private:
    std::string FName;
    bool FKeep = false;
};

} // namespace

bool SaveGridWithExcel(const TExportOptions& Options, const TDoubleMatrix& Matrix, const TStringArray& Headers,
                       const std::string& FileName, bool LeaveOpen, std::string& ErrorStr) {
    return gridexport::Guarded(ErrorStr, [&] {
        const std::size_t rows = gridexport::RowCount(Matrix) + (Options.InclHeaders && !Headers.empty() ? 1 : 0);
        if (rows > MaxRows)
            gridexport::RaiseTooLarge(MaxRows, " rows.");
        if (Matrix.size() > MaxCols)
            gridexport::RaiseTooLarge(MaxCols, " columns");
        if (!LeaveOpen) {
            if (!FileName.empty())  // without a name there is nothing to save to
                WriteWorkbook(FileName, Options, Matrix, Headers);
            return;
        }
        if (!FileName.empty()) {
            gridexport::OpenDocument(WriteWorkbook(FileName, Options, Matrix, Headers));
            return;
        }
        TTempWorkbookName temp;
        const std::string saved = WriteWorkbook(temp.Name(), Options, Matrix, Headers);
        temp.Keep();  // the spreadsheet program may still read it after the hook returns
        gridexport::OpenDocument(saved);
    });
}

} // namespace pellion
