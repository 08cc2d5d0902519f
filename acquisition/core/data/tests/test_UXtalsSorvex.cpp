/*
 * Checks that saving sweeps to a Sorvex file writes each swept resonance as a frequency and
 * amplitude column pair in flat sensor and overtone order, then row and file flags, then a notes
 * block with a summary line per included resonance. It also checks that nothing is written when no
 * resonance has sweep points, and that a save failing part-way leaves the earlier file unchanged.
 * A fixture helper builds one container with two sweeps of different lengths plus fitted,
 * quick-searched and excluded cases. The tests read the file back block by block with the shared
 * column reader helpers.
 */
#include "acquisition/core/data/UResonancesXtals.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UNotes.h"
#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "acquisition/core/data/tests/DataColumnReader.h"
#include "acquisition/core/data/tests/FileSizeLimit.h"
#include "common/UFileStreamParser.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Gives a resonance Points sweep points spaced 25 apart from Start, with amplitudes rising by
// 0.001 from 0.5; for example Points 3 and Start 100 give frequencies 100, 125, 150 and amplitudes
// 0.5, 0.501, 0.502.
void GiveSweep(TResonance& Res, std::int32_t Points, double Start) {
    TDoubleArray freqs, amps;
    for (std::int32_t k = 0; k < Points; ++k) {
        freqs.push_back(Start + 25.0 * k);
        amps.push_back(0.5 + 0.001 * k);
    }
    Res.SetSweepResult(freqs, amps);
}

class XtalsSorvexTest : public AcqDataCntnrTest {
protected:
    // Four sensors; sweeps on sensor 0 overtone 1 (Rows points) and sensor 3 overtone 3
    // (fewer), so that the table takes the longest and the flat order.
    std::unique_ptr<TAcqDataContainerKt> SweptKt(std::int32_t Rows) {
        auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        IncludeAll(kt->Xtals(), 2);
        GiveSweep(kt->Xtals().Items(0).Resonances().Items(0), Rows, 4.94e6);
        GiveSweep(kt->Xtals().Items(3).Resonances().Items(1), Rows / 2, 14.84e6);
        // These fitted values make the last summary line "4\t3\t14851235\t2.3\t3.5": the frequency
        // rounded to a whole number, D shown in units of 1E-6 with one decimal, and the amplitude
        // 7.0 divided by the gain 2.0.
        TResonance& found = kt->Xtals().Items(3).Resonances().Items(1);
        found.SetFitParamsOK(true);
        found.SetFittedFreq(14851234.56);
        found.SetFittedD(2.34e-6);
        found.SetFittedAmp(7.0);
        found.SetTotalSignalGain(2.0);
        // Searched but not fitted, so its summary line reads "Not found"; resonances never
        // searched read "Not searched".
        kt->Xtals().Items(1).Resonances().Items(0).SetQuickSearched(true);
        kt->Xtals().Items(2).SetInclude(false);  // its resonances stay out of the summary
        return kt;
    }
};

} // namespace

TEST_F(XtalsSorvexTest, SweepFileHoldsTheSweptResonancesInFlatOrderWithRowFlagsAndSummary) {
    auto kt = SweptKt(400);
    const std::string name = FFake.FHome.Path("sweeps.sxd");
    kt->SaveSweepsToSorvexFile(name);

    auto in = OpenHeaderedFile(name, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
    EXPECT_EQ(ReadBlockHeader(60, 2, *in), 2);
    EXPECT_EQ(ReadBlockHeader(50, 1, *in), 1);
    // Four columns, and the row count follows the longest sweep (400) rather than the shorter one
    // (200).
    EXPECT_EQ(ReadInt32(*in), 4);
    EXPECT_EQ(ReadInt32(*in), 400);

    struct Expected { const char* name; std::int32_t xtal; std::size_t values; };
    std::int32_t previousIndex = 0;
    for (const Expected& e : {Expected{"Freq (S1R1)", 0, 400}, Expected{"Amp (S1R1)", 0, 400},
                              Expected{"Freq (S4R3)", 3, 200}, Expected{"Amp (S4R3)", 3, 200}}) {
        SCOPED_TRACE(e.name);
        const TReadColumn column = ReadColumn(*in);
        EXPECT_EQ(column.Properties.Name, e.name);
        EXPECT_EQ(column.Properties.Xtal, e.xtal);
        EXPECT_EQ(column.Values.size(), e.values);
        // The first column's index is only recorded, and each later column must follow it with the
        // next index.
        if (previousIndex != 0) {
            EXPECT_EQ(column.Properties.ID.Index, previousIndex + 1);
        }
        previousIndex = column.Properties.ID.Index;
    }

    ExpectRowAndFileFlags(*in, 400, 7);

    // The notes block starts with a zero, then holds the header line and one line per resonance of
    // the included sensors; sensor 3 has no lines.
    EXPECT_EQ(ReadBlockHeader(bidNotes, 4, *in), 4);
    EXPECT_EQ(ReadInt32(*in), 0);
    TStringArray lines;
    ReadStrings(lines, *in);
    EXPECT_EQ(lines, (TStringArray{"Sensor\tRes\tF [Hz]\tD [1E-6]\tAmp (a.u.)", "1\t1\tNot searched",
                                   "1\t3\tNot searched", "2\t1\tNot found", "2\t3\tNot searched",
                                   "4\t1\tNot searched", "4\t3\t14851235\t2.3\t3.5"}));
    // Nothing may follow the summary.
    EXPECT_EQ(in->BytesLeft(), 0);
}

TEST_F(XtalsSorvexTest, NothingIsWrittenWithoutASweep) {
    auto kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    IncludeAll(kt->Xtals(), 2);
    // A sweep with no points counts as no sweep, so no file is created.
    kt->Xtals().Items(0).Resonances().Items(0).SetSweepResult({}, {});  // a sweep without points
    const std::string name = FFake.FHome.Path("sweeps.sxd");
    kt->SaveSweepsToSorvexFile(name);
    EXPECT_FALSE(std::filesystem::exists(name));

    // An existing file is left untouched when there is nothing to save.
    std::ofstream(name, std::ios::binary) << "earlier sweeps";
    kt->SaveSweepsToSorvexFile(name);
    EXPECT_EQ(FileContent(name), "earlier sweeps");
}

// The disk takes no more than 64 KiB: the save fails after the head and some columns.
TEST_F(XtalsSorvexTest, AFailedSaveLeavesTheOldFileByteIdentical) {
    // 20000 rows make the file far larger than the 64 KiB limit, so the write has to fail.
    auto kt = SweptKt(20000);
    TTempFolder folder;
    const std::string name = folder.Path("sweeps.sxd");
    const std::string old = "the previous sweeps" + std::string(100000, 's');
    std::ofstream(name, std::ios::binary) << old;
    {
        // The limit is lifted when the block ends, before the old file is read back.
        TScopedFileSizeLimit limit(64 * 1024);
        EXPECT_THROW(kt->Xtals().SaveSweepsToSorvexFile(name), Exception);
    }
    EXPECT_TRUE(FileContent(name) == old);
    // No temporary or partial file may remain beside the old one.
    EXPECT_EQ(FolderEntries(folder.Root()), std::vector<std::string>{"sweeps.sxd"});
}
