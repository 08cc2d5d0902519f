#include "acquisition/control/datawindow/UAcqCntnrForms.h"

#include "acquisition/core/data/UBackupRecovery.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "common/UCmnUtilMessages.h"
#include "testing/AcqCntnrFormsFixture.h"
#include "testing/LeBytes.h"
#include "testing/RecordingAcqDataCntnrWindow.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

// The close questions and refusal texts are compared verbatim, so any change of wording in the
// list must be repeated here.
const char* const UnsavedQuestion =
    "There is unsaved acquisition data that will be lost if you close. Do you want to save before closing?";
const char* const ModifiedQuestion =
    "There is modified acquisition data/notes that will be lost if you close. Do you want to save before closing?";
const char* const ClassicText =
    "Cannot open PellionClassic files. Please use PellionClassic or Sorvex for viewing this file.";
const char* const UnknownText = "Cannot open file. Unknown file version.";

// Prompts whose save choice first runs a hook: what the queue might run while a modal dialog
// is open.
class THookedPrompts : public TScriptedUserPrompts {
public:
    // BeforeSave runs inside the save dialog, which lets a test do what the queue could do while
    // that modal dialog is open, such as asking again to close the same window.
    bool SaveFile(TFileChoice& Choice) override {
        if (BeforeSave)
            BeforeSave();
        return TScriptedUserPrompts::SaveFile(Choice);
    }
    std::function<void()> BeforeSave;
};

class AcqCntnrFormsTest : public AcqDataCntnrTest {
protected:
    AcqCntnrFormsTest() {
        SetMainEventLoop(&FLoop);
        FMain->Forms = &FForms;
    }
    ~AcqCntnrFormsTest() override {
        FMain->Forms = nullptr;
        SetCurrent(nullptr);
        SetMainEventLoop(nullptr);
    }

    static void SetCurrent(const std::shared_ptr<TAcqDataContainer>& Container) {
        // CurrentAcqDataCntnr is only swapped while its guard is held.
        TCurrentAcqDataCntnrGuard guard(0, false);
        CurrentAcqDataCntnr = Container;
    }

    std::string PathOf(const std::string& Name) const { return UserDataFolder() + Name; }
    // Runs the queue until it is empty: a handler may post again.
    void Pump() {
        // processPending reports how many messages it ran. Looping until it reports zero also runs
        // the messages that handlers post along the way.
        while (FLoop.processPending() > 0) {
        }
    }
    // The user's edit of the notes.
    static void EditNotes(TAcqDataContainer& Container) { Container.Notes().SetModified(true); }

    std::shared_ptr<TRecordingAcqDataCntnrWindow> Window(std::int32_t Index) const {
        // dynamic_pointer_cast gives null for a listed window that is not a recording window.
        return std::dynamic_pointer_cast<TRecordingAcqDataCntnrWindow>(FForms.Items(Index));
    }
    std::shared_ptr<TRecordingAcqDataCntnrWindow> Show(const std::shared_ptr<TAcqDataContainer>& Container) {
        return std::dynamic_pointer_cast<TRecordingAcqDataCntnrWindow>(FForms.CreateFormAndAddToList(Container));
    }

    std::shared_ptr<TAcqDataContainerKt> StoppedAcquisition() { return StoppedFourSensorAcquisition(ClockNow()); }

    // A saved four-sensor measurement.
    std::string SavedFile(const std::string& Name) {
        StoppedAcquisition()->SaveToFile(PathOf(Name));
        return PathOf(Name);
    }

    EventLoop FLoop;
    std::shared_ptr<TMainWindowStandIn> FMain = std::make_shared<TMainWindowStandIn>(FLoop);
    TRecordingAcqDataCntnrFormFactory FFactory{FLoop};
    THookedPrompts FPrompts;
    TFakeDesktop FDesktop;
    TAcqCntnrForms FForms{FFactory, FMain};
};

std::string MessageOf(const std::function<void()>& Run) {
    try {
        Run();
    } catch (const Exception& E) {
        return E.Message();
    }
    return "(nothing raised)";
}

} // namespace

// ---- Opening files

// Whatever name reaches an open file, its window comes to the front; the file is not read again,
// which shows here because it no longer holds a data file.
TEST_F(AcqCntnrFormsTest, OpeningAShownFileFrontsItsWindowAndReadsNothing) {
    // The file is opened once, then overwritten with 64 bytes that are no data file, so any later
    // read would fail and only a match by name can succeed.
    const std::string file = SavedFile("run.pld");
    FForms.OpenFile(file);
    ASSERT_EQ(FForms.Count(), 1);
    WriteBytes(file, TBytes(64, 0xEE));
    fs::create_symlink(file, PathOf("link.pld"));
    const std::string folder = fs::path(UserDataFolder()).parent_path().filename().string();
    // The names are the path itself, a symlink, a path through the parent folder and a path
    // through "."; each must resolve to the one open window.
    for (const std::string& name : {file, PathOf("link.pld"), PathOf("../" + folder + "/run.pld"), PathOf("./run.pld")}) {
        SCOPED_TRACE(name);
        // BringToFront is counted before each open, so each name must add exactly one more call.
        const auto fronted = std::count(Window(0)->Calls.begin(), Window(0)->Calls.end(), "BringToFront");
        EXPECT_NO_THROW(FForms.OpenFile(name));
        EXPECT_EQ(FForms.Count(), 1);
        EXPECT_EQ(FFactory.MadeCount(), 1);
        EXPECT_EQ(std::count(Window(0)->Calls.begin(), Window(0)->Calls.end(), "BringToFront"), fronted + 1);
    }
    // A file gone since is still known by its name.
    fs::remove(file);
    EXPECT_NO_THROW(FForms.OpenFile(file));
    EXPECT_EQ(FFactory.MadeCount(), 1);
}

TEST_F(AcqCntnrFormsTest, FilesOfAnotherKindAreRefusedWithTheirTextAndMakeNoWindow) {
    struct Case {
        const char* name;
        TBytes bytes;
        const char* text;
    };
    // A valid data file's bytes under a .txt name are still refused, so the name counts as well as
    // the content.
    const TBytes dataFile = FileBytes(SavedFile("run.pld"));
    const Case cases[] = {
        {"old.pld", TLeBytes().raw("\x01Pellion data file\x02\x03\x04\x05\x06\x07 and more").bytes(), ClassicText},
        {"run.txt", dataFile, UnknownText},
        {"foreign.pld", TLeBytes().raw("Created by Sorvex\r\n").i32(40000).bytes(), UnknownText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(PathOf(c.name), c.bytes);
        EXPECT_EQ(MessageOf([&] { FForms.OpenFile(PathOf(c.name)); }), c.text);
    }
    // A missing file gets the unknown-version text rather than a separate file error.
    EXPECT_EQ(MessageOf([&] { FForms.OpenFile(PathOf("missing.pld")); }), UnknownText);
    EXPECT_EQ(FForms.Count(), 0);
    EXPECT_EQ(FFactory.MadeCount(), 0);
}

TEST_F(AcqCntnrFormsTest, ADamagedDataFileRaisesAndMakesNoWindow) {
    const TBytes whole = FileBytes(SavedFile("run.pld"));
    // Both half the file and all but its last 3 bytes are damaged files, and neither may leave a
    // window behind or even have one made.
    for (std::size_t size : {whole.size() / 2, whole.size() - 3}) {
        SCOPED_TRACE(size);
        WriteBytes(PathOf("cut.pld"), TBytes(whole.begin(), whole.begin() + std::ptrdiff_t(size)));
        EXPECT_THROW(FForms.OpenFile(PathOf("cut.pld")), std::exception);
        EXPECT_EQ(FForms.Count(), 0);
        EXPECT_EQ(FFactory.MadeCount(), 0);
    }
}

// The window of a file is drawn as a new window should be: caption the file name, notes
// untouched, sensor plots shown, and the pressure handed to the temperature view when shown.
TEST_F(AcqCntnrFormsTest, AFourSensorFileStoredAsModelZeroOpensAFourSensorWindow) {
    for (bool pressure : {true, false}) {
        SCOPED_TRACE(pressure);
        auto kt = StoppedAcquisition();
        kt->SetShowPressure(pressure);
        kt->SaveToFile(PathOf("four.pld"));
        TBytes bytes = FileBytes(PathOf("four.pld"));
        // The model field sits 4 bytes past the header magic and the instrument version 4 bytes
        // after that; only the first byte of each is overwritten.
        const std::size_t modelAt = ProgramFileHeader.Magic.size() + 4;
        bytes[modelAt] = 0;      // the one-sensor model
        bytes[modelAt + 4] = 4;  // instrument version 4
        const std::string file = PathOf(pressure ? "model0.pld" : "model0 without pressure.pld");
        WriteBytes(file, bytes);

        FForms.OpenFile(file);
        auto w = Window(FForms.Count() - 1);
        const std::shared_ptr<TAcqDataContainer> c = w->AcqDataCntnr();
        // Stored model 0 with instrument version 4 must open as chamber model 3 with four sensors
        // and their points.
        EXPECT_EQ(c->ChamberModel(), 3);
        EXPECT_EQ(c->Xtals().Count(), 4);
        EXPECT_EQ(c->Xtals().Items(3).Resonances().Items(0).Series().Count(), 2);
        EXPECT_EQ(c->Form().get(), w.get());
        EXPECT_EQ(w->Caption(), file);
        EXPECT_TRUE(w->XtalChartsVisible());
        EXPECT_FALSE(c->Notes().Modified());
        // The temperature view gets the pressure series exactly once when pressure is shown, and
        // not at all otherwise.
        EXPECT_EQ(std::count(w->Calls.begin(), w->Calls.end(), "SetPressureSeries"), pressure ? 1 : 0);
    }
}

// ---- Closing

TEST_F(AcqCntnrFormsTest, AWindowClosesOnlyAfterTheRightQuestion) {
    enum class TData { Running, Unsaved, ModifiedOnly, Untouched };
    struct Case {
        const char* name;
        TData data;
        bool shift;
        std::vector<std::int32_t> answers;
        std::string saveTo;  // empty: the save is cancelled
        bool closes;
        std::vector<std::string> questions;
    };
    // A running acquisition asks nothing, stays open and asks the main window to stop, with or
    // without Shift. For unsaved data, Shift skips the question and closes. Yes followed by a
    // cancelled save keeps the window.
    const Case cases[] = {
        {"running acquisition", TData::Running, false, {}, "", false, {}},
        {"running acquisition, Shift", TData::Running, true, {}, "", false, {}},
        {"unsaved, Yes, save cancelled", TData::Unsaved, false, {mrYes}, "", false, {UnsavedQuestion}},
        {"unsaved, Yes, saved", TData::Unsaved, false, {mrYes}, "saved.pld", true, {UnsavedQuestion}},
        {"unsaved, No", TData::Unsaved, false, {mrNo}, "", true, {UnsavedQuestion}},
        {"unsaved, Cancel", TData::Unsaved, false, {mrCancel}, "", false, {UnsavedQuestion}},
        {"unsaved, Shift", TData::Unsaved, true, {}, "", true, {}},
        {"modified only, No", TData::ModifiedOnly, false, {mrNo}, "", true, {ModifiedQuestion}},
        {"untouched", TData::Untouched, false, {}, "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<TAcqDataContainer> container;
        // Running and Unsaved cases use a stopped measurement with points and a backup; the other
        // cases use a fresh container.
        if (c.data == TData::Running || c.data == TData::Unsaved)
            container = StoppedAcquisition();
        else
            container = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        const std::string backup = container->BackupDataFile();
        auto w = Show(container);
        if (c.data == TData::Running)
            container->SetAcqRunning(true);
        if (c.data == TData::ModifiedOnly)
            EditNotes(*container);
        FDesktop.Shift = c.shift;
        for (std::int32_t a : c.answers)
            FPrompts.Answer(a);
        // Only a Yes reaches the save dialog, so a file choice is queued only then; an empty name
        // cancels the save.
        if (!c.answers.empty() && c.answers[0] == mrYes)
            FPrompts.ChooseFile(c.saveTo.empty() ? "" : PathOf(c.saveTo));
        FPrompts.Clear();
        FMain->Messages.clear();

        // The close itself is posted, so nothing is asked or released until Pump runs the queue.
        ASSERT_TRUE(w->UserCloses());
        Pump();

        EXPECT_EQ(FPrompts.MessageTexts(), c.questions);
        for (const TRecordedPrompt& p : FPrompts.Prompts()) {
            if (p.Kind == TRecordedPrompt::pkMessage) {
                // Every close question offers Yes, No and Cancel.
                EXPECT_EQ(p.Box.Buttons, mbYesNoCancel);
            }
        }
        EXPECT_EQ(w->Released, c.closes);
        EXPECT_EQ(FForms.Count(), c.closes ? 0 : 1);
        const bool askedToStop = std::count(FMain->Messages.begin(), FMain->Messages.end(), WM_ASK_STOP_ACQUISITION) == 1;
        EXPECT_EQ(askedToStop, c.data == TData::Running);
        // The backup disappears exactly when the window closes; containers without a backup file
        // name are skipped here.
        if (!backup.empty()) {
            EXPECT_EQ(fs::exists(backup), !c.closes);
        }
        if (!c.saveTo.empty()) {
            // A case that saved must have written a file that opens again with the measurement's
            // points.
            EXPECT_EQ(OpenAcqDataFile(PathOf(c.saveTo))->Xtals().Items(3).Resonances().Items(0).Series().Count(), 2);
        }

        // Stopping the run and closing with Shift held empties the list without questions for the
        // next case.
        container->SetAcqRunning(false);
        FDesktop.Shift = true;
        FForms.CloseAllForms();
        FDesktop.Shift = false;
        fs::remove(PathOf("saved.pld"));
    }
}

TEST_F(AcqCntnrFormsTest, TheCurrentContainerOutlivesItsWindowAndOthersAreFreed) {
    std::shared_ptr<TAcqDataContainer> current = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    SetCurrent(current);
    std::weak_ptr<TAcqDataContainer> other;
    {
        // The inner scope leaves the list as the only owner of this container.
        std::shared_ptr<TAcqDataContainer> opened = MakeAcqDataCntnr<TAcqDataContainerKm>(4);
        other = opened;
        Show(opened);
    }
    Show(current);
    // After this reset only the global current-container reference still holds current.
    current.reset();
    ASSERT_FALSE(other.expired());

    // Closing frees the container the list alone held, while the current one survives, detached
    // from its window.
    FForms.CloseAllForms();
    EXPECT_EQ(FForms.Count(), 0);
    EXPECT_TRUE(other.expired());
    TCurrentAcqDataCntnrGuard guard(0, false);
    ASSERT_NE(guard.Container(), nullptr);
    // The survivor must be the Kt container, told apart from the freed one by its chamber model 3.
    EXPECT_EQ(guard.Container()->ChamberModel(), 3);
    EXPECT_FALSE(guard.Container()->HasForm());
}

// The windows are asked about from the last to the first; one the user keeps stays listed.
TEST_F(AcqCntnrFormsTest, ClosingAllAsksFromTheLastWindowAndKeepsWhatTheUserKeeps) {
    Show(StoppedAcquisition());
    auto modified = Show(MakeAcqDataCntnr<TAcqDataContainerKt>(4));
    EditNotes(*modified->AcqDataCntnr());
    Show(MakeAcqDataCntnr<TAcqDataContainerKm>(4));
    // Answers are used from the last window to the first: the fresh Km window asks nothing, the
    // modified one gets No, and the unsaved one gets Cancel.
    FPrompts.Answer(mrNo);      // the modified one goes
    FPrompts.Answer(mrCancel);  // the unsaved one stays

    FForms.CloseAllForms();
    EXPECT_EQ(FPrompts.MessageTexts(), (std::vector<std::string>{ModifiedQuestion, UnsavedQuestion}));
    ASSERT_EQ(FForms.Count(), 1);
    EXPECT_TRUE(FForms.UnsavedData());
}

// A close request that waited in the queue while its window went, or that comes while its
// window's question is open, closes nothing and asks nothing.
TEST_F(AcqCntnrFormsTest, ALateOrRepeatedCloseRequestDoesNothing) {
    auto w = Show(StoppedAcquisition());
    // Two close requests are queued for one window. With Shift held, the first closes the window
    // and the second finds it gone, so two results are recorded and only one of them is true.
    w->UserCloses();
    w->UserCloses();
    FDesktop.Shift = true;
    Pump();
    EXPECT_EQ(std::count(FMain->Closed.begin(), FMain->Closed.end(), true), 1);
    EXPECT_EQ(FMain->Closed.size(), 2u);

    FDesktop.Shift = false;
    auto asked = Show(StoppedAcquisition());
    std::vector<bool> reentered;
    // During the save dialog of the first close, a second close of the same window must refuse.
    FPrompts.BeforeSave = [&] { reentered.push_back(FForms.CloseFormContainer(asked)); };
    FPrompts.Answer(mrYes);
    FPrompts.ChooseFile("");
    FPrompts.Clear();
    // The save is cancelled with an empty name, so the outer close returns false, the window
    // stays, and only one question was asked.
    EXPECT_FALSE(FForms.CloseFormContainer(asked));
    EXPECT_EQ(reentered, std::vector<bool>{false});
    EXPECT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FForms.Count(), 1);

    // A request whose window is gone altogether.
    std::weak_ptr<IAcqDataCntnrWindow> gone;
    {
        // This window is made and released outside the list. Once its weak pointer has expired, a
        // close message carrying it must return false.
        auto made = FFactory.CreateAcqDataCntnrForm(MakeAcqDataCntnr<TAcqDataContainerKm>(4));
        gone = made;
        made->Release();
    }
    ASSERT_TRUE(gone.expired());
    EXPECT_FALSE(FForms.CloseFormOfMessage(
        TMessage(WM_CLOSE_CNTNR_FORM, 0, std::make_shared<TCloseCntnrFormRequest>(TCloseCntnrFormRequest{gone}))));
}

// The user's close comes inside the toolkit's close event; at the program's end, with the main
// window's queue closed, it leaves quietly and the window stays for the shutdown to release.
TEST_F(AcqCntnrFormsTest, AUsersCloseAfterTheMainQueueClosedEndsQuietly) {
    auto w = Show(StoppedAcquisition());
    // Closing the loop stands in for the program's end, when the main window's queue no longer
    // accepts messages.
    FLoop.close();
    EXPECT_NO_THROW(w->UserCloses());
    EXPECT_EQ(FForms.Count(), 1);
    EXPECT_FALSE(w->Released);
}

// The windows still open when the list goes are released with it; a measurement lives on only
// where someone else holds it.
TEST_F(AcqCntnrFormsTest, TheListReleasesTheWindowsItLeavesOpen) {
    std::shared_ptr<IAcqDataCntnrWindow> w;
    std::weak_ptr<TAcqDataContainer> shown;
    {
        // The list is destroyed at the end of this block, so it must release its open window and
        // free the container that it alone held.
        TAcqCntnrForms forms(FFactory, FMain);
        std::shared_ptr<TAcqDataContainer> c = StoppedAcquisition();
        shown = c;
        w = forms.CreateFormAndAddToList(c);
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<TRecordingAcqDataCntnrWindow>(w)->Released);
    EXPECT_TRUE(shown.expired());
}

// ---- Stopped acquisitions

TEST_F(AcqCntnrFormsTest, EachStoppedAcquisitionGetsTheNextUnsavedNumber) {
    auto first = Show(StoppedAcquisition());
    auto second = Show(StoppedAcquisition());
    // The null window is ignored. Each stopped window gets WM_END_ACQUISITION with its flag in
    // WParam and the next unsaved number in LParam: 1, then 2.
    FForms.OnStopAcquisition(first, true);
    FForms.OnStopAcquisition(nullptr, true);
    FForms.OnStopAcquisition(second, false);
    FLoop.processPending();
    EXPECT_EQ(FForms.UnsavedCount(), 2);
    ASSERT_EQ(first->Messages.size(), 1u);
    EXPECT_EQ(first->Messages[0].Msg, WM_END_ACQUISITION);
    EXPECT_EQ(first->Messages[0].WParam, 1u);
    EXPECT_EQ(first->Messages[0].LParam, 1);
    ASSERT_EQ(second->Messages.size(), 1u);
    EXPECT_EQ(second->Messages[0].WParam, 0u);
    EXPECT_EQ(second->Messages[0].LParam, 2);

    // The count only grows: closing the windows does not give a number back.
    FDesktop.Shift = true;
    FForms.CloseAllForms();
    auto third = Show(StoppedAcquisition());
    FForms.OnStopAcquisition(third, true);
    FLoop.processPending();
    ASSERT_EQ(third->Messages.size(), 1u);
    EXPECT_EQ(third->Messages[0].LParam, 3);
}

// ---- The active window

TEST_F(AcqCntnrFormsTest, TheActiveWindowIsTheTopmostListedOne) {
    // On an empty list there is no active index or window, save and export return false, and there
    // are no system parameters.
    EXPECT_EQ(FForms.ActiveDataFormIndex(), -1);
    EXPECT_EQ(FForms.GetActiveDataCntnrForm(), nullptr);
    EXPECT_FALSE(FForms.SaveActiveDataWithUserInput());
    EXPECT_FALSE(FForms.ExportActiveDataWithUserInput());
    EXPECT_FALSE(FForms.CurrentDataFormHasSystemParams());
    EXPECT_EQ(FForms.ActiveDataFormContainer(), nullptr);

    auto a = Show(MakeAcqDataCntnr<TAcqDataContainerKt>(4));
    auto b = Show(MakeAcqDataCntnr<TAcqDataContainerKt>(4));
    auto c = Show(MakeAcqDataCntnr<TAcqDataContainerKt>(4));
    EXPECT_EQ(FForms.ActiveDataFormIndex(), 2);
    struct Step {
        std::shared_ptr<TRecordingAcqDataCntnrWindow> clicked;
        std::int32_t index;
    };
    for (const Step& s : {Step{a, 0}, Step{c, 2}, Step{b, 1}, Step{a, 0}}) {
        // Activating a window raises it, while the index reported is its position in the list, not
        // its place in the stacking order.
        FFactory.Activate(*s.clicked);
        EXPECT_EQ(FForms.ActiveDataFormIndex(), s.index);
        EXPECT_EQ(FForms.GetActiveDataCntnrForm(), s.clicked);
        EXPECT_EQ(FForms.ActiveDataFormContainer(), s.clicked->AcqDataCntnr());
    }
    // A data window that is not listed (a recovered backup's) is passed over.
    auto unlisted = FFactory.CreateAcqDataCntnrForm(MakeAcqDataCntnr<TAcqDataContainerKm>(4));
    // Even after the unlisted window is made, the index still names a.
    EXPECT_EQ(FForms.ActiveDataFormIndex(), 0);
    unlisted->Release();

    FForms.CloseActiveCntnrForm();
    EXPECT_EQ(FForms.Count(), 2);
    EXPECT_TRUE(a->Released);
    EXPECT_EQ(FForms.Items(0), b);
    // After a closes, b is active because it was activated after c.
    EXPECT_EQ(FForms.ActiveDataFormIndex(), 0);  // b was on top of c
    EXPECT_EQ(FForms.GetActiveDataCntnrForm(), b);
    // An index outside the list raises ERangeError rather than returning null.
    EXPECT_THROW(FForms.Items(2), ERangeError);
    EXPECT_THROW(FForms.GetAcqForm(-1), ERangeError);
}

// Save and export go to the active window; only a container read from a file of ours carries
// system parameters.
TEST_F(AcqCntnrFormsTest, SaveExportAndSystemParamsFollowTheActiveWindow) {
    auto unsaved = Show(StoppedAcquisition());
    EXPECT_FALSE(FForms.CurrentDataFormHasSystemParams());
    FPrompts.ChooseFile(PathOf("saved.pld"));
    // After saving, the caption becomes the saved path and the data no longer counts as unsaved.
    EXPECT_TRUE(FForms.SaveActiveDataWithUserInput());
    EXPECT_EQ(unsaved->Caption(), PathOf("saved.pld"));
    EXPECT_FALSE(FForms.UnsavedData());
    unsaved->ExportTo = PathOf("saved.txt");
    EXPECT_TRUE(FForms.ExportActiveDataWithUserInput());
    EXPECT_TRUE(fs::exists(PathOf("saved.txt")));

    FForms.OpenFile(PathOf("saved.pld"));
    EXPECT_EQ(FForms.Count(), 1);  // the saved window shows that file already
    FForms.OpenFile(SavedFile("other.pld"));
    ASSERT_EQ(FForms.Count(), 2);
    // The window of other.pld, read from a file, carries system parameters; activating the unsaved
    // window switches the answer back to false.
    EXPECT_TRUE(FForms.CurrentDataFormHasSystemParams());
    FFactory.Activate(*unsaved);
    EXPECT_FALSE(FForms.CurrentDataFormHasSystemParams());
}

// ---- What all the windows hold

TEST_F(AcqCntnrFormsTest, UnsavedModifiedAndOngoingLookAtEveryWindow) {
    auto untouched = Show(MakeAcqDataCntnr<TAcqDataContainerKt>(4));
    EXPECT_FALSE(FForms.UnsavedData());
    EXPECT_FALSE(FForms.UserModified());
    EXPECT_FALSE(FForms.OngoingAcquisition());

    EditNotes(*untouched->AcqDataCntnr());
    // Edited notes count as user-modified but not as unsaved data.
    EXPECT_FALSE(FForms.UnsavedData());
    EXPECT_TRUE(FForms.UserModified());

    Show(StoppedAcquisition());
    EXPECT_TRUE(FForms.UnsavedData());

    // Ongoing: the window of the current container, or of a container in pre-acquisition.
    std::shared_ptr<TAcqDataContainer> current = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    SetCurrent(current);
    EXPECT_FALSE(FForms.OngoingAcquisition());
    Show(current);
    EXPECT_TRUE(FForms.OngoingAcquisition());
    SetCurrent(nullptr);
    EXPECT_FALSE(FForms.OngoingAcquisition());
    untouched->AcqDataCntnr()->SetPreAcqRunning(true);
    EXPECT_TRUE(FForms.OngoingAcquisition());
}

TEST_F(AcqCntnrFormsTest, DeletingAllBackupsReachesEveryWindowsContainer) {
    auto a = StoppedAcquisition();
    auto b = StoppedAcquisition();
    Show(a);
    Show(b);
    // This container has no backup, and deleting all backups must still reach the other two.
    Show(MakeAcqDataCntnr<TAcqDataContainerKm>(4));  // without a backup
    const std::string backupA = a->BackupDataFile(), backupB = b->BackupDataFile();
    ASSERT_TRUE(fs::exists(backupA));
    ASSERT_TRUE(fs::exists(backupB));
    FForms.DeleteAllBackupFiles();
    EXPECT_FALSE(fs::exists(backupA));
    EXPECT_FALSE(fs::exists(backupB));
}

TEST_F(AcqCntnrFormsTest, NamesAreFileNamesWithoutFolderElseCaptions) {
    FForms.OpenFile(SavedFile("run one.pld"));
    auto fresh = Show(MakeAcqDataCntnr<TAcqDataContainerKt>(4));
    fresh->SetCaption("Acquisition 2");
    std::vector<TAcqDataFormEntry> forms{{"kept", nullptr}};
    // Entries are appended after the ones already in the vector. A window read from a file is
    // named by its file name without the folder, and a fresh window by its caption.
    FForms.AddAcqDataFormsToStrings(forms);
    ASSERT_EQ(forms.size(), 3u);
    EXPECT_EQ(forms[0].Text, "kept");
    EXPECT_EQ(forms[1].Text, "run one.pld");
    EXPECT_EQ(forms[1].Form, FForms.Items(0));
    EXPECT_EQ(forms[2].Text, "Acquisition 2");
    EXPECT_EQ(forms[2].Form, fresh);
    std::vector<TAcqDataCntnrEntry> cntnrs;
    FForms.AddAcqDataCntnrsToStrings(cntnrs);
    ASSERT_EQ(cntnrs.size(), 2u);
    EXPECT_EQ(cntnrs[0].Text, "run one.pld");
    EXPECT_EQ(cntnrs[0].Container, FForms.Items(0)->AcqDataCntnr());
    EXPECT_EQ(cntnrs[1].Container, fresh->AcqDataCntnr());
}

// ---- A measurement's way through its window and back

TEST_F(AcqCntnrFormsTest, AMeasurementSavedClosedAndReopenedIsTheSame) {
    std::shared_ptr<TAcqDataContainerKt> kt = StoppedAcquisition();
    auto w = Show(kt);
    FPrompts.ChooseFile(PathOf("round.pld"));
    ASSERT_TRUE(FForms.SaveActiveDataWithUserInput());
    w->ExportTo = PathOf("before.txt");
    ASSERT_TRUE(FForms.ExportActiveDataWithUserInput());
    // Blocks, events and notes are captured before the test drops its own reference, leaving the
    // window as the container's only owner.
    const TBytes measured = MeasuredBlocks(*kt);
    const TBytes events = EventBlock(*kt);
    const TStringArray notes = kt->Notes().Strings();
    const std::weak_ptr<TAcqDataContainer> saved = kt;
    kt.reset();

    // The measurement was saved, so the window closes without a question and its container is
    // freed.
    FForms.CloseActiveCntnrForm();  // saved: no question
    EXPECT_TRUE(FPrompts.MessageTexts().empty());
    EXPECT_EQ(FForms.Count(), 0);
    EXPECT_TRUE(saved.expired());

    FForms.OpenFile(PathOf("round.pld"));
    ASSERT_EQ(FForms.Count(), 1);
    const std::shared_ptr<TAcqDataContainer> back = FForms.Items(0)->AcqDataCntnr();
    // Sensor 1's second resonance must come back with all three points.
    EXPECT_EQ(back->Xtals().Items(0).Resonances().Items(1).Series().Count(), 3);
    EXPECT_EQ(back->Notes().Strings(), notes);
    ASSERT_NE(back->LiqHndlrEventSeries(), nullptr);
    EXPECT_EQ(back->LiqHndlrEventSeries()->Count(), 2);
    EXPECT_EQ(EventBlock(*back), events);
    EXPECT_EQ(back->ActPressureSeries().Count(), 2);
    EXPECT_EQ(back->ActPressureSeries().GetAcqActPress(0)[1], 1.75);
    // Every value, temperature, note and pressure, as the file's own blocks write them (an
    // opened file's settings are the program's, not the file's).
    EXPECT_EQ(MeasuredBlocks(*back), measured);

    Window(0)->ExportTo = PathOf("after.txt");
    ASSERT_TRUE(FForms.ExportActiveDataWithUserInput());
    const std::string text = FileContent(PathOf("after.txt"));
    EXPECT_EQ(text, FileContent(PathOf("before.txt")));
    const std::string firstLine = text.substr(0, text.find('\n'));
    EXPECT_TRUE(firstLine.starts_with("Time_1 [s]\tf3_1 [Hz]\tD3_1 [ppm]")) << firstLine;
}

// ---- Backups found at start-up

TEST_F(AcqCntnrFormsTest, RecoveredBackupsAreShownAndOfferedForSaving) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> answers;
        bool save;
        bool kept;
    };
    // Yes leads to a save, and only a completed save deletes the backup. No asks a second
    // question, and only Yes to that second question deletes the backup without saving.
    const Case cases[] = {
        {"Yes, saved", {mrYes}, true, false},
        {"Yes, save cancelled", {mrYes}, false, true},
        {"No, then No", {mrNo, mrNo}, false, true},
        {"No, then Yes", {mrNo, mrYes}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the backup file written for this stopped acquisition is kept; the container itself
        // goes at the end of the statement.
        const std::string backup = StoppedAcquisition()->BackupDataFile();
        ASSERT_TRUE(fs::exists(backup));
        for (std::int32_t a : c.answers)
            FPrompts.Answer(a);
        if (c.answers[0] == mrYes)
            FPrompts.ChooseFile(c.save ? PathOf("recovered.pld") : "");
        FPrompts.Clear();

        RecoverBackupFiles(FForms);

        EXPECT_EQ(fs::exists(backup), c.kept);
        EXPECT_EQ(fs::exists(PathOf("recovered.pld")), c.save);
        // One message per answer is expected, each of them offering only Yes and No.
        EXPECT_EQ(FPrompts.MessageTexts().size(), c.answers.size());
        for (const TRecordedPrompt& p : FPrompts.Prompts()) {
            if (p.Kind == TRecordedPrompt::pkMessage) {
                EXPECT_EQ(p.Box.Buttons, mbYesNo);
            }
        }
        if (c.answers[0] == mrYes) {
            ASSERT_EQ(FPrompts.Prompts().back().Kind, TRecordedPrompt::pkSave);
            // The save proposes a data file beside the backup, never the backup itself.
            EXPECT_EQ(fs::path(FPrompts.Prompts().back().Choice.FileName).extension(), ".pld");
        }
        const auto window = FFactory.Made(FFactory.MadeCount() - 1);
        EXPECT_EQ(window, nullptr);  // released and let go
        EXPECT_EQ(FForms.Count(), 0);
        // The backup and any saved file are removed so the next case starts without them.
        fs::remove(backup);
        fs::remove(PathOf("recovered.pld"));
    }
}

// While the recovery asks, its window shows the container; the user's close then does nothing,
// and afterwards the window is gone without the container, which the recovery frees.
TEST_F(AcqCntnrFormsTest, ARecoveredWindowShowsItsContainerUntilTheRecoveryReleasesIt) {
    // Only the backup is needed here, for the recovery to find.
    StoppedAcquisition();
    std::shared_ptr<TRecordingAcqDataCntnrWindow> seen;
    std::int32_t pointsSeen = -1;
    bool releasedByClose = true;
    // Inside the save dialog the hook records the recovered window and its points, tries the
    // user's close, and runs the queue to show that this close releases nothing.
    FPrompts.BeforeSave = [&] {
        seen = FFactory.Made(0);
        pointsSeen = seen->AcqDataCntnr()->Xtals().Items(0).Resonances().Items(1).Series().Count();
        seen->UserCloses();
        FLoop.processPending();
        releasedByClose = seen->Released;
    };
    FPrompts.Answer(mrYes);
    FPrompts.ChooseFile("");
    RecoverBackupFiles(FForms);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(pointsSeen, 3);
    EXPECT_FALSE(releasedByClose);
    // The refused close posted nothing to the main window.
    EXPECT_TRUE(FMain->Messages.empty());
    EXPECT_TRUE(seen->XtalChartsVisible());
    EXPECT_TRUE(seen->Released);
    // After the recovery has released the window, the window no longer holds the container.
    EXPECT_EQ(seen->AcqDataCntnr(), nullptr);
    EXPECT_EQ(FForms.Count(), 0);
}
