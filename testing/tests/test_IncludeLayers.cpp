/*
 * Tests the layer rules of the source tree. CheckInclude and CheckSystemInclude judge one include
 * from the including file's path and return an empty optional when it is allowed.
 * CheckIncludesOfTree and CheckLinksOfTree apply the rules to every source file or CMakeLists.txt
 * under a root. They return TIncludeViolation records of file, line, included name and reason. The
 * table tests fix the rules case by case, and the tree tests build small trees in a TTempFolder to
 * check what the scans read, skip and report.
 */
#include "testing/IncludeLayers.h"

#include "testing/TempHome.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

using namespace pellion::testing;

namespace {

// One row of a rule table: the including file's path, the name it includes (a quoted path, or an
// angle-bracket name in the Qt table) and whether the rule should let it pass.
struct TCase {
    const char* From;
    const char* Included;
    bool Allowed;
};

// Creates any missing folders first, because ofstream does not; the temporary stream closes at the
// end of the statement, so the text is on disk before a scan reads it.
void Write(const std::string& Path, const std::string& Text) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path) << Text;
}

} // namespace

// The whole tree, as it stands: every file named with its line so the fault is found at once.
TEST(IncludeLayers, NoIncludeOfTheTreeGoesUpOrSideways) {
    // Runs on the real source tree named by the build; an empty result adds no failure, and each
    // violation is reported on its own so all of them show in one run.
    for (const TIncludeViolation& v : CheckIncludesOfTree(TestPath("SourceDir")))
        ADD_FAILURE() << v.File << ":" << v.Line << ": includes " << v.Included << ": " << v.Reason;
}

TEST(IncludeLayers, NoLibraryOfTheTreeLinksOneAboveIt) {
    // The same for the link lines of the tree's CMake files, with a library's name in the Included
    // field.
    for (const TIncludeViolation& v : CheckLinksOfTree(TestPath("SourceDir")))
        ADD_FAILURE() << v.File << ":" << v.Line << ": links " << v.Included << ": " << v.Reason;
}

TEST(IncludeLayers, TheRulesOfTheLayers) {
    // These rows place rtl under platform and platform under common, with common beside
    // instrument_link. The core reaches instrument_link only through kslnk01.h and
    // InstrWireRecords.h, and its tests also through kslnk01_sim.h. Fluidics stands on the core,
    // control on fluidics and the windows on control. The chart widget stands above control and
    // may be included by datawindow but not by acquisition/ui's own files. A test file is judged
    // by what its program links. Bench may not include a fuzz source, and tools, a folder in no
    // layer, may not include even rtl.
    const TCase cases[] = {
        {"platform/Registry.cpp", "rtl/DelphiRtl.h", true},
        {"platform/Registry.cpp", "common/UCmnFileUtils.h", false},          // up
        {"rtl/DelphiRtl.cpp", "platform/Clock.h", false},                     // up
        {"common/UCmnLocks.cpp", "platform/Clock.h", true},
        {"instrument_link/ParamRecords.cpp", "common/UCmnTypes.h", false},    // sideways
        {"common/UCmnUtil.cpp", "instrument_link/kslnk01.h", false},          // sideways
        {"instrument_link/driver/sim/SimI2cMemory.cpp", "instrument_link/InstrWireRecords.h", true},
        {"instrument_link/Transport.cpp", "instrument_link/driver/EzUsbDriver.h", true},
        {"acquisition/core/instrument/KR_HwLib.h", "instrument_link/kslnk01.h", true},
        {"acquisition/core/UInstrTypes.h", "instrument_link/InstrWireRecords.h", true},
        {"acquisition/core/instrument/KR_HwLib.cpp", "instrument_link/Transport.h", false},  // past the C header
        {"acquisition/core/instrument/KR_HwLib.cpp", "instrument_link/driver/sim/kslnk01_sim.h", false},
        {"acquisition/core/instrument/tests/test_X.cpp", "instrument_link/driver/sim/kslnk01_sim.h", true},
        {"acquisition/core/instrument/tests/test_X.cpp", "instrument_link/driver/sim/SimulatedEzUsb.h", false},
        {"acquisition/core/UGlobals.cpp", "fluidics/UPumps.h", false},        // up
        // The core's rooms stack one way: root, instrument, series, data, capture.
        {"acquisition/core/instrument/UVtKInstruments.h", "acquisition/core/UInstrTypes.h", true},
        {"acquisition/core/UInstrTypes.h", "acquisition/core/instrument/UCustomInstr.h", false},  // up
        {"acquisition/core/series/UPellionFastVtSeries.h", "acquisition/core/data/UTemperatureProgram.h", false},
        {"acquisition/core/data/UAcqDataCntnr.h", "acquisition/core/instrument/UCaptureItemMeasurement.h", true},
        {"acquisition/core/instrument/UVtKInstruments.h", "acquisition/core/capture/UCaptureItem.h", false},
        {"acquisition/core/capture/UCaptureItem.cpp", "acquisition/core/data/UDecayFiler.h", true},
        {"acquisition/core/data/tests/AcqDataCntnrFixture.h", "acquisition/core/instrument/tests/FakeCommonInstr.h", true},
        {"acquisition/core/instrument/tests/test_X.cpp", "acquisition/core/data/tests/FakeResonanceXtal.h", false},
        {"acquisition/core/capture/UCaptureItem.cpp", "fluidics/UPumps.h", false},
        {"fluidics/UPumps.cpp", "acquisition/core/instrument/UCustomInstr.h", true},
        {"fluidics/UAutoProgramThread.cpp", "acquisition/core/capture/UCaptureItem.h", true},
        // The program's logic stands on the fluidics and the core, below every window.
        {"acquisition/control/controllers/FCustomAcqCtrlr.cpp", "fluidics/UPumps.h", true},
        {"acquisition/control/controllers/FCustomAcqCtrlr.cpp", "acquisition/core/capture/UCaptureItem.h", true},
        {"fluidics/UPumps.cpp", "acquisition/control/controllers/FCustomAcqCtrlr.h", false},
        {"acquisition/control/controllers/FCustomAcqCtrlr.cpp", "common/ui/QtEventLoop.h", false},
        {"acquisition/ui/FMain.cpp", "acquisition/control/controllers/FCustomAcqCtrlr.h", true},
        // The program's logic in rooms: the root's controller interfaces under every room, then
        // dialogs, data window, setup and service side by side, controllers, reports, main window.
        {"acquisition/control/setup/UTemperatureSettingsModel.h", "acquisition/control/UAcqCtrlrTemperature.h", true},
        {"acquisition/control/UAcqCtrlrTemperature.h", "acquisition/control/dialogs/UInfoDialogModel.h", false},  // up
        {"acquisition/control/datawindow/UCondenseAcqDataModel.h", "acquisition/control/dialogs/UDialogSaveChoice.h", true},
        {"acquisition/control/dialogs/UInfoDialogModel.cpp", "acquisition/control/datawindow/UAcqCntnrForms.h", false},
        {"acquisition/control/setup/USetupMeasurementsModel.h", "acquisition/control/datawindow/UAcqDataCntnrSave.h", true},
        {"acquisition/control/service/UHardwareParametersModel.h", "acquisition/control/datawindow/UDataFormSystemParams.h", true},
        {"acquisition/control/service/UAdvKSeriesParamsModel.cpp", "acquisition/control/setup/UXtalSettingsModel.h", false},  // sideways
        {"acquisition/control/setup/UXtalSettingsModel.cpp", "acquisition/control/service/UServicePassword.h", false},
        {"acquisition/control/controllers/FAcqCtrlrKm.h", "acquisition/control/service/UAcqCtrlrServiceMeasure.h", true},
        {"acquisition/control/service/UAdvKSeriesAnalysisModel.h", "acquisition/control/controllers/FCustomAcqCtrlr.h", false},
        {"acquisition/control/reports/UBugReportFacts.cpp", "acquisition/control/controllers/USystemMngr.h", true},
        {"acquisition/control/controllers/USystemMngr.cpp", "acquisition/control/reports/UBugReport.h", false},
        {"acquisition/control/mainpx/UMainPxCtrlrAdapter.h", "acquisition/control/controllers/UAcqCtrlrView.h", true},
        {"acquisition/control/reports/tests/test_X.cpp", "acquisition/control/controllers/tests/ChamberCtrlrFixture.h", true},
        {"acquisition/control/setup/tests/test_X.cpp", "acquisition/control/controllers/tests/AcqCtrlrFixture.h", false},
        {"acquisition/control/mainpx/UMainPxModel.cpp", "common/ui/QtEventLoop.h", false},
        // The windows stand in the rooms of their models, the chart widget under all of them.
        {"acquisition/ui/FPellionPxMDIChildTemplet.h", "acquisition/control/controllers/USystemMngr.h", true},
        {"acquisition/ui/FPellionPxMDIChildTemplet.h", "acquisition/ui/chart/UVtChartWidget.h", false},
        {"acquisition/ui/datawindow/FAcqPlotChild.h", "acquisition/ui/chart/UVtChartWidget.h", true},
        {"acquisition/ui/chart/UVtChartWidget.h", "acquisition/ui/datawindow/FAcqPlotChild.h", false},
        {"acquisition/ui/setup/FSetupMeasurements.cpp", "acquisition/ui/datawindow/FExportGridDataDialog.h", true},
        {"acquisition/ui/service/FAdvKSeriesAnalysis.cpp", "acquisition/ui/setup/FXtalSettings.h", false},  // sideways
        {"acquisition/ui/controllers/UAcqCtrlrWindows.cpp", "acquisition/ui/service/FHardwareParameters.h", true},
        {"acquisition/ui/setup/tests/test_X.cpp", "acquisition/ui/controllers/UAcqCtrlrWindows.h", false},
        {"acquisition/ui/mainpx/FMainPx.h", "acquisition/ui/reports/FWebUpdate.h", true},
        {"acquisition/ui/reports/FWebUpdate.cpp", "acquisition/ui/mainpx/FMainPx.h", false},
        {"acquisition/ui/chart/UVtChartWidget.cpp", "acquisition/control/mainpx/UMainPxModel.h", true},  // a floor down
        {"acquisition/control/datawindow/UAcqPlotScaling.cpp", "acquisition/ui/chart/UVtChartWidget.h", false},
        {"fluidics/ui/FPump.cpp", "acquisition/ui/chart/UVtChartWidget.h", false},
        {"fluidics_apps/sampliq/main.cpp", "acquisition/ui/mainpx/FMainPx.h", true},
        {"common/UCmnUtil.cpp", "common/ui/UEventLog.h", false},              // ui is a layer of its own
        {"common/ui/UEventLog.cpp", "acquisition/core/UGlobals.h", true},
        {"fluidics/ui/FPump.cpp", "acquisition/ui/FMain.h", false},
        {"acquisition/ui/FMain.cpp", "fluidics/ui/FPump.h", true},
        {"fluidics_apps/sampliq/main.cpp", "acquisition/ui/FMain.h", true},
        {"acquisition/core/UGlobals.cpp", "testing/TempHome.h", false},
        {"acquisition/core/UGlobals.cpp", "acquisition/core/instrument/tests/FakeCommonInstr.h", false},
        {"platform/tests/test_Registry.cpp", "testing/TempHome.h", true},
        {"platform/tests/test_Registry.cpp", "common/UCmnUtil.h", false},    // not linked by its program
        {"instrument_link/tests/test_DecayRead.cpp", "common/SmartExpCosFit.h", true},
        {"testing/TempHome.cpp", "acquisition/core/UGlobals.h", true},
        {"bench/bench_X.cpp", "testing/FakeClockRun.h", true},
        {"bench/bench_X.cpp", "instrument_link/IntelHex.h", true},            // on top: everything
        {"bench/bench_X.cpp", "fuzz/fuzz_X.cpp", false},
        {"tools/x.cpp", "rtl/DelphiRtl.h", false},                           // a folder in no layer
    };
    // SCOPED_TRACE puts the pair into any failure message, since every row shares one EXPECT line.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.From) + " -> " + c.Included);
        // A row passes when the rule's answer matches Allowed; no reason returned means allowed.
        EXPECT_EQ(!CheckInclude(c.From, c.Included).has_value(), c.Allowed);
    }
}

TEST(IncludeLayers, QtOnlyInTheWindowsTheProgramsAndOnTop) {
    // Qt names are refused in the logic, the core, fluidics and common, including their tests.
    // They are allowed in common/ui, the window folders, the programs, testing, bench and fuzz.
    // 'queue' shows that a standard header beginning with q still passes where qcustomplot.h does
    // not.
    const TCase cases[] = {
        {"acquisition/control/controllers/FCustomAcqCtrlr.cpp", "QWidget", false},
        {"acquisition/control/tests/test_X.cpp", "QtCore/QTimer", false},
        {"acquisition/core/series/UVtChart.h", "qcustomplot.h", false},
        {"fluidics/UPumps.cpp", "QString", false},
        {"common/UUserPrompts.cpp", "QMessageBox", false},  // the services' interface stays toolkit-free
        {"common/UDesktop.h", "QtGui/QGuiApplication", false},
        {"common/ui/UQtUserPrompts.cpp", "QMessageBox", true},
        {"testing/qt/QtTestMain.cpp", "QApplication", true},
        {"fuzz/fuzz_TellTailFrames.cpp", "QByteArray", true},
        {"acquisition/control/controllers/FCustomAcqCtrlr.cpp", "queue", true},
        {"acquisition/ui/FMain.cpp", "QWidget", true},
        {"acquisition/ui/mainpx/main.cpp", "QApplication", true},
        {"acquisition/ui/tests/test_X.cpp", "QtTest", true},
        {"fluidics/ui/FPump.cpp", "qcustomplot.h", true},
        {"fluidics_apps/flowdeck/main.cpp", "QApplication", true},
        {"testing/GrabWidget.h", "QWidget", true},
        {"bench/bench_X.cpp", "QImage", true},
        {"fuzz/fuzz_X.cpp", "QByteArray", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.From) + " -> " + c.Included);
        EXPECT_EQ(!CheckSystemInclude(c.From, c.Included).has_value(), c.Allowed);
    }
}

TEST(IncludeLayers, ATreeScanFindsAnUpwardRoomAndQtInTheLogic) {
    TTempFolder tree;
    Write(tree.Path("acquisition/core/UGlobals.h"), "#pragma once\n");
    Write(tree.Path("acquisition/core/data/UTemperatureProgram.h"), "#pragma once\n");
    // Its second line includes the core's root, which lies under series, and passes; the third
    // includes data, which stands above series, and is reported.
    Write(tree.Path("acquisition/core/series/UPellionFastVtSeries.h"),
          "#pragma once\n#include \"acquisition/core/UGlobals.h\"\n#include \"acquisition/core/data/UTemperatureProgram.h\"\n");
    // <vector> on the first line passes; <QSettings> on the second is Qt in the logic and is
    // reported with the name as written.
    Write(tree.Path("acquisition/control/UUserOptions.cpp"), "#include <vector>\n#include <QSettings>\n");
    // Qt in a window folder passes, so the scan gives two findings, not three.
    Write(tree.Path("acquisition/ui/FMain.cpp"), "#include <QMainWindow>\n");

    std::vector<TIncludeViolation> found = CheckIncludesOfTree(tree.Root());
    // Sorted by File because the scan's order is not relied on; 'acquisition/control' sorts before
    // 'acquisition/core' since 'n' comes before 'r'.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.File < b.File; });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].File, "acquisition/control/UUserOptions.cpp");
    EXPECT_EQ(found[0].Line, 2);
    EXPECT_EQ(found[0].Included, "QSettings");
    EXPECT_EQ(found[1].File, "acquisition/core/series/UPellionFastVtSeries.h");
    EXPECT_EQ(found[1].Line, 3);
    EXPECT_EQ(found[1].Reason, "goes up from acquisition/core/series to acquisition/core/data");
}

// An include that climbs between the rooms of the program's logic or of its windows is found,
// as one between the core's rooms is.
TEST(IncludeLayers, ATreeScanFindsAnIncludeThatClimbsBetweenTheProgramsRooms) {
    TTempFolder tree;
    Write(tree.Path("acquisition/control/controllers/FCustomAcqCtrlr.h"), "#pragma once\n");
    Write(tree.Path("acquisition/control/setup/USetupMeasurementsModel.h"), "#pragma once\n");
    // datawindow stands below setup among the program's rooms, so this include goes up.
    Write(tree.Path("acquisition/control/datawindow/UAcqCntnrForms.cpp"),
          "#include \"acquisition/control/setup/USetupMeasurementsModel.h\"\n");
    // service stands below controllers, so reaching into controllers is reported too.
    Write(tree.Path("acquisition/control/service/UHardwareParametersModel.cpp"),
          "#include \"acquisition/control/controllers/FCustomAcqCtrlr.h\"\n");
    Write(tree.Path("acquisition/ui/controllers/UAcqCtrlrWindows.h"), "#pragma once\n");
    // The first include goes down from the windows to the logic and passes; the second goes from
    // ui/setup up to ui/controllers and is the only finding in this file.
    Write(tree.Path("acquisition/ui/setup/FSetupMeasurements.cpp"),
          "#include \"acquisition/control/controllers/FCustomAcqCtrlr.h\"\n"
          "#include \"acquisition/ui/controllers/UAcqCtrlrWindows.h\"\n");

    std::vector<TIncludeViolation> found = CheckIncludesOfTree(tree.Root());
    // Sorted by File, the three findings come as datawindow, service, then ui/setup.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.File < b.File; });
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].File, "acquisition/control/datawindow/UAcqCntnrForms.cpp");
    EXPECT_EQ(found[0].Reason, "goes up from acquisition/control/datawindow to acquisition/control/setup");
    EXPECT_EQ(found[1].File, "acquisition/control/service/UHardwareParametersModel.cpp");
    EXPECT_EQ(found[1].Reason, "goes up from acquisition/control/service to acquisition/control/controllers");
    EXPECT_EQ(found[2].File, "acquisition/ui/setup/FSetupMeasurements.cpp");
    EXPECT_EQ(found[2].Line, 2);
    EXPECT_EQ(found[2].Reason, "goes up from acquisition/ui/setup to acquisition/ui/controllers");
}

TEST(IncludeLayers, ATreeScanNamesFileLineAndTheIncludedFile) {
    TTempFolder tree;
    Write(tree.Path("rtl/A.h"), "#pragma once\n");
    Write(tree.Path("common/B.h"), "#pragma once\n");
    Write(tree.Path("platform/C.cpp"), "#include \"platform/C.h\"\n\n  #  include \"common/B.h\"  // up\n");
    // platform may include rtl, and "Generated.h" names no folder of the layers, so this header
    // adds no finding.
    Write(tree.Path("platform/C.h"), "#pragma once\n#include \"rtl/A.h\"\n#include \"Generated.h\"\n");
    // The relative path is taken from the file's folder, so '../common/B.h' from platform is
    // judged and reported as common/B.h.
    Write(tree.Path("platform/D.cpp"), "#include \"../common/B.h\"\n");  // named beside the file
    Write(tree.Path("build/common/E.cpp"), "#include \"platform/C.h\"\n");  // build trees are not read
    // The CMakeCache.txt is what marks b/ as a build tree, so the file below it is skipped as
    // build/ is.
    Write(tree.Path("b/CMakeCache.txt"), "");
    Write(tree.Path("b/common/E.cpp"), "#include \"platform/C.h\"\n");  // nor one named otherwise

    std::vector<TIncludeViolation> found = CheckIncludesOfTree(tree.Root());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.File < b.File; });
    // Two findings: the third line of C.cpp and D.cpp's relative include; C.h and both build trees
    // add none.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].File, "platform/C.cpp");
    EXPECT_EQ(found[0].Line, 3);
    EXPECT_EQ(found[0].Included, "common/B.h");
    EXPECT_EQ(found[0].Reason, "goes up from platform to common");
    EXPECT_EQ(found[1].File, "platform/D.cpp");
    EXPECT_EQ(found[1].Included, "common/B.h");
}

TEST(IncludeLayers, ALinkScanJudgesOurLibrariesByTheirFolders) {
    TTempFolder tree;
    // Each CMakeLists.txt is judged by the folder it sits in. rtl links nothing, common's link to
    // rtl passes, and spdlog::spdlog, not one of this tree's libraries, is not judged.
    Write(tree.Path("rtl/CMakeLists.txt"), "pellion_library(pellion_rtl)\n");
    Write(tree.Path("common/CMakeLists.txt"), "pellion_library(pellion_common LIBS pellion_rtl spdlog::spdlog)\n");
    Write(tree.Path("platform/CMakeLists.txt"),
          "# pellion_library(pellion_old LIBS pellion_common)\n"  // a comment is not a call
          "pellion_library(pellion_platform LIBS pellion_rtl\n"
          "    pellion_common Threads::Threads)\n"
          "pellion_tests(pellion_platform_tests LIBS pellion_platform pellion_common)\n"
          "target_link_libraries(pellion_platform_tests PRIVATE pellion_common)\n");
    // A link through ${target} is still judged by the file's folder: instrument_link to common is
    // sideways.
    Write(tree.Path("instrument_link/CMakeLists.txt"), "target_link_libraries(${target} PUBLIC pellion_common)\n");

    std::vector<TIncludeViolation> found = CheckLinksOfTree(tree.Root());
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return std::tie(a.File, a.Line) < std::tie(b.File, b.Line); });
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].File, "instrument_link/CMakeLists.txt");
    EXPECT_EQ(found[0].Reason, "goes sideways from instrument_link to common");
    EXPECT_EQ(found[1].File, "platform/CMakeLists.txt");
    EXPECT_EQ(found[1].Line, 2);
    EXPECT_EQ(found[1].Included, "pellion_common");
    // The test program links what its tests may include: no more than its folder's code may.
    EXPECT_EQ(found[2].Line, 4);
    EXPECT_EQ(found[2].Reason, "goes up from platform to common");
    EXPECT_EQ(found[3].Line, 5);
}

// A library named through a variable of the file or inside a generator expression is still
// judged; a test program may link the tools in testing/.
TEST(IncludeLayers, ALinkScanSeesThroughVariablesAndGeneratorExpressions) {
    TTempFolder tree;
    Write(tree.Path("rtl/CMakeLists.txt"), "pellion_library(pellion_rtl)\n");
    Write(tree.Path("common/CMakeLists.txt"), "pellion_library(pellion_common LIBS pellion_rtl)\n");
    Write(tree.Path("testing/CMakeLists.txt"), "pellion_library(pellion_testing LIBS pellion_common)\n");
    Write(tree.Path("platform/CMakeLists.txt"),
          "set(platform_libs pellion_rtl pellion_common)\n"
          "set(more ${platform_libs})\n"
          "pellion_library(pellion_platform LIBS ${more})\n"
          "target_link_libraries(pellion_platform PRIVATE $<LINK_ONLY:pellion_common>)\n"
          "target_link_libraries(pellion_platform PRIVATE $<$<BOOL:${X}>:pellion_rtl>)\n"
          "pellion_tests(pellion_platform_tests LIBS pellion_platform pellion_testing)\n");

    std::vector<TIncludeViolation> found = CheckLinksOfTree(tree.Root());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.Line < b.Line; });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].Line, 3);
    EXPECT_EQ(found[0].Included, "pellion_common");
    EXPECT_EQ(found[1].Line, 4);
    EXPECT_EQ(found[1].Included, "pellion_common");
}

// <common/X.h> names a file of ours as "common/X.h" does; <vector> and <gtest/gtest.h> do not.
TEST(IncludeLayers, ATreeScanJudgesAngleBracketIncludesOfOurFolders) {
    TTempFolder tree;
    Write(tree.Path("common/B.h"), "#pragma once\n");
    Write(tree.Path("rtl/A.h"), "#pragma once\n");
    // <vector> and <gtest/gtest.h> name no folder of the layers and <rtl/A.h> goes down, so only
    // <common/B.h> on the third line goes up.
    Write(tree.Path("platform/C.cpp"), "#include <vector>\n#include <rtl/A.h>\n#include <common/B.h>\n#include <gtest/gtest.h>\n");

    const std::vector<TIncludeViolation> found = CheckIncludesOfTree(tree.Root());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Line, 3);
    EXPECT_EQ(found[0].Included, "common/B.h");
    EXPECT_EQ(found[0].Reason, "goes up from platform to common");
}
