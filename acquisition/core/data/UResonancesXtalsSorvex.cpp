/*
 * Writes the sweeps of all resonances into one analysis-program file. It writes the table head
 * sized by GetSweepColAndRowCount, then each resonance's sweep, the row flags, the file flags and
 * a notes block summarising the sweeps, and commits.
 */
#include "acquisition/core/data/UResonancesXtals.h"

#include "acquisition/core/data/UDataColumnStreamCommon.h"
#include "acquisition/core/data/UNotes.h"
#include "acquisition/core/data/UResonancesSorvex.h"
#include "acquisition/core/UVtTypes.h"

namespace pellion {

void TXtals::SaveSweepsToSorvexFile(const std::string& FileName) {
    std::int32_t colCount = 0, rowCount = 0;
    // With no resonance holding a sweep, no file is created at all.
    if (!GetSweepColAndRowCount(colCount, rowCount))
        return;
    auto stream = CreateSorvexFile(FileName);
    WriteDataColumnTableHead(colCount, rowCount, *stream);
    for (const auto& res : FResonances)
        res->WriteResSweepToSorvexStream(*stream);
    WriteDataColumnRowFlags(rowCount, *stream);
    WriteSorvexFileFlags(SorvexFileFlagsAll, *stream);
    WriteNotesBlock(SorvexSweepSummaryLines(FResonances), *stream, 0);
    stream->Commit();
}

} // namespace pellion
