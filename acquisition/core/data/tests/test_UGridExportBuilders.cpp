/*
 * Checks how an acquisition container turns its sensors' committed fits, found resonances and
 * sweeps into column grids, and how it writes them to text or analysis-program files. Each test
 * builds a container through the fixture's Make, which commits one fit per lap to chosen
 * resonances, or it marks resonances included, found or swept directly. It then compares the grid
 * from WriteFnDDataToMatrix or WriteFoundFnDDataToMatrix, or the file written by ExportToFile or
 * ExportFoundFnDsToFile, with the expected values. Files go into a temporary folder per fixture
 * and are read back split at CR LF.
 */
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/USaveGridData.h"

#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace fs = std::filesystem;

namespace {

// Start time given to every container and base of each fit time; the time column counts seconds
// from it, so a fit at ExportStart + 3/86400 exports as 3.00.
constexpr TDateTime ExportStart = 46000.0;

// Splits at CR LF without keeping the separators; text ending in CR LF gives no empty last entry,
// and a trailing piece without CR LF gets "<no CR LF>" appended so a missing line end fails any
// comparison. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < Text.size();) {
        const std::size_t end = Text.find("\r\n", from);
        if (end == std::string::npos) {
            lines.push_back(Text.substr(from) + "<no CR LF>");
            break;
        }
        lines.push_back(Text.substr(from, end - from));
        // Skips both characters of the separator.
        from = end + 2;
    }
    return lines;
}

// Tab-separated text with two decimals, which is why expected rows read like "14850000.37".
TExportOptions TextOptions(bool InclHeaders = true) {
    TExportOptions o;
    o.Format = TExportDataFormat::edfASCII;
    o.Delimiter = "\t";
    o.InclHeaders = InclHeaders;
    o.DecimalPlaces = 2;
    return o;
}

// One accepted fit per lap, as CommitAtLaps, from a capture item that measured this overtone:
// an accepted fit's settings become the resonance's, the overtone among them.
void CommitOvertoneAtLaps(TResonance& Res, const std::vector<std::int32_t>& Laps) {
    TResonanceSettings fit;
    for (std::int32_t lap : Laps) {
        // Frequency is 4.95e6 Hz times the overtone plus 0.37 Hz per lap, dissipation (1 + 0.37
        // lap) ppm; overtone 3 at lap 1 gives 14850000.37 Hz and 1.37 ppm, the second expected row
        // of the gap test.
        FillFit(fit, ExportStart + lap / 86400.0, 4.95e6 * Res.Overtone() + lap * 0.37, (1.0 + lap * 0.37) * 1e-6);
        fit.SetOvertone(Res.Overtone());
        Res.AddCheckedFitResult(fit, TDecayMeasSettings{});
        // Committing inside the loop gives every lap its own point instead of one batch.
        Res.CommitCollectedFitResults(lap);
    }
}

// Points at given laps on resonance Res of sensor Xtal.
struct TLaps {
    // Zero-based; exported headers count sensors from one, so sensor 1 shows up as "_2".
    std::int32_t Xtal;
    std::int32_t Res;
    std::vector<std::int32_t> Laps;
};

class GridExportBuilders : public AcqDataCntnrTest {
protected:
    template <typename T>
    std::unique_ptr<TAcqDataContainer> Make(const std::vector<TLaps>& Points = {}) {
        // The start time below makes lap n export as n seconds.
        std::unique_ptr<TAcqDataContainer> cntnr = MakeAcqDataCntnr<T>(4);
        cntnr->SetAcqStartTime(ExportStart);
        for (const TLaps& p : Points)
            CommitOvertoneAtLaps(Res(*cntnr, p.Xtal, p.Res), p.Laps);
        return cntnr;
    }

    // Returns a reference into the container, valid only while that container lives.
    static TResonance& Res(TAcqDataContainer& Cntnr, std::int32_t Xtal, std::int32_t Index) {
        return Cntnr.Xtals().Items(Xtal).Resonances().Items(Index);
    }

    // Sensor Xtal included with its first ResCount resonances; every other sensor left out.
    static void IncludeOnly(TAcqDataContainer& Cntnr, std::int32_t Xtal, std::int32_t ResCount) {
        TXtals& xtals = Cntnr.Xtals();
        for (std::int32_t x = 0; x < xtals.Count(); ++x) {
            xtals.Items(x).SetInclude(x == Xtal);
            // Runs over every sensor, so the resonances of left-out sensors are cleared too, not
            // just the sensor flags.
            for (std::int32_t r = 0; r < xtals.NumOfResPerXtal(); ++r)
                xtals.Items(x).Resonances().Items(r).SetInclude(x == Xtal && r < ResCount);
        }
    }

    // Found values as the found table reports them: D is shown times 1e6 and amplitude divided by
    // gain, so D 3.25e-6 with amplitude 840 and gain 4 exports as 3.25 and 210.
    static void SetFound(TResonance& Res, double Freq, double D, double Amp, double Gain) {
        Res.SetFitParamsOK(true);
        Res.SetFittedFreq(Freq);
        Res.SetFittedD(D);
        Res.SetFittedAmp(Amp);
        Res.SetTotalSignalGain(Gain);
    }

    std::string Path(const std::string& Name) const { return FFolder.Path(Name); }

    // Per-fixture temporary folder; Path resolves every file name of a test inside it.
    TTempFolder FFolder;
};

} // namespace

// ---- The time series

TEST_F(GridExportBuilders, ColumnsFollowTheSensorsAndTheirResonancesWithData) {
    struct Case {
        const char* name;
        bool fourSensors;
        std::vector<TLaps> points;
        std::string headerLine;
    };
    const Case cases[] = {
        {"one sensor, overtones 3 and 5", false, {{0, 1, {0, 1}}, {0, 2, {0, 1}}},
         "Time_1 [s]\tf3_1 [Hz]\tD3_1 [ppm]\tf5_1 [Hz]\tD5_1 [ppm]"},
        // Sensors without data are left out; a sensor's resonances go in their own order,
        // whichever was measured first.
        {"sensors 2 and 4 of four", true, {{3, 1, {0}}, {1, 2, {0}}, {1, 0, {1}}},
         "Time_2 [s]\tf1_2 [Hz]\tD1_2 [ppm]\tf5_2 [Hz]\tD5_2 [ppm]\tTime_4 [s]\tf3_4 [Hz]\tD3_4 [ppm]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The four-sensor case needs the Kt container; the one-sensor cases use Km.
        auto cntnr = c.fourSensors ? Make<TAcqDataContainerKt>(c.points) : Make<TAcqDataContainerKm>(c.points);
        const std::string name = Path("series.txt");
        // Preset so the test can tell that a successful export clears the error text.
        std::string error = "stale";
        ASSERT_TRUE(cntnr->ExportToFile(name, TextOptions(), error)) << error;
        EXPECT_EQ(error, "");
        const std::vector<std::string> lines = Lines(FileContent(name));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.headerLine);
        // Every case commits laps 0 and 1 only, so the row count follows the highest lap, not the
        // number of resonances.
        EXPECT_EQ(lines.size(), 3u);  // the headers, laps 0 and 1

        TDoubleMatrix matrix;
        TExportColInfoArray infos;
        // Each grid column must come with exactly one column description.
        cntnr->Xtals().WriteFnDDataToMatrix(matrix, infos);
        EXPECT_EQ(matrix.size(), infos.size());
    }
}

TEST_F(GridExportBuilders, ALapWithoutAPointStaysEmpty) {
    // Overtone 3 at laps 0..3, overtone 5 at 0, 2 and 5: nothing at all at lap 4.
    auto cntnr = Make<TAcqDataContainerKm>({{0, 1, {0, 1, 2, 3}}, {0, 2, {0, 2, 5}}});
    TDoubleMatrix m;
    TExportColInfoArray infos;
    cntnr->Xtals().WriteFnDDataToMatrix(m, infos);
    // Time, then frequency and dissipation of overtone 3, then of overtone 5.
    ASSERT_EQ(m.size(), 5u);
    for (const TDoubleArray& col : m)
        ASSERT_EQ(col.size(), 6u);  // up to the last lap of any resonance
    EXPECT_EQ(infos[3].ColType, TExportColType::ectFrequency);
    EXPECT_EQ(infos[3].Harmonic, 5);
    EXPECT_EQ(infos[4].ColType, TExportColType::ectDissipation);

    for (std::size_t lap : {0u, 1u, 2u, 3u, 5u})
        EXPECT_NEAR(m[0][lap], double(lap), 1e-4) << lap;  // seconds; lap 5 timed by overtone 5
    EXPECT_EQ(m[1][3], Res(*cntnr, 0, 1).Series().AcqFreqs()[3]);
    // Overtone 5's third point lands in row 5, so rows are indexed by lap, not by the order of
    // points.
    EXPECT_EQ(m[4][5], Res(*cntnr, 0, 2).Series().AcqDis()[2]);
    for (std::size_t col = 0; col < 5; ++col)
        EXPECT_TRUE(std::isnan(m[col][4])) << col;
    EXPECT_TRUE(std::isnan(m[3][1]) && std::isnan(m[4][3]) && std::isnan(m[1][5]));

    const std::string name = Path("gaps.txt");
    std::string error;
    ASSERT_TRUE(cntnr->ExportToFile(name, TextOptions(false), error)) << error;
    // NaN cells are written as empty fields, so lap 4 is a row of four tabs alone.
    const std::vector<std::string> expected = {
        "0.00\t14850000.00\t1.00\t24750000.00\t1.00",
        "1.00\t14850000.37\t1.37\t\t",
        "2.00\t14850000.74\t1.74\t24750000.74\t1.74",
        "3.00\t14850001.11\t2.11\t\t",
        "\t\t\t\t",
        "5.00\t\t\t24750001.85\t2.85",
    };
    EXPECT_EQ(Lines(FileContent(name)), expected);
}

TEST_F(GridExportBuilders, AnEmptyContainerHasNoColumnsToName) {
    auto cntnr = Make<TAcqDataContainerKm>();
    // Filled beforehand to show that the builder clears its outputs rather than appending.
    TDoubleMatrix m{{1.0}};
    TExportColInfoArray infos{{}};
    cntnr->Xtals().WriteFnDDataToMatrix(m, infos);
    EXPECT_TRUE(m.empty());
    EXPECT_TRUE(infos.empty());
    std::string error;
    // Headers are requested but there are no columns, so the export fails and no file is created.
    EXPECT_FALSE(cntnr->ExportToFile(Path("none.txt"), TextOptions(), error));
    EXPECT_EQ(error, "Column headers must be defined if included in save options.");
    EXPECT_FALSE(fs::exists(Path("none.txt")));
}

TEST_F(GridExportBuilders, ALapFarOutIsRefusedBeforeTheGridIsMade) {
    // A damaged file may place a section far out; the grid would need billions of rows.
    auto cntnr = Make<TAcqDataContainerKm>({{0, 1, {0, 0x7FFFFFF0}}, {0, 2, {0}}});
    const std::string name = Path("far.txt");
    // An existing file, which the refused export must leave as it was.
    std::ofstream(name, std::ios::binary) << "old";
    std::string error;
    EXPECT_FALSE(cntnr->ExportToFile(name, TextOptions(), error));
    EXPECT_EQ(error, "Too much data to export: 2147483633 rows of 5 columns");
    EXPECT_EQ(FileContent(name), "old");
}

// ---- Found resonances and sweeps

TEST_F(GridExportBuilders, FoundGridsHoldSweepsAndFittedValues) {
    auto cntnr = Make<TAcqDataContainerKt>();
    // Only sensor 1 with resonances 0 and 1 is included, so found values elsewhere must not reach
    // the found table.
    IncludeOnly(*cntnr, 1, 2);
    SetFound(Res(*cntnr, 1, 0), 4950012.5, 3.25e-6, 840, 4);
    Res(*cntnr, 1, 1).SetQuickSearched(true);  // searched, not found
    SetFound(Res(*cntnr, 2, 0), 4950000, 1e-6, 1, 1);  // on a sensor left out
    Res(*cntnr, 1, 0).SetSweepResult({4.9e6, 4.95e6, 5.0e6}, {1, 9, 2});
    // Swept on a left-out sensor, yet its sweep still becomes columns, as the expected headers
    // show.
    Res(*cntnr, 3, 3).SetSweepResult({34.6e6, 34.7e6}, {5, 6});  // swept, then left out
    // A sweep without points adds no columns.
    Res(*cntnr, 2, 1).SetSweepResult({}, {});                   // a sweep without points

    TDoubleMatrix sweeps, fnds;
    TStringArray sweepHeaders, fndHeaders;
    cntnr->Xtals().WriteFoundFnDDataToMatrix(sweeps, fnds, sweepHeaders, fndHeaders);

    // Sweep headers keep the sensor index as stored, while the found table counts sensors from
    // one.
    EXPECT_EQ(sweepHeaders, (TStringArray{"Freq (S1R1)", "Amp (S1R1)", "Freq (S3R7)", "Amp (S3R7)"}));
    // The shorter sweep is padded with zeros up to the longest sweep's three rows.
    const TDoubleMatrix expectedSweeps = {{4.9e6, 4.95e6, 5.0e6}, {1, 9, 2}, {34.6e6, 34.7e6, 0}, {5, 6, 0}};
    EXPECT_EQ(sweeps, expectedSweeps);

    EXPECT_EQ(fndHeaders, (TStringArray{"Sensor", "Res", "F [Hz]", "D [1E-6]", "Amp [a.u.]"}));
    // One row per included resonance; the searched but unfound one gets -1 for frequency,
    // dissipation and amplitude, and its Res column shows overtone 3.
    const TDoubleMatrix expectedFnDs = {{2, 2}, {1, 3}, {4950012.5, -1}, {3.25, -1}, {210, -1}};
    ASSERT_EQ(fnds.size(), 5u);
    for (std::size_t col = 0; col < 5; ++col) {
        SCOPED_TRACE(col);
        ASSERT_EQ(fnds[col].size(), 2u);
        EXPECT_DOUBLE_EQ(fnds[col][0], expectedFnDs[col][0]);
        EXPECT_DOUBLE_EQ(fnds[col][1], expectedFnDs[col][1]);
    }

    std::int32_t cols = 0, rows = 0;
    // Reports the same four columns and three rows as the sweep grid built above.
    EXPECT_TRUE(cntnr->Xtals().GetSweepColAndRowCount(cols, rows));
    EXPECT_EQ(cols, 4);
    EXPECT_EQ(rows, 3);
}

TEST_F(GridExportBuilders, TellsWhetherThereIsAnythingFoundToSave) {
    auto cntnr = Make<TAcqDataContainerKm>();
    EXPECT_FALSE(cntnr->HasSweepsToSave());
    EXPECT_FALSE(cntnr->HasFoundResonance());
    Res(*cntnr, 0, 4).SetSweepResult({}, {});
    // A sweep without points does not count as something to save.
    EXPECT_FALSE(cntnr->HasSweepsToSave());  // nothing in it to save
    Res(*cntnr, 0, 4).SetSweepResult({4.95e7}, {3});
    EXPECT_TRUE(cntnr->HasSweepsToSave());
    EXPECT_FALSE(cntnr->HasFoundResonance());
    SetFound(Res(*cntnr, 0, 8), 8.4e7, 1e-6, 1, 1);
    EXPECT_TRUE(cntnr->HasFoundResonance());
}

TEST_F(GridExportBuilders, BothFoundGridsGoToTwoNamedFiles) {
    struct Case {
        std::string given, sweepFile, fndFile;
    };
    // A dotted folder checks that the suffix goes after the file's own stem and not after the
    // folder's dot.
    fs::create_directory(Path("a.b"));
    const Case cases[] = {
        {"run.txt", "run (Sweep).txt", "run (F and D).txt"},
        {"a.b/run", "a.b/run (Sweep)", "a.b/run (F and D)"},
    };
    auto cntnr = Make<TAcqDataContainerKm>();
    // Resonance 1 is included but never found, so the found file gets a second row of -1 values.
    IncludeOnly(*cntnr, 0, 2);
    SetFound(Res(*cntnr, 0, 0), 4950012.5, 3.25e-6, 840, 4);
    Res(*cntnr, 0, 0).SetSweepResult({4.9e6, 5.0e6}, {1, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::string error = "stale";
        ASSERT_TRUE(cntnr->ExportFoundFnDsToFile(Path(c.given), TextOptions(),
                                                 TFoundFnDDataType::ffddBothSweepsAndFnDs, error))
            << error;
        EXPECT_EQ(error, "");
        // Both grids go to derived names; nothing is written under the given name itself.
        EXPECT_FALSE(fs::exists(Path(c.given)));
        EXPECT_EQ(Lines(FileContent(Path(c.sweepFile))),
                  (std::vector<std::string>{"Freq (S0R1)\tAmp (S0R1)", "4900000.00\t1.00", "5000000.00\t2.00"}));
        EXPECT_EQ(Lines(FileContent(Path(c.fndFile))),
                  (std::vector<std::string>{"Sensor\tRes\tF [Hz]\tD [1E-6]\tAmp [a.u.]",
                                            "1.00\t1.00\t4950012.50\t3.25\t210.00",
                                            "1.00\t3.00\t-1.00\t-1.00\t-1.00"}));
    }
}

TEST_F(GridExportBuilders, OneFoundGridGoesToTheGivenName) {
    auto cntnr = Make<TAcqDataContainerKm>();
    IncludeOnly(*cntnr, 0, 1);
    Res(*cntnr, 0, 0).SetSweepResult({4.9e6}, {7});
    struct Case {
        TFoundFnDDataType what;
        std::string firstLine;
    };
    // With a single grid requested, it goes under the given name with no suffix.
    for (const Case& c : {Case{TFoundFnDDataType::ffddSweepsOnly, "Freq (S0R1)\tAmp (S0R1)"},
                          Case{TFoundFnDDataType::ffddFnDsOnly, "Sensor\tRes\tF [Hz]\tD [1E-6]\tAmp [a.u.]"}}) {
        SCOPED_TRACE(c.firstLine);
        const std::string name = Path("one.txt");
        std::string error;
        ASSERT_TRUE(cntnr->ExportFoundFnDsToFile(name, TextOptions(), c.what, error)) << error;
        const std::vector<std::string> lines = Lines(FileContent(name));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], c.firstLine);
    }
    EXPECT_FALSE(fs::exists(Path("one (Sweep).txt")));
}

TEST_F(GridExportBuilders, AFailedSweepFileStopsTheExportAndKeepsTheOldFiles) {
    auto cntnr = Make<TAcqDataContainerKm>();
    IncludeOnly(*cntnr, 0, 1);
    SetFound(Res(*cntnr, 0, 0), 4950012.5, 3.25e-6, 840, 4);
    Res(*cntnr, 0, 0).SetSweepResult({4.9e6}, {7});
    // A folder in the sweep file's place makes writing that file fail.
    fs::create_directory(Path("run (Sweep).txt"));  // cannot be replaced by a file
    std::ofstream(Path("run (F and D).txt"), std::ios::binary) << "old";
    std::string error;
    EXPECT_FALSE(cntnr->ExportFoundFnDsToFile(Path("run.txt"), TextOptions(),
                                              TFoundFnDDataType::ffddBothSweepsAndFnDs, error));
    EXPECT_NE(error, "");
    // The found-values file keeps its old content, so the failed sweep file stops the export
    // before that file is replaced.
    EXPECT_EQ(FileContent(Path("run (F and D).txt")), "old");
}

TEST_F(GridExportBuilders, AFoundResonanceWithoutGainIsRefused) {
    auto cntnr = Make<TAcqDataContainerKm>();
    IncludeOnly(*cntnr, 0, 1);
    // Zero gain on a found resonance makes the found export fail without creating the file.
    SetFound(Res(*cntnr, 0, 0), 4950012.5, 3.25e-6, 840, 0);
    std::string error;
    EXPECT_FALSE(cntnr->ExportFoundFnDsToFile(Path("gain.txt"), TextOptions(), TFoundFnDDataType::ffddFnDsOnly,
                                              error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(fs::exists(Path("gain.txt")));
}

TEST_F(GridExportBuilders, TheAnalysisProgramFormatSavesTheSweepsWhole) {
    auto cntnr = Make<TAcqDataContainerKm>();
    IncludeOnly(*cntnr, 0, 1);
    Res(*cntnr, 0, 0).SetSweepResult({4.9e6, 5.0e6}, {1, 2});
    TExportOptions options = TextOptions();
    options.Format = TExportDataFormat::edfSorvexFormat;
    std::string error = "stale";
    ASSERT_TRUE(cntnr->ExportFoundFnDsToFile(Path("sweeps.plx"), options, TFoundFnDDataType::ffddBothSweepsAndFnDs,
                                             error))
        << error;
    EXPECT_EQ(error, "");
    // The file starts with the format's magic; both kinds are saved in this one file, so no
    // derived sweep file appears.
    EXPECT_EQ(FileContent(Path("sweeps.plx")).rfind(SorvexFileHeader.Magic, 0), 0u);
    EXPECT_FALSE(fs::exists(Path("sweeps (Sweep).plx")));

    // A folder at the target name makes the write fail, and the error text reports it.
    fs::create_directory(Path("taken.plx"));
    EXPECT_FALSE(cntnr->ExportFoundFnDsToFile(Path("taken.plx"), options, TFoundFnDDataType::ffddSweepsOnly, error));
    EXPECT_NE(error, "");
}
