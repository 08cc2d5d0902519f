/*
 * Dispatches a grid of doubles, kept column by column, to the text, old binary worksheet or .xlsx
 * writer chosen by the export format. It also holds what those writers share: the guard that turns
 * any raised error into a false result with a message, and the too-large error. The open-document
 * hook lives in one process-wide slot behind a mutex. SetOpenDocumentHook swaps it, while
 * OpenDocument copies it under the lock and calls the copy. The file also builds the time-series
 * column headers and sorts file names by extension.
 */
#include "acquisition/core/data/USaveGridData.h"

#include "acquisition/core/data/USaveGridDataParts.h"
#include "rtl/DelphiRtl.h"

#include <mutex>
#include <new>
#include <utility>

namespace pellion {

namespace gridexport {

void RaiseTooLarge(std::size_t Limit, const char* What) {
    throw Exception("Excel cannot handle more than " + std::to_string(Limit) + What);
}

// The handlers are tried in order: the program's own Exception first, then bad_alloc ahead of the
// std::exception it derives from, so it gets its own message.
bool Guarded(std::string& ErrorStr, const std::function<void()>& Body) noexcept {
    ErrorStr.clear();
    try {
        Body();
        return true;
    } catch (const Exception& e) {
        ErrorStr = e.Message();
    } catch (const std::bad_alloc&) {
        ErrorStr = "Out of memory";
    } catch (const std::exception& e) {
        ErrorStr = e.what();
    } catch (...) {
        ErrorStr = "Unknown error";
    }
    return false;
}

} // namespace gridexport

namespace {

struct THookSlot {
    std::mutex Lock;
    TOpenDocumentHook Hook;
};

// A function-local static is built on first use, and C++ makes that first construction happen once
// even across threads.
THookSlot& HookSlot() {
    static THookSlot slot;
    return slot;
}

} // namespace

std::string ExportColHeader(const TExportColInfo& ColInfo) {
    // The index is widened before adding one, so even the largest int32 index prints without
    // overflow.
    const std::string x = std::to_string(ColInfo.Xtal + std::int64_t(1));
    const std::string n = std::to_string(ColInfo.Harmonic);
    switch (ColInfo.ColType) {
    case TExportColType::ectTime:
        return "Time_" + x + " [s]";
    case TExportColType::ectFrequency:
        return "f" + n + "_" + x + " [Hz]";
    case TExportColType::ectDissipation:
        return "D" + n + "_" + x + " [ppm]";
    case TExportColType::ectTempTime:
        return "Temp time [s]";
    case TExportColType::ectTempValue:
        return "Temperature [C]";
    }
    // A value outside the enum falls through the switch and gets an empty header.
    return std::string();
}

bool SaveGridData(const std::string& FileName, const TExportOptions& Options, const TDoubleMatrix& Matrix,
                  const TStringArray& Headers, std::string& ErrorStr) {
    ErrorStr.clear();
    // This is checked before dispatch, so no writer is started when headers are promised but
    // absent.
    if (Options.InclHeaders && Headers.empty()) {
        ErrorStr = "Column headers must be defined if included in save options.";
        return false;
    }
    switch (Options.Format) {
    case TExportDataFormat::edfASCII:
        return SaveGridAsText(FileName, Options, Matrix, Headers, ErrorStr);
    case TExportDataFormat::edfExcelV4Format:
        return SaveGridAsExcelV4(Options, Matrix, Headers, ErrorStr, FileName);
    case TExportDataFormat::edfSaveUsingExcel:
        return SaveGridWithExcel(Options, Matrix, Headers, FileName, false, ErrorStr);
    case TExportDataFormat::edfOpenInExcel:
        return SaveGridWithExcel(Options, Matrix, Headers, FileName, true, ErrorStr);
    default:
        return true;  // the analysis-program format has a writer of its own
    }
}

TOpenDocumentHook SetOpenDocumentHook(TOpenDocumentHook Hook) {
    THookSlot& slot = HookSlot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    // Swaps under the lock, so the caller gets back exactly the hook that was in place.
    return std::exchange(slot.Hook, std::move(Hook));
}

namespace gridexport {

void OpenDocument(const std::string& FileName) {
    TOpenDocumentHook hook;
    {
        THookSlot& slot = HookSlot();
        std::lock_guard<std::mutex> guard(slot.Lock);
        // A copy is taken so that a hook replaced while this one runs does not change the call in
        // progress.
        hook = slot.Hook;
    }
    // Called outside the lock: the program it starts may take its time.
    if (!hook)
        throw Exception("No program is set up to open \"" + FileName + "\"");
    hook(FileName);
}

} // namespace gridexport

std::int32_t GetGridFileKind(const std::string& FileName) {
    // The extension as Delphi's ExtractFileExt finds it: from the last "." after the last folder.
    const std::size_t dot = FileName.find_last_of("./\\:");
    // For "C:\\x.d\\run" the last match is the backslash, so the extension is empty; "run.PLVD"
    // gives ".PLVD", kind 0.
    const std::string ext = dot != std::string::npos && FileName[dot] == '.' ? FileName.substr(dot) : std::string();
    if (SameText(ext, ".plvd"))
        return 0;
    if (SameText(ext, ".plx"))
        return 1;
    if (SameText(ext, ".inf"))
        return 2;
    if (SameText(ext, ".pld"))
        return 3;
    return 4;
}

// This is only true for extension kind 0.
bool IsPellionUltraDataFile(const std::string& FileName) { return GetGridFileKind(FileName) == 0; }

} // namespace pellion
