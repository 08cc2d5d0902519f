/*
 * Tests how a resonance's frequency sweep and its fit summary are written into a Sorvex
 * data-column file. GiveSweep and MakeFound put a resonance into a swept or a fitted state.
 * WriteResSweepToSorvexStream then emits a frequency column and an amplitude column, and
 * SorvexSweepSummaryLine(s) build the tab-separated notes text. WriteSweepFile assembles a whole
 * file in a fixed order: table head, columns, row flags, file flags, notes, Commit. The tests read
 * each piece back with the column reader, and they check that a write failing before Commit leaves
 * the earlier file on disk unchanged.
 */
#include "acquisition/core/data/UResonancesSorvex.h"

#include "acquisition/core/data/UDataColumnStreamCommon.h"
#include "acquisition/core/data/UNotes.h"
#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/tests/DataColumnReader.h"
#include "acquisition/core/data/tests/FakeResonanceXtal.h"
#include "common/UFileStreamParser.h"
#include "rtl/DelphiRtl.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

using Sensor = pellion::testing::TFakeSensor<2>;

// Fills a resonance with a sweep of Points points. Frequencies step by 12.5 Hz from 14.85 MHz and
// amplitudes rise quadratically from 0.25, so every value differs and exact comparisons catch a
// reordered or cut column.
void GiveSweep(TResonance& Res, std::int32_t Points) {
    TDoubleArray freqs, amps;
    for (std::int32_t k = 0; k < Points; ++k) {
        freqs.push_back(14.85e6 + 12.5 * k);
        amps.push_back(0.001 * k * k + 0.25);
    }
    Res.SetSweepResult(freqs, amps);
}

// Puts a resonance into the fitted state the summary line reads. The gain matters because the
// amplitude column is Amp divided by it: 3.0 / 2.0 prints as 1.5, 1.0 / 4.0 prints as 0.3, and a
// gain of 0 raises EZeroDivide.
void MakeFound(TResonance& Res, double Freq, double D, double Amp, double Gain) {
    Res.SetFitParamsOK(true);
    Res.SetFittedFreq(Freq);
    Res.SetFittedD(D);
    Res.SetFittedAmp(Amp);
    Res.SetTotalSignalGain(Gain);
}

// What the sensor collection writes for its resonances with a sweep.
void WriteSweepFile(const std::string& Name, const std::vector<TResonance*>& Swept, std::int32_t Rows,
                    const TResonances& FlatList) {
    // The head declares two columns per swept resonance, each with Rows values; the callers pass
    // Rows equal to the sweep length.
    auto stream = CreateSorvexFile(Name);
    WriteDataColumnTableHead(std::int32_t(2 * Swept.size()), Rows, *stream);
    for (TResonance* res : Swept)
        res->WriteResSweepToSorvexStream(*stream);
    WriteDataColumnRowFlags(Rows, *stream);
    WriteSorvexFileFlags(SorvexFileFlagsAll, *stream);
    WriteNotesBlock(SorvexSweepSummaryLines(FlatList), *stream, 0);
    // Nothing replaces the named file until Commit; the failed-write test depends on this.
    stream->Commit();
}

} // namespace

TEST(ResonanceSorvex, TheSweepBecomesAFrequencyAndAnAmplitudeColumn) {
    Sensor s;
    // Column names count sensors from 1, so TFakeSensor<2> shows as S3, and index 1 gives overtone
    // 2 x 1 + 1 = 3.
    TResonance res(&s.xtal, 1);  // overtone 3 on the third sensor
    GiveSweep(res, 400);
    TMemoryStream stream;
    res.WriteResSweepToSorvexStream(stream);
    // The stream is rewound before reading. Both columns must use up the stream exactly, so
    // BytesLeft of 0 proves nothing trails them.
    stream.SetPosition(0);
    const TReadColumn f = ReadColumn(stream);
    const TReadColumn a = ReadColumn(stream);
    EXPECT_EQ(stream.BytesLeft(), 0);

    EXPECT_EQ(f.Properties.Name, "Freq (S3R3)");
    EXPECT_EQ(f.Properties.Units, "Hz");
    EXPECT_EQ(f.Properties.ModelingID, "miSweepF");
    // Format codes and digits are compared as plain numbers: the frequency column keeps 0 digits
    // and the amplitude column 5.
    EXPECT_EQ(f.FormatCode, 11);
    EXPECT_EQ(f.Properties.Digits, 0);
    EXPECT_EQ(f.Values, res.SweepFreqs());

    EXPECT_EQ(a.Properties.Name, "Amp (S3R3)");
    EXPECT_EQ(a.Properties.Units, "a.u.");
    EXPECT_EQ(a.Properties.ModelingID, "miSweepAmp");
    EXPECT_EQ(a.FormatCode, 13);
    EXPECT_EQ(a.Properties.Digits, 5);
    EXPECT_EQ(a.Values, res.SweepAmps());

    // The two columns get consecutive ID indices, frequency first.
    EXPECT_EQ(a.Properties.ID.Index, f.Properties.ID.Index + 1);
    for (const TReadColumn* c : {&f, &a}) {
        SCOPED_TRACE(c->Properties.Name);
        EXPECT_EQ(c->Properties.Xtal, 2);  // the sensor counted from 0, unlike the name
        EXPECT_EQ(c->Properties.ModelType, 1);
        EXPECT_EQ(c->Properties.Width, 100);
        EXPECT_EQ(c->Properties.Scale, 1.0);
        EXPECT_EQ(c->Properties.Offset, 0.0);
        EXPECT_EQ(c->Properties.StdDev, -1.0);
        EXPECT_EQ(c->Properties.CreationID.Time, 0.0);
        EXPECT_EQ(c->Properties.CreationID.Index, 0);
        // Only the ID carries a time; the creation ID stays at zero for both columns.
        EXPECT_GT(c->Properties.ID.Time, 0.0);
    }
}

TEST(ResonanceSorvex, NothingIsWrittenWithoutASweep) {
    Sensor s;
    TResonance res(&s.xtal, 0);
    TMemoryStream stream;
    res.WriteResSweepToSorvexStream(stream);
    // Neither a missing sweep nor an empty one writes anything, not even a column head.
    EXPECT_EQ(stream.Size(), 0);
    res.SetSweepResult({}, {});  // a sweep that found no points
    res.WriteResSweepToSorvexStream(stream);
    EXPECT_EQ(stream.Size(), 0);
}

TEST(ResonanceSorvex, SummaryLinesTellTheFitOrWhyThereIsNone) {
    // The user format settings are global, so they are saved here and restored at the end. EXPECT
    // failures don't throw, so the restore still runs.
    const TFormatSettings saved = UserFormatSettings();
    TFormatSettings comma = saved;
    comma.DecimalSeparator = ',';
    SetUserFormatSettings(comma);  // the lines keep "." whatever the user's locale

    enum Kind { found, quick, full, never };
    struct Case { Kind kind; double freq; const char* line; };
    // The frequency keeps eight significant digits: 4951234.56 becomes 4951234.6 and 9999999.94
    // becomes 9999999.9, while 24756789.46 already has eight integer digits and prints as 24756789
    // with no decimal point. D is printed in units of 1e-6 with one decimal, so 1.2345e-6 prints
    // as 1.2.
    for (const Case& c : {Case{found, 4951234.56, "3\t3\t4951234.6\t1.2\t1.5"},
                          Case{found, 9999999.94, "3\t3\t9999999.9\t1.2\t1.5"},
                          Case{found, 24756789.46, "3\t3\t24756789\t1.2\t1.5"},
                          Case{quick, 0, "3\t3\tNot found"}, Case{full, 0, "3\t3\tNot found"},
                          Case{never, 0, "3\t3\tNot searched"}}) {
        SCOPED_TRACE(c.line);
        Sensor s;
        TResonance res(&s.xtal, 1);
        if (c.kind == found)
            MakeFound(res, c.freq, 1.2345e-6, 3.0, 2.0);
        // A quick or a full search without a fit gives "Not found"; neither search gives "Not
        // searched".
        res.SetQuickSearched(c.kind == quick);
        res.SetFullSearched(c.kind == full);
        EXPECT_EQ(SorvexSweepSummaryLine(res), c.line);
    }
    SetUserFormatSettings(saved);
}

TEST(ResonanceSorvex, SummaryListsIncludedResonancesOfIncludedSensorsInOrder) {
    Sensor a, b;
    a.xtal.XtalIndex = 0;
    b.xtal.XtalIndex = 1;
    TResonances flat;
    for (Sensor* s : {&a, &b})
        for (std::int32_t r = 0; r < 3; ++r) {
            auto res = std::make_shared<TResonance>(&s->xtal, r);
            res->SetInclude(true);
            flat.Add(res);
        }
    // Items 0-2 are sensor a's overtones 1, 3 and 5, and items 3-5 are sensor b's. Excluding item
    // 1 and the whole of sensor b leaves items 0 and 2, after the header. Item 0 prints 4950000.0,
    // D 0.5 and 1.0 / 4.0 = 0.25 rounded to 0.3. Item 2 is overtone 5, full-searched, so it prints
    // "Not found".
    flat.Items(1).SetInclude(false);
    flat.Items(2).SetFullSearched(true);
    MakeFound(flat.Items(0), 4950000.0, 0.5e-6, 1.0, 4.0);
    b.xtal.Included = false;

    const TStringArray lines = SorvexSweepSummaryLines(flat);
    EXPECT_EQ(lines, (TStringArray{"Sensor\tRes\tF [Hz]\tD [1E-6]\tAmp (a.u.)", "1\t1\t4950000.0\t0.5\t0.3",
                                   "1\t5\tNot found"}));
}

TEST(ResonanceSorvex, AFoundResonanceWithoutGainIsRefused) {
    Sensor s;
    TResonance res(&s.xtal, 0);
    MakeFound(res, 4.95e6, 1e-6, 1.0, 0.0);
    // A found resonance with zero gain raises EZeroDivide instead of giving an amplitude text.
    EXPECT_THROW(SorvexSweepSummaryLine(res), EZeroDivide);
}

// The file as the sensor collection puts it together from these pieces.
TEST(ResonanceSorvex, ASweepFileOf400PointsDeclares400RowsAndFlags) {
    TTempFolder folder;
    const std::string name = folder.Path("sweeps.sxd");
    Sensor s;
    TResonances flat;
    auto res = std::make_shared<TResonance>(&s.xtal, 0);
    res->SetInclude(true);
    GiveSweep(*res, 400);
    flat.Add(res);
    WriteSweepFile(name, {res.get()}, 400, flat);

    // After the file header the reader expects two block headers. Next come the column count 2
    // (one pair) and the row count 400, then both 400-value columns, the row and file flags, and a
    // notes block whose leading int32 0 matches WriteNotesBlock's last argument.
    auto in = OpenHeaderedFile(name, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
    EXPECT_EQ(ReadBlockHeader(60, 2, *in), 2);
    EXPECT_EQ(ReadBlockHeader(50, 1, *in), 1);
    EXPECT_EQ(ReadInt32(*in), 2);
    EXPECT_EQ(ReadInt32(*in), 400);
    EXPECT_EQ(ReadColumn(*in).Values.size(), 400u);
    EXPECT_EQ(ReadColumn(*in).Values.size(), 400u);
    ExpectRowAndFileFlags(*in, 400, 7);
    EXPECT_EQ(ReadBlockHeader(bidNotes, 4, *in), 4);
    EXPECT_EQ(ReadInt32(*in), 0);
    TStringArray lines;
    ReadStrings(lines, *in);
    // The resonance is included but was never searched or fitted, so its line reads "Not
    // searched". It is sensor 3 as numbered in the names, overtone 1.
    EXPECT_EQ(lines, (TStringArray{"Sensor\tRes\tF [Hz]\tD [1E-6]\tAmp (a.u.)", "3\t1\tNot searched"}));
    EXPECT_EQ(in->BytesLeft(), 0);
}

TEST(ResonanceSorvex, AFailedWriteLeavesTheOldFileByteIdentical) {
    TTempFolder folder;
    const std::string name = folder.Path("sweeps.sxd");
    Sensor s;
    TResonances flat;
    auto res = std::make_shared<TResonance>(&s.xtal, 0);
    GiveSweep(*res, 10);
    flat.Add(res);
    WriteSweepFile(name, {res.get()}, 10, flat);
    const std::string before = FileContent(name);
    ASSERT_GT(before.size(), 100u);

    // The second save fails at its second column, after the head and the first were written.
    auto stream = CreateSorvexFile(name);
    auto broken = [&] {
        WriteDataColumnTableHead(2, 10, *stream);
        res->WriteResSweepToSorvexStream(*stream);
        TDataColumnProperties bad;
        // The cast format value 4 makes WriteDataColumn throw, so Commit is never reached.
        bad.ValueFormat = static_cast<TValueFormat>(4);
        WriteDataColumn(bad, res->SweepAmps(), *stream);
        stream->Commit();
    };
    EXPECT_THROW(broken(), Exception);
    // Releasing the uncommitted stream must drop its partial output. The content check runs only
    // after this.
    stream.reset();
    EXPECT_EQ(FileContent(name), before);
}
