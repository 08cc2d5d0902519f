/*
 * Checks the main window's toolkit-free rules through FakeMainPxCtrlr or a null controller. Action
 * states come first from UpdateMainActions and are then handed to MainStatusPanels and
 * MainStatusPanelClick, so the panel tests exercise both steps in that order. File hand-over and
 * file lists get lambdas over fixed names in place of the file system, with names ending in .plvd
 * as the sibling's data files. Most tests run a case table under SCOPED_TRACE so that a failure
 * names its case.
 */
#include "acquisition/control/mainpx/UMainPxModel.h"

#include "acquisition/control/mainpx/tests/FakeMainPxCtrlr.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace pellion;

TEST(MainPxModel, CaptionNamesVersionSimulationAndChamber) {
    // Each case pairs a chamber model with the whole caption. Models 6 and 100 join their name
    // with one space and the others with two, model 4 adds no name, and NoChamberModel in
    // simulation leaves only the simulation note.
    struct Case { bool sim; std::int32_t model; const char* caption; };
    for (const Case& c : {Case{true, 3, "PellionPx 2.1.0.7  (Simulation mode)  Surveyor"},
                          Case{false, 0, "PellionPx 2.1.0.7  Scout"},
                          Case{false, 5, "PellionPx 2.1.0.7  Surveyor (service mode)"},
                          Case{false, 6, "PellionPx 2.1.0.7 Extreme temperature chamber"},
                          Case{false, 100, "PellionPx 2.1.0.7 Novix"},
                          Case{false, -1, "PellionPx 2.1.0.7  Unknown"},
                          Case{false, 4, "PellionPx 2.1.0.7"},
                          Case{true, NoChamberModel, "PellionPx 2.1.0.7  (Simulation mode)"}}) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(MainCaption("2.1.0.7", c.sim, c.model), c.caption);
    }
}

TEST(MainPxModel, WithoutAReadyControllerOnlyTheFileActionsFollowTheWindows) {
    FakeMainPxCtrlr notReady;
    notReady.ready = false;
    // These answers would turn on Start, Stop and Setup if they were read, so the checks below
    // show that a controller that is not ready is never consulted.
    notReady.canStart = notReady.running = notReady.canSetup = true;  // must not be asked
    TMainActionInputs in;
    in.DataFormCount = 2;
    // Both cases must give the same answers. The two data windows alone enable saving and
    // stitching, and checking for updates stays on.
    for (IMainPxCtrlrQueries* c : {static_cast<IMainPxCtrlrQueries*>(nullptr), static_cast<IMainPxCtrlrQueries*>(&notReady)}) {
        const TMainActionStates a = UpdateMainActions(in, c);
        EXPECT_FALSE(a.StartMeasurement.Enabled);
        EXPECT_FALSE(a.Stop.Enabled);
        EXPECT_FALSE(a.SetupMeasurement.Visible);
        EXPECT_FALSE(a.AcqCtrlrWindow.Enabled);
        EXPECT_TRUE(a.SaveAcqData.Enabled);
        EXPECT_TRUE(a.StitchDataFiles.Enabled);
        EXPECT_TRUE(a.CheckForUpdates.Enabled);
    }
}

// While the setup window shows, the controller cannot show it again; the command stays offered,
// to bring the window forward (behind the main window it was lost, Ctrl+F disabled), and a
// click on the acquisition panel does the same when nothing can start.
TEST(MainPxModel, SetupMeasurementStaysOfferedWhileItsWindowShows) {
    FakeMainPxCtrlr searching;
    searching.canSetup = false;
    searching.canStart = false;
    TMainActionInputs in;
    // Without the setup window shown, a controller that can neither set up nor start leaves the
    // command disabled.
    EXPECT_FALSE(UpdateMainActions(in, &searching).SetupMeasurement.Enabled);
    in.SetupWindowShown = true;
    const TMainActionStates a = UpdateMainActions(in, &searching);
    EXPECT_TRUE(a.SetupMeasurement.Visible && a.SetupMeasurement.Enabled);
    EXPECT_EQ(MainStatusPanelClick(3, a, &searching), TPanelClick::pcSetup);
    // Readiness still wins: a controller that is not ready hides the command even while its window
    // shows.
    FakeMainPxCtrlr notReady;
    notReady.ready = false;
    EXPECT_FALSE(UpdateMainActions(in, &notReady).SetupMeasurement.Visible);
}

TEST(MainPxModel, ActionsFollowTheControllerState) {
    TMainActionInputs in;
    // One data window that is the current acquisition's, a loaded library, two compatible chambers
    // and capability 3 are held fixed, so the fakes below differ only in controller state.
    in.DataFormCount = 1;
    in.ActiveIsCurrentAcqDataForm = true;
    in.LibraryLoaded = true;
    in.CompatibleChamberCount = 2;
    in.ChamberCapability = 3;

    FakeMainPxCtrlr idle;
    idle.canStart = idle.canSetup = true;
    TMainActionStates a = UpdateMainActions(in, &idle);
    EXPECT_TRUE(a.StartMeasurement.Enabled);
    EXPECT_TRUE(a.SetupMeasurement.Visible && a.SetupMeasurement.Enabled);
    EXPECT_FALSE(a.Stop.Enabled);
    EXPECT_FALSE(a.RestartMeasurement.Enabled);
    EXPECT_TRUE(a.SaveAcqData.Enabled);
    EXPECT_TRUE(a.CondenseAcqData.Enabled);
    EXPECT_FALSE(a.StitchDataFiles.Enabled);  // one window
    EXPECT_TRUE(a.InstrChmbrConfig.Visible && a.InstrChmbrConfig.Enabled);
    EXPECT_TRUE(a.ShowSampliq.Visible);
    EXPECT_EQ(a.ShowSampliqCaption, "Show Sampliq");
    EXPECT_EQ(a.AcqCtrlrWindowCaption, "Show Acquisition Monitor");

    FakeMainPxCtrlr measuring;
    // The auto handler showing and the monitor being visible turn the two captions into Hide and
    // Close.
    measuring.running = measuring.measuring = measuring.autoShowing = measuring.monitorVisible = true;
    a = UpdateMainActions(in, &measuring);
    EXPECT_FALSE(a.StartMeasurement.Enabled);
    EXPECT_TRUE(a.Stop.Enabled);
    EXPECT_TRUE(a.RestartMeasurement.Enabled);
    EXPECT_FALSE(a.SaveAcqData.Enabled);  // the running measurement's window is active
    EXPECT_FALSE(a.ExportData.Enabled);
    EXPECT_FALSE(a.CondenseAcqData.Enabled);
    EXPECT_FALSE(a.CheckForUpdates.Enabled);
    EXPECT_TRUE(a.InstrChmbrConfig.Visible);
    EXPECT_FALSE(a.InstrChmbrConfig.Enabled);
    EXPECT_EQ(a.ShowSampliqCaption, "Hide Sampliq");
    EXPECT_EQ(a.AcqCtrlrWindowCaption, "Close Acquisition Monitor");

    in.ActiveIsCurrentAcqDataForm = false;  // another window is active: it may be saved
    EXPECT_TRUE(UpdateMainActions(in, &measuring).SaveAcqData.Enabled);
    // Capability 2 with a single compatible chamber hides both the Sampliq and the chamber
    // configuration actions, though the controller is idle.
    in.ChamberCapability = 2;
    in.CompatibleChamberCount = 1;
    a = UpdateMainActions(in, &idle);
    EXPECT_FALSE(a.ShowSampliq.Visible);
    EXPECT_FALSE(a.InstrChmbrConfig.Visible);
}

TEST(MainPxModel, PanelsWithoutAControllerSayTheyWait) {
    // With no controller the actions come from empty inputs and are passed on as the window would
    // pass them. The temperature panel keeps its title but draws no text.
    const TMainStatusPanels s = MainStatusPanels(UpdateMainActions({}, nullptr), nullptr);
    EXPECT_EQ(s.Panels[3].Notes, "Initializing...");
    EXPECT_EQ(s.Panels[4].Text, "Trying to establish connection with instrument...");
    EXPECT_EQ(s.Panels[0].Title, "Temperature control status");
    EXPECT_EQ(s.Panels[0].Text, "");
}

TEST(MainPxModel, PanelTextsHintsAndIcon) {
    // Panels 0 to 4 hold, in order, the temperature control state, the set temperature, the actual
    // temperature, the acquisition icon and the general status. Panels 1, 2 and 4 show the fake's
    // strings unchanged.
    FakeMainPxCtrlr c;
    c.canStart = true;
    TMainStatusPanels s = MainStatusPanels(UpdateMainActions({}, &c), &c);
    EXPECT_EQ(s.Panels[0].Text, "Temp Ctrl : ON");
    EXPECT_EQ(s.Panels[1].Text, "Set: 25.00 C");
    EXPECT_EQ(s.Panels[2].Text, "25.01 C");
    EXPECT_EQ(s.Panels[4].Text, "Ready");
    EXPECT_EQ(s.Panels[3].Icon, TAcqPanelIcon::apiStart);
    EXPECT_EQ(s.Panels[3].Notes, "Click to start measurement");
    EXPECT_EQ(s.Panels[3].Text, "");
    EXPECT_EQ(MainStatusPanelClick(3, UpdateMainActions({}, &c), &c), TPanelClick::pcStart);

    c.canStart = false;
    c.running = true;
    s = MainStatusPanels(UpdateMainActions({}, &c), &c);
    EXPECT_EQ(s.Panels[3].Icon, TAcqPanelIcon::apiStop);
    EXPECT_EQ(s.Panels[3].Notes, "Click to stop measurement");

    c.running = false;
    c.canSetup = true;
    c.overheated = true;
    c.startReasons = {"No resonances found", "Temperature not stable"};
    c.found = 2;
    c.included = 4;
    // Unable to start but able to set up, the panel shows the setup icon. Its notes put a heading,
    // the controller's reasons and the click hint on lines joined by CRLF, and its text is found
    // over included, here 2/4. Overheating replaces the ON text in bold red.
    s = MainStatusPanels(UpdateMainActions({}, &c), &c);
    EXPECT_EQ(s.Panels[0].Text, "OVERHEATED");
    EXPECT_TRUE(s.Panels[0].Bold && s.Panels[0].Red);
    EXPECT_EQ(s.Panels[3].Icon, TAcqPanelIcon::apiSetup);
    EXPECT_EQ(s.Panels[3].Notes,
              "Cannot start measurement: \r\nNo resonances found\r\nTemperature not stable\r\nClick to setup measurement");
    EXPECT_EQ(s.Panels[3].Text, "2/4");
    EXPECT_EQ(MainStatusPanelClick(3, UpdateMainActions({}, &c), &c), TPanelClick::pcSetup);
    EXPECT_EQ(MainStatusPanelClick(0, UpdateMainActions({}, &c), &c), TPanelClick::pcTemperatureControl);
    EXPECT_EQ(MainStatusPanelClick(0, UpdateMainActions({}, nullptr), nullptr), TPanelClick::pcNone);
}

TEST(MainPxModel, HandOverStripsQuotesAndRefusesTheSiblingsFiles) {
    const std::set<std::string> files = {"/d/a.pld", "/d/b.plvd", "/d/with space.pld"};
    auto exists = [&](const std::string& f) { return files.count(f) > 0; };
    auto sibling = [](const std::string& f) { return f.ends_with(".plvd"); };
    struct Case { const char* tail; const char* open; bool refused; };
    // The (empty) marker, a missing file, a lone space, and a pair of quotes that strips to
    // nothing all give neither a name nor an error. Quotes around a name containing a space are
    // removed, and only the .plvd file is refused, with the sibling text.
    for (const Case& c : {Case{"(empty)", "", false}, Case{"\"/d/with space.pld\"", "/d/with space.pld", false},
                          Case{"/d/a.pld", "/d/a.pld", false}, Case{"/d/missing.pld", "", false},
                          Case{" ", "", false}, Case{"\"\"", "", false}, Case{"/d/b.plvd", "", true}}) {
        SCOPED_TRACE(c.tail);
        const TFileHandOver h = HandOverCommandTail(c.tail, exists, sibling);
        EXPECT_EQ(h.FileName, c.open);
        EXPECT_EQ(h.Error, c.refused ? SiblingDataFileRefusal : "");
    }
}

// Every name of a command line, this start's or a later one's, is opened or named in a refusal.
TEST(MainPxModel, FilesToOpenOpensEveryFileAndNamesEveryOther) {
    // Names not in the map count as missing. The quote inside q"uote.pld stays in the name here,
    // whereas the hand-over strips quotes.
    const std::map<std::string, TPathKind> kinds = {{"/d/a.pld", TPathKind::pkFile},
                                                    {"/d/with space.pld", TPathKind::pkFile},
                                                    {"/d/q\"uote.pld", TPathKind::pkFile},
                                                    {"/d/b.plvd", TPathKind::pkFile},
                                                    {"/d", TPathKind::pkFolder},
                                                    {"/dev/null", TPathKind::pkOther}};
    auto kindOf = [&](const std::string& f) {
        const auto at = kinds.find(f);
        return at == kinds.end() ? TPathKind::pkMissing : at->second;
    };
    auto sibling = [](const std::string& f) { return f.ends_with(".plvd"); };
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> open;
        std::vector<std::string> refused;
    };
    // The fifth case shows an empty name skipped without a refusal. Every case keeps the order of
    // the names given.
    const Case cases[] = {
        {{}, {}, {}},
        {{"/d/a.pld"}, {"/d/a.pld"}, {}},
        {{"/d/a.pld", "/d/with space.pld"}, {"/d/a.pld", "/d/with space.pld"}, {}},
        {{"/d/q\"uote.pld", "/d/a.pld", "/d/with space.pld"}, {"/d/q\"uote.pld", "/d/a.pld", "/d/with space.pld"}, {}},
        {{"/d/missing.pld", "", "/d/a.pld"}, {"/d/a.pld"}, {"The file \"/d/missing.pld\" does not exist."}},
        {{"/d", "/dev/null"}, {}, {"\"/d\" is a folder, not a data file.", "\"/dev/null\" is not a data file."}},
        {{"/d/b.plvd"}, {}, {std::string("\"/d/b.plvd\": ") + SiblingDataFileRefusal}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.files));
        const TFilesToOpen files = FilesToOpen(c.files, kindOf, sibling);
        EXPECT_EQ(files.Open, c.open);
        EXPECT_EQ(files.Refusals, c.refused);
    }
}

// Only the time of day counts, to the nearest 1e-7 day (under 9 ms).
TEST(MainPxModel, TimeOfDayTicksDropTheDateAndRoundToTheNearest) {
    // 45000.5 drops the day count 45000 and keeps half a day: 0.5 x 1e7 = 5000000.
    EXPECT_EQ(TimeOfDayTicks(45000.5), 5000000);
    EXPECT_EQ(TimeOfDayTicks(45000.0), 0);
    // 0.12345674 x 1e7 = 1234567.4 rounds down and 1234567.6 rounds up. One tick is 86400 s / 1e7
    // = 8.64 ms.
    EXPECT_EQ(TimeOfDayTicks(1.0 + 0.12345674), 1234567);
    EXPECT_EQ(TimeOfDayTicks(1.0 + 0.12345676), 1234568);
    EXPECT_EQ(TimeOfDayTicks(45000.0 + 0.99999999), 10000000);  // rounds up to a whole day's count
}

TEST(MainPxModel, RemoteRequestsAndTheirErrors) {
    FakeMainPxCtrlr c;
    c.canStart = true;
    // This start time gives the start reply's LParam: 0.25 x 1e7 = 2500000.
    c.startTime = 45000.25;

    EXPECT_TRUE(RemoteControl(0, &c, true, 0).Register);
    EXPECT_FALSE(RemoteControl(0, &c, true, 0).Send);

    // An unknown request number beeps and replies with the error code and error number 0.
    TRemoteReply r = RemoteControl(7, &c, true, 0);
    EXPECT_TRUE(r.Send && r.Beep);
    EXPECT_EQ(r.WParam, RemoteReplyError);
    EXPECT_EQ(r.LParam, 0);

    // Request 1 with unfound resonances, or with no controller at all, is refused with error
    // number 1 before anything is started.
    r = RemoteControl(1, &c, false, 0);  // unfound resonances: nothing started
    EXPECT_EQ(r.LParam, 1);
    EXPECT_EQ(c.starts, 0);
    EXPECT_EQ(RemoteControl(1, nullptr, true, 0).LParam, 1);

    // A start that begins measuring answers 1 with the acquisition's start time, not with Now,
    // which is 0 here.
    r = RemoteControl(1, &c, true, 0);
    EXPECT_EQ(c.starts, 1);
    EXPECT_FALSE(r.Beep);
    EXPECT_EQ(r.WParam, 1);
    EXPECT_EQ(r.LParam, 2500000);

    // The start above left the fake running, so request 3 restarts without asking.
    r = RemoteControl(3, &c, true, 0);
    EXPECT_EQ(r.WParam, 3);
    EXPECT_EQ(c.restarts, 1);

    // The stop reply carries Now's time of day, 0.75 x 1e7 = 7500000, rather than the start time,
    // and brings the window forward.
    r = RemoteControl(2, &c, true, 45001.75);
    EXPECT_EQ(r.WParam, 2);
    EXPECT_EQ(r.LParam, 7500000);
    EXPECT_TRUE(r.RaiseWindow);

    r = RemoteControl(2, &c, true, 0);  // nothing runs now
    EXPECT_EQ(r.WParam, RemoteReplyError);
    EXPECT_EQ(r.LParam, 2);
    EXPECT_EQ(RemoteControl(3, &c, true, 0).LParam, 1);

    c.running = c.measuring = true;
    // A stop that throws does not escape RemoteControl; it is answered with error number 3.
    c.stopThrows = true;
    EXPECT_EQ(RemoteControl(2, &c, true, 0).LParam, 3);

    FakeMainPxCtrlr noMeasuring;
    noMeasuring.canStart = true;
    // A start that leaves nothing measuring is answered with error number 4.
    noMeasuring.startBeginsMeasuring = false;
    r = RemoteControl(1, &noMeasuring, true, 0);
    EXPECT_EQ(r.WParam, RemoteReplyError);
    EXPECT_EQ(r.LParam, 4);
}

TEST(MainPxModel, CloseQuery) {
    FakeMainPxCtrlr c;
    // A close already under way is refused. A ready controller with nothing unsaved allows the
    // close. Without a controller, unsaved data windows give caCloseDataWindows.
    EXPECT_EQ(MainCloseQuery(true, false, &c, false).Answer, TCloseAnswer::caRefuse);
    EXPECT_EQ(MainCloseQuery(false, false, &c, false).Answer, TCloseAnswer::caAllow);
    EXPECT_EQ(MainCloseQuery(false, false, nullptr, true).Answer, TCloseAnswer::caCloseDataWindows);

    c.unsaved = true;
    TCloseQuery q = MainCloseQuery(false, false, &c, true);
    EXPECT_EQ(q.Answer, TCloseAnswer::caAsk);
    EXPECT_EQ(q.Text, "There is unsaved acquisition data that will be lost if you close. Do you want to proceed?");
    EXPECT_EQ(MainCloseQuery(false, true, &c, true).Answer, TCloseAnswer::caAllow);  // Shift skips the questions

    c.unsaved = false;
    // Once nothing is unsaved, modified data or notes ask with their own text.
    c.modified = true;
    EXPECT_EQ(MainCloseQuery(false, false, &c, false).Text,
              "There is modified acquisition data/notes that will be lost if you close. Do you want to proceed?");

    // A running measurement is refused with the error even with Shift held, although Shift
    // otherwise skips the questions.
    c.measuring = true;
    q = MainCloseQuery(false, true, &c, false);
    EXPECT_EQ(q.Answer, TCloseAnswer::caRefuseError);
    EXPECT_EQ(q.Text, CloseWhileMeasuringError);
}

// Ctrl held and the choice cancelled falls back to what is stored, as a start without Ctrl.
TEST(MainPxModel, StartupConnection) {
    // Options are built as use stored, stored family, chamber 6. Both simulation cases connect
    // family 5 with the stored chamber, and a choice already made connects nothing. A stored
    // family 2 is connected directly, a stored family 4 is searched for with the stored chamber,
    // and no stored instrument means a plain search.
    struct Case { bool simulate, chosen, useStored; std::int32_t family; TStartupConnect action; std::int32_t connectFamily; bool userChamber; };
    for (const Case& c : {Case{true, false, false, 2, TStartupConnect::scConnect, 5, true},
                          Case{true, true, true, 2, TStartupConnect::scConnect, 5, true},
                          Case{false, true, true, 2, TStartupConnect::scNone, 0, false},
                          Case{false, false, true, 2, TStartupConnect::scConnect, 2, true},
                          Case{false, false, true, 4, TStartupConnect::scSearch, 4, true},
                          Case{false, false, false, 2, TStartupConnect::scSearch, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.simulate << c.chosen << c.useStored << c.family);
        const TStartupChoice s = StartupConnection(c.simulate, c.chosen, {c.useStored, c.family, 6});
        EXPECT_EQ(s.Action, c.action);
        EXPECT_EQ(s.UseUserDefinedChamber, c.userChamber);
        if (s.Action == TStartupConnect::scConnect) {
            EXPECT_EQ(s.Family, c.connectFamily);
        }
        if (c.userChamber) {
            EXPECT_EQ(s.Chamber, 6);  // the stored chamber, also when simulating
        }
    }
}

// While backups fail the general panel says so first, bold and red, and its hint tells why;
// once one is written again the panel is as before.
TEST(MainPxModel, AFailingBackupLeadsTheGeneralPanelUntilOneIsWritten) {
    FakeMainPxCtrlr c;
    c.running = true;
    // The general panel is index 4. Its text is the failure label, two spaces, then the
    // controller's status, and its notes are the hint from BackupFailing.
    c.backupFailure = "The backup of the measurement cannot be written (No space left on device)";
    TMainStatusPanels s = MainStatusPanels(UpdateMainActions({}, &c), &c);
    EXPECT_EQ(s.Panels[4].Text, "BACKUP FAILING  Ready");
    EXPECT_TRUE(s.Panels[4].Bold && s.Panels[4].Red);
    EXPECT_EQ(s.Panels[4].Notes, c.backupFailure);

    // Each call asks the controller again, so clearing the hint is enough to restore the plain
    // panel.
    c.backupFailure.clear();
    s = MainStatusPanels(UpdateMainActions({}, &c), &c);
    EXPECT_EQ(s.Panels[4].Text, "Ready");
    EXPECT_FALSE(s.Panels[4].Bold || s.Panels[4].Red);
}

// Without a window manager nothing maximizes the window: it was left at Qt's 910 x 512 in the
// corner, and the data windows opened in it unreadable.
TEST(MainPxModel, TheMainWindowFillsTheScreenWithOrWithoutAWindowManager) {
    struct TCase {
        bool Debugger, StoredMaximized, WindowManager;
        TMainPlacement Placement;
    };
    // Without a debugger the stored state is ignored: the window is maximized under a window
    // manager and sized to the available area without one. Under a debugger the stored place holds
    // unless it was maximized, in which case the same rule applies.
    const TCase cases[] = {
        {false, false, true, TMainPlacement::mpMaximized},
        {false, false, false, TMainPlacement::mpAvailableArea},
        {false, true, false, TMainPlacement::mpAvailableArea},
        {true, false, true, TMainPlacement::mpStored},
        {true, false, false, TMainPlacement::mpStored},
        {true, true, true, TMainPlacement::mpMaximized},
        {true, true, false, TMainPlacement::mpAvailableArea},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Debugger << c.StoredMaximized << c.WindowManager);
        EXPECT_EQ(MainWindowPlacement(c.Debugger, c.StoredMaximized, c.WindowManager), c.Placement);
    }
}

// Restored from maximized under a window manager, the main window lay at the whole available
// area without its frame: its title bar above the screen (frame at -1,-20). With its frame it
// lies inside the available area; a stored place beyond it is moved back, a size beyond it cut.
TEST(MainPxModel, TheNormalPlaceLiesInsideTheAvailableAreaWithItsFrame) {
    using R = TMdiChildRect;
    const R available{0, 0, 1366, 740};
    // A one-pixel border with a 20-pixel title bar.
    const TFrameMargins frame{1, 20, 1, 1};
    struct TCase {
        R Wanted;
        R Normal;
    };
    // The third and fourth values act as width and height. The whole area gives 1366 - 1 - 1 =
    // 1364 and 740 - 20 - 1 = 719. A 900 x 600 window at 700,300 is moved back to 1366 - 1 - 900 =
    // 465 and 740 - 1 - 600 = 139.
    const TCase cases[] = {
        {available, R{1, 20, 1364, 719}},                  // the whole area: the frame around it inside
        {R{-1, -20, 900, 600}, R{1, 20, 900, 600}},        // above the screen: moved down
        {R{700, 300, 900, 600}, R{465, 139, 900, 600}},    // beyond the right and bottom edges: moved back
        {R{100, 100, 900, 600}, R{100, 100, 900, 600}},    // inside: kept
    };
    // After the table, an area starting 28 pixels down puts the window at 28 + 20 = 48 from the
    // top and 1 from the left.
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Wanted.Left << "," << c.Wanted.Top);
        EXPECT_EQ(MainWindowNormalRect(available, c.Wanted, frame), c.Normal);
    }
    // A panel at the top: the area starts below it.
    EXPECT_EQ(MainWindowNormalRect(R{0, 28, 1366, 740}, R{0, 0, 800, 600}, frame), (R{1, 48, 800, 600}));
}
