#include "acquisition/ui/datawindow/UAcqDataCntnrFormFactory.h"

#include "acquisition/core/data/UBackupRecovery.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "acquisition/ui/datawindow/FAcqDataCntnrPx.h"
#include "common/UCmnUtilMessages.h"
#include "testing/AcqCntnrFormsFixture.h"
#include "testing/AcqDataCntnrFill.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace fs = std::filesystem;

namespace acqcntnrforms_tests {

// The list over real data windows in an MDI area, as the main window will hold it.
class AcqCntnrFormsInArea : public AcqDataCntnrTest {
protected:
    // The main loop is set before any window is made, because the list's close handling is queued
    // on it.
    AcqCntnrFormsInArea() {
        SetMainEventLoop(&FLoop);
        FMain->Forms = &FForms;
        FArea.resize(1200, 760);
        FArea.show();
    }
    ~AcqCntnrFormsInArea() override {
        FMain->Forms = nullptr;
        SetMainEventLoop(nullptr);
    }

    // The name is appended to the folder string as it stands, with no separator added.
    std::string PathOf(const std::string& Name) const { return UserDataFolder() + Name; }
    // Qt's events and the loop's messages until both are quiet; windows let go are deleted.
    void Pump() {
        do {
            // processEvents alone does not carry out deleteLater deletions, so the deferred
            // deletes are sent explicitly first.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        } while (FLoop.processPending() > 0);
    }
    std::shared_ptr<TfrmAcqDataCntnr> Form(std::int32_t Index) const {
        // Null when the item at Index is not a TfrmAcqDataCntnr.
        return std::dynamic_pointer_cast<TfrmAcqDataCntnr>(FForms.Items(Index));
    }
    static QMdiSubWindow* Sub(const std::shared_ptr<TfrmAcqDataCntnr>& Form) {
        // Null when the form's parent is not an MDI sub-window.
        return qobject_cast<QMdiSubWindow*>(Form->parentWidget());
    }
    std::shared_ptr<TfrmAcqDataCntnr> Show(const std::shared_ptr<TAcqDataContainer>& Container) {
        // The pump lets the new window be shown and activated before the caller checks it.
        auto form = std::dynamic_pointer_cast<TfrmAcqDataCntnr>(FForms.CreateFormAndAddToList(Container));
        Pump();
        return form;
    }
    // A saved four-sensor measurement of 20 minutes, three overtones a sensor.
    std::string PictureFile(const std::string& Name, const std::string& Note) {
        std::shared_ptr<TAcqDataContainer> c = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
        // Times are in days, so i / 1440.0 steps one minute. The 21 temperatures cover minutes 0
        // to 20 and rise from 24.6 to 25.0.
        c->SetAcqStartTime(46000.5);
        FillAllSensors(*c, 3, 21, 60);
        for (int i = 0; i <= 20; ++i)
            c->ActTemperatureSeries().AddActTemperature(46000.5 + i / 1440.0, 24.6 + 0.02 * i);
        c->Notes().AddText(Note, -1, TFontStyles{}, 0);
        c->SaveToFile(PathOf(Name));
        return PathOf(Name);
    }

    EventLoop FLoop;
    QMdiArea FArea;
    TAcqDataCntnrMdiFactory FFactory{FArea};
    std::shared_ptr<TMainWindowStandIn> FMain = std::make_shared<TMainWindowStandIn>(FLoop);
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
    TAcqCntnrForms FForms{FFactory, FMain};
};

} // namespace acqcntnrforms_tests

using namespace acqcntnrforms_tests;

// The active data window is the area's topmost one; other sub-windows on top are passed over.
TEST_F(AcqCntnrFormsInArea, TheActiveWindowFollowsTheAreasActivation) {
    // -1 while the list holds no window.
    EXPECT_EQ(FForms.ActiveDataFormIndex(), -1);
    auto a = Show(MakeAcqDataCntnr<TAcqDataContainerKt>(4));
    auto b = Show(MakeAcqDataCntnr<TAcqDataContainerKt>(4));
    auto c = Show(MakeAcqDataCntnr<TAcqDataContainerKm>(4));
    // The window shown last is on top.
    EXPECT_EQ(FForms.ActiveDataFormIndex(), 2);
    struct Step {
        std::shared_ptr<TfrmAcqDataCntnr> clicked;
        std::int32_t index;
    };
    // List indices follow creation order, not activation, so each activated window keeps its
    // index.
    for (const Step& s : {Step{a, 0}, Step{c, 2}, Step{b, 1}}) {
        FArea.setActiveSubWindow(Sub(s.clicked));
        Pump();
        EXPECT_EQ(FForms.ActiveDataFormIndex(), s.index);
        EXPECT_EQ(FForms.GetActiveDataCntnrForm(), s.clicked);
    }
    QMdiSubWindow* other = FArea.addSubWindow(new QLabel(QStringLiteral("Acquisition monitor")));
    other->show();
    // A sub-window that is not a data window becomes topmost. The active data window stays b, the
    // last data window activated.
    FArea.setActiveSubWindow(other);
    Pump();
    EXPECT_EQ(FForms.ActiveDataFormIndex(), 1);

    // Removing b leaves a and c at indices 0 and 1. c was activated after a, so it becomes active
    // at index 1.
    FForms.CloseActiveCntnrForm();  // b: nothing to save
    Pump();
    EXPECT_EQ(FForms.Count(), 2);
    EXPECT_EQ(FForms.ActiveDataFormIndex(), 1);  // c was on top of a
}

// The user's close of a sub-window is the list's question, asked from the main window's queue.
TEST_F(AcqCntnrFormsInArea, TheUsersCloseIsDecidedByTheList) {
    auto form = Show(StoppedFourSensorAcquisition(ClockNow()));
    const std::string backup = form->AcqDataCntnr()->BackupDataFile();
    QMdiSubWindow* sub = Sub(form);
    ASSERT_NE(sub, nullptr);

    FPrompts.Answer(mrCancel);
    // The close is decided by the list from the main loop's queue, so nothing is settled until the
    // pump.
    sub->close();
    Pump();
    EXPECT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FForms.Count(), 1);
    // Cancel keeps the window and the list entry after one question.
    EXPECT_TRUE(sub->isVisible());

    // No closes without saving, and the backup file is deleted with the window.
    FPrompts.Answer(mrNo);
    sub->close();
    Pump();
    EXPECT_EQ(FPrompts.MessageTexts().size(), 2u);
    EXPECT_EQ(FForms.Count(), 0);
    EXPECT_FALSE(fs::exists(backup));
    // The QPointer turns null once the sub-window is really deleted. That happens only after the
    // test drops its own reference and the pump runs.
    const QPointer<QMdiSubWindow> gone = sub;
    form.reset();
    Pump();
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(FArea.subWindowList().isEmpty());
}

// Saved from its window, closed and opened again, a measurement is the same, and its text
// export with headers reads the same.
TEST_F(AcqCntnrFormsInArea, AMeasurementSavedFromItsWindowReopensTheSame) {
    std::shared_ptr<TAcqDataContainerKt> kt = StoppedFourSensorAcquisition(ClockNow());
    auto form = Show(kt);
    std::string exportTo = PathOf("before.txt");
    // exportTo is captured by reference, so changing it later sends the second export to the new
    // path.
    const auto exportDialog = [&exportTo](std::string& FileName, TExportOptions&) {
        FileName = exportTo;
        return true;
    };
    form->SetExportDialog(exportDialog);
    FPrompts.ChooseFile(PathOf("round.pld"));
    ASSERT_TRUE(FForms.SaveActiveDataWithUserInput());
    // After the save the window's caption becomes the saved path.
    EXPECT_EQ(form->Caption(), PathOf("round.pld"));
    ASSERT_TRUE(FForms.ExportActiveDataWithUserInput());
    // The blocks and notes are copied before the test lets go of the container, so the window
    // holds the only reference when it closes.
    const std::vector<std::uint8_t> measured = MeasuredBlocks(*kt);
    const std::vector<std::uint8_t> events = EventBlock(*kt);
    const TStringArray notes = kt->Notes().Strings();
    ASSERT_FALSE(notes.empty());
    kt.reset();

    FForms.CloseActiveCntnrForm();
    form.reset();
    Pump();
    // A window just saved closes without any question.
    EXPECT_TRUE(FPrompts.MessageTexts().empty());
    ASSERT_EQ(FForms.Count(), 0);

    FForms.OpenFile(PathOf("round.pld"));
    Pump();
    ASSERT_EQ(FForms.Count(), 1);
    auto back = Form(0);
    EXPECT_EQ(back->Caption(), PathOf("round.pld"));
    // One chart for each of the four sensors.
    EXPECT_EQ(back->XtalCharts().size(), 4u);
    TAcqDataContainer& c = *back->AcqDataCntnr();
    EXPECT_EQ(c.Notes().Strings(), notes);
    EXPECT_EQ(EventBlock(c), events);
    EXPECT_EQ(MeasuredBlocks(c), measured);
    exportTo = PathOf("after.txt");
    back->SetExportDialog(exportDialog);
    ASSERT_TRUE(FForms.ExportActiveDataWithUserInput());
    const std::string text = FileContent(PathOf("after.txt"));
    // The export from the reopened file matches the export made before closing.
    EXPECT_EQ(text, FileContent(PathOf("before.txt")));
    EXPECT_TRUE(text.starts_with("Time_1 [s]\tf3_1 [Hz]\tD3_1 [ppm]")) << text.substr(0, 80);
}

// A backup found at start-up is shown in a window of the area while the questions are asked;
// the window lets go of the container before the recovery frees it.
TEST_F(AcqCntnrFormsInArea, ARecoveredBackupIsShownInTheAreaAndSaved) {
    // Only the backup path is kept. The container itself is released at the end of this statement.
    const std::string backup = StoppedFourSensorAcquisition(ClockNow())->BackupDataFile();
    FPrompts.Answer(mrYes);
    FPrompts.ChooseFile(PathOf("recovered.pld"));
    RecoverBackupFiles(FForms);
    // The first prompt answers the recovery question and the second is the save dialog given
    // recovered.pld.
    ASSERT_EQ(FPrompts.Prompts().size(), 2u);
    EXPECT_EQ(FPrompts.Prompts()[1].Kind, TRecordedPrompt::pkSave);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(fs::exists(PathOf("recovered.pld")));
    // The list is empty again as soon as the recovery returns, but the sub-window goes only after
    // the pump.
    EXPECT_EQ(FForms.Count(), 0);
    Pump();
    EXPECT_TRUE(FArea.subWindowList().isEmpty());
}

TEST_F(AcqCntnrFormsInArea, TwoDataWindowsInTheAreaArePictured) {
    FForms.OpenFile(PictureFile("Buffer and sample A.pld", "Buffer from 0:00, sample A from 5:00"));
    FForms.OpenFile(PictureFile("Rinse.pld", "Rinse with buffer from 10:00"));
    Pump();
    ASSERT_EQ(FForms.Count(), 2);
    FArea.tileSubWindows();
    Pump();
    for (std::int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Sub(Form(i))->isVisible());
        // Windows opened from a file are captioned with its file name.
        EXPECT_EQ(Form(i)->Caption(), Form(i)->FileName());
    }
    // The second file opened is the active window.
    EXPECT_EQ(FForms.ActiveDataFormIndex(), 1);
    EXPECT_FALSE(GrabWidgetToPng(FArea, QStringLiteral("AcqCntnrForms")).isEmpty());
}
