/*
 * Exports the container's measured data as grid files. ExportToFile writes all FnD data, with
 * column headers if Options asks for them. ExportFoundFnDsToFile writes the sweeps, the found F
 * and D values, or both into two suffixed files; the Sorvex format instead goes straight to its
 * own writer. Each matrix is built inside gridexport::Guarded, which takes ErrorStr, and a false
 * result from it stops the export before SaveGridData runs.
 */
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/USaveGridData.h"
#include "acquisition/core/data/USaveGridDataParts.h"
#include "common/UCmnFileUtils.h"

namespace pellion {

namespace {

// "run.txt" with " (Sweep)" is "run (Sweep).txt"; no name stays no name, so that the
// spreadsheet formats still pick their own.
std::string NameWithSuffix(const std::string& FileName, const std::string& Suffix) {
    if (FileName.empty())
        return FileName;
    const std::string stem = RemoveFileExt(FileName);
    return stem + Suffix + FileName.substr(stem.size());
}

} // namespace

bool TAcqDataContainer::ExportToFile(const std::string& AFileName, const TExportOptions& Options,
                                     std::string& ErrorStr) {
    TDoubleMatrix matrix;
    TStringArray headers;
    const bool built = gridexport::Guarded(ErrorStr, [&] {
        TExportColInfoArray colInfos;
        FXtals->WriteFnDDataToMatrix(matrix, colInfos);
        if (Options.InclHeaders)
            for (const TExportColInfo& info : colInfos)
                headers.push_back(ExportColHeader(info));
    });
    // The && means no file is written when building the matrix failed, and ErrorStr then keeps the
    // builder's message.
    return built && SaveGridData(AFileName, Options, matrix, headers, ErrorStr);
}

bool TAcqDataContainer::ExportFoundFnDsToFile(const std::string& AFileName, const TExportOptions& Options,
                                              TFoundFnDDataType WhatToExport, std::string& ErrorStr) {
    // The Sorvex path ignores WhatToExport and writes the sweeps only, through its own writer.
    if (Options.Format == TExportDataFormat::edfSorvexFormat)
        return gridexport::Guarded(ErrorStr, [&] { SaveSweepsToSorvexFile(AFileName); });

    TDoubleMatrix sweeps, fnds;
    TStringArray sweepHeaders, fndHeaders;
    if (!gridexport::Guarded(ErrorStr, [&] { FXtals->WriteFoundFnDDataToMatrix(sweeps, fnds, sweepHeaders, fndHeaders); }))
        return false;
    switch (WhatToExport) {
    case TFoundFnDDataType::ffddSweepsOnly:
        return SaveGridData(AFileName, Options, sweeps, sweepHeaders, ErrorStr);
    case TFoundFnDDataType::ffddFnDsOnly:
        return SaveGridData(AFileName, Options, fnds, fndHeaders, ErrorStr);
    case TFoundFnDDataType::ffddBothSweepsAndFnDs:
        // The sweep file is written first, and && skips the F and D file if it fails. For example,
        // "data.csv" gives "data (Sweep).csv" and "data (F and D).csv".
        return SaveGridData(NameWithSuffix(AFileName, " (Sweep)"), Options, sweeps, sweepHeaders, ErrorStr) &&
               SaveGridData(NameWithSuffix(AFileName, " (F and D)"), Options, fnds, fndHeaders, ErrorStr);
    }
    // Reached only for a WhatToExport value outside the three listed cases.
    ErrorStr = "Unknown choice of what to export";
    return false;
}

bool TAcqDataContainer::HasSweepsToSave() const {
    std::int32_t colCount = 0, rowCount = 0;
    // Only the returned flag is used; the counts are filled in and then dropped.
    return FXtals->GetSweepColAndRowCount(colCount, rowCount);
}

bool TAcqDataContainer::HasFoundResonance() const { return FXtals->AtLeastOneResFound(); }

} // namespace pellion
