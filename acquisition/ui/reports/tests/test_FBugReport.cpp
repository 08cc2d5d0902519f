/*
 * Tests the bug report dialog, the window grab and the whole report path. The dialog tests build a
 * model from a message, the saved file names and settings, then check the labels, which button is
 * the default, where Send goes, and what each button or Escape leaves as the choice. The grab test
 * paints coloured frameless windows and checks pixels of the picture and of its PNG. The fixture
 * test throws from a guarded handler while a TPellionPxBugReport exists, then inspects the archive
 * the report wrote.
 */
#include "acquisition/ui/reports/FBugReport.h"

#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/ui/reports/UPellionPxBugReport.h"
#include "acquisition/ui/reports/UWindowGrab.h"
#include "common/ui/UHandlerGuard.h"
#include "platform/SpecialFolders.h"
#include "rtl/UCmnTypes.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"
#include "testing/ZipEntries.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pellion {
namespace {

using testing::TScriptedUserPrompts;

// Builds a model from the message, the report file and the archive it went into, a third string
// left empty, and the given settings.
TBugReportDialogModel SavedModel(TBugReportSettings Settings) {
    return {"Cannot start acquisition: no resonance found",
            {"/home/lab/.local/state/Veltrix/Pellion/PellionPx bug report 2026-03-01.mbr",
             "/home/lab/.local/state/Veltrix/Pellion/PellionPx bug files.zip"},
            "",
            Settings};
}

TEST(BugReportDialog, ShowsTheMessageWhereItWasSavedAndTheButtons) {
    TfrmBugReport dialog(SavedModel({false, true, 8}));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("PellionPx"));
    EXPECT_EQ(dialog.lblMessage->text(), QStringLiteral("Cannot start acquisition: no resonance found"));
    // The label only needs to name the archive; the path around it is not checked.
    EXPECT_TRUE(dialog.lblSavedIn->text().contains(QStringLiteral("PellionPx bug files.zip")));
    EXPECT_EQ(dialog.btnSend->text(), QStringLiteral("Send bug report"));
    EXPECT_EQ(dialog.btnContinue->text(), QStringLiteral("Continue application"));
    EXPECT_EQ(dialog.btnClose->text(), QStringLiteral("Close application"));
    EXPECT_TRUE(dialog.btnSend->isVisible());
    EXPECT_TRUE(dialog.btnContinue->isDefault());
    EXPECT_FALSE(testing::GrabWidgetToPng(dialog, "BugReportDialog").isEmpty());
}

TEST(BugReportDialog, SendFollowsTheSettingsRule) {
    struct Case {
        TBugReportSettings settings;
        bool visible, isDefault;
    };
    // The three cases show the rule: Send is shown when either of the first two settings is set,
    // and it is the default only with the first; otherwise Continue is the default.
    for (const Case& c : {Case{{true, false, 0}, true, true}, Case{{false, true, 0}, true, false},
                          Case{{false, false, 0}, false, false}}) {
        TfrmBugReport dialog(SavedModel(c.settings));
        dialog.show();
        EXPECT_EQ(dialog.btnSend->isVisible(), c.visible);
        EXPECT_EQ(dialog.btnSend->isDefault(), c.isDefault);
        EXPECT_EQ(dialog.btnContinue->isDefault(), !c.isDefault);
    }
}

// Send opens the mail program and leaves the choice to the user; when nothing opens it, the
// user is told which file to send where.
TEST(BugReportDialog, SendOpensTheMailAddressOrSaysWhatToSend) {
    TScriptedUserPrompts prompts;
    const TBugReportDialogModel model = SavedModel({false, true, 0});
    std::vector<std::string> opened;
    bool opens = true;
    // The third argument takes the place of opening a URL: it records each URL and answers with
    // the current value of opens, so one dialog can test both outcomes.
    TfrmBugReport dialog(model, nullptr, [&](const std::string& Url) {
        opened.push_back(Url);
        return opens;
    });
    dialog.show();
    QTest::mouseClick(dialog.btnSend, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{model.MailTo()});
    // A successful open shows no prompt and leaves the dialog up, so the user can still choose
    // Continue or Close.
    EXPECT_TRUE(prompts.Prompts().empty());
    EXPECT_TRUE(dialog.isVisible());
    // With the open now failing, the same click must show exactly SendFailedText through the
    // scripted prompts.
    opens = false;
    QTest::mouseClick(dialog.btnSend, Qt::LeftButton);
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{model.SendFailedText()});
}

TEST(BugReportDialog, TheButtonsAndEscapeGiveTheChoice) {
    {
        // Empty settings hide Send, but Close and Continue still set the choice.
        TfrmBugReport dialog(SavedModel({}));
        dialog.show();
        QTest::mouseClick(dialog.btnClose, Qt::LeftButton);
        EXPECT_EQ(dialog.Choice(), TBugReportChoice::brcClose);
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        TfrmBugReport dialog(SavedModel({}));
        dialog.show();
        QTest::mouseClick(dialog.btnContinue, Qt::LeftButton);
        EXPECT_EQ(dialog.Choice(), TBugReportChoice::brcContinue);
    }
    {
        TfrmBugReport dialog(SavedModel({}));
        dialog.show();
        // Escape counts as Continue, not Close, and it hides the dialog just as a button does.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.Choice(), TBugReportChoice::brcContinue);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// Two coloured windows and a hidden one: the picture covers the two at their places, white
// between them, and nothing of the hidden one.
TEST(WindowGrab, TheProgramsVisibleWindowsAtTheirPlaces) {
    // Three frameless top-level widgets filled with their palette colour; hidden is never shown,
    // so its 400 by 400 rectangle at the origin must not widen the picture.
    QWidget red, blue, hidden;
    for (auto [w, colour] : {std::pair{&red, Qt::red}, std::pair{&blue, Qt::blue}, std::pair{&hidden, Qt::green}}) {
        w->setWindowFlag(Qt::FramelessWindowHint);
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, colour);
        w->setPalette(p);
    }
    red.setGeometry(100, 100, 60, 40);
    blue.setGeometry(200, 160, 30, 20);
    hidden.setGeometry(0, 0, 400, 400);
    red.show();
    blue.show();
    // Waits until blue, the last window shown, is exposed before grabbing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&blue));
    const QImage image = GrabProgramWindows();
    // The covered rectangle runs from red's corner (100,100) to blue's far corner (230,180), which
    // gives 130 by 80.
    ASSERT_EQ(image.size(), QSize(130, 80));
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    // Blue sits at offset (100,60) with size 30 by 20, so (115,70) falls inside it.
    EXPECT_EQ(image.pixelColor(115, 70), QColor(Qt::blue));
    // Point (80,20) lies between red's right edge at 60 and blue's left edge at 100, so it is
    // white.
    EXPECT_EQ(image.pixelColor(80, 20), QColor(Qt::white));

    // Red must come through the conversion to an 8-bit palette unchanged.
    const QByteArray png = ScreenShotPng(image, 8);
    QImage loaded;
    ASSERT_TRUE(loaded.loadFromData(png, "PNG"));
    EXPECT_EQ(loaded.format(), QImage::Format_Indexed8);
    EXPECT_LE(loaded.colorCount(), 256);
    EXPECT_EQ(loaded.size(), image.size());
    EXPECT_EQ(loaded.pixelColor(10, 10), QColor(Qt::red));
    // Depth 0 and a null image both give no bytes.
    EXPECT_TRUE(ScreenShotPng(image, 0).isEmpty());
    EXPECT_TRUE(ScreenShotPng(QImage(), 8).isEmpty());
}

// The program's report from end to end, without the modal dialog: an exception that escapes a
// handler is written with the allowed screenshot, and "Close application" closes the program
// from the event loop, after the report.
class PellionPxBugReportTest : public ::testing::Test {
protected:
    // Options are created before each test and dropped after it, with the folder cache cleared, so
    // no test sees another test's settings or folder.
    PellionPxBugReportTest() { CreateUserOptions(); }
    ~PellionPxBugReportTest() override {
        UserOptions.reset();
        ClearAppDataFolderCache();
    }
    testing::TTempHome FHome;
};

TEST_F(PellionPxBugReportTest, AnEscapedExceptionIsReportedAndCloseClosesAfterwards) {
    struct Case {
        bool screenshotAllowed;
        TBugReportChoice choice;
    };
    // Two rounds write into the same archive in one home: the first allows the screenshot and
    // chooses Close, the second forbids it and chooses Continue.
    for (const Case& c : {Case{true, TBugReportChoice::brcClose}, Case{false, TBugReportChoice::brcContinue}}) {
        SCOPED_TRACE(c.screenshotAllowed);
        UserOptions->OkToIncludeScreenShotInBugReport = c.screenshotAllowed;
        UserOptions->AutomaticallyEmailBugReport = false;
        QWidget window;
        window.setGeometry(50, 50, 200, 100);
        window.show();
        int closes = 0;
        std::vector<TBugReportDialogModel> asked;
        const std::string reportFile = FHome.Path(c.screenshotAllowed ? "a.mbr" : "b.mbr");
        {
            // The report gets its file, a callback that here always returns true, and a close
            // action that only counts; it is destroyed at the end of the block.
            TPellionPxBugReport report(reportFile, [] { return true; }, [&closes] { ++closes; });
            // SetAsk takes the place of the modal dialog: it records the model and answers with
            // the case's choice.
            report.SetAsk([&](const TBugReportDialogModel& Model) {
                asked.push_back(Model);
                EXPECT_EQ(closes, 0);  // not while the report runs
                return c.choice;
            });
            TScriptedUserPrompts prompts;
            // RunGuarded returns false when the handler throws; while a report exists, the
            // exception goes to the report rather than to the guard's message box.
            EXPECT_FALSE(RunGuarded([] { throw ERangeError("Range check error"); }));
            EXPECT_TRUE(prompts.Prompts().empty());  // the report, not the box
            // Automatic emailing is off, yet Send is visible; an allowed screenshot gives depth 8
            // and a forbidden one 0.
            EXPECT_TRUE(report.Settings().SendButtonVisible);
            EXPECT_EQ(report.Settings().ScreenShotDepth, c.screenshotAllowed ? 8 : 0);
        }
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Message, "Range check error");
        EXPECT_TRUE(asked[0].SaveError.empty());
        EXPECT_TRUE(asked[0].SendVisible());
        const std::string archive = asked[0].Files.ArchiveFileName;
        EXPECT_EQ(archive, FHome.Path("PellionPx bug files.zip"));
        // The report entry is named after the report file and carries the exception's class line.
        EXPECT_NE(testing::ZipEntry(archive, c.screenshotAllowed ? "a.mbr" : "b.mbr").find("Exception class   : ERangeError"),
                  std::string::npos);
        const std::string png = testing::ZipEntry(archive, "screenshot.png");
        if (c.screenshotAllowed) {
            QImage shot;
            ASSERT_TRUE(shot.loadFromData(QByteArray(png.data(), qsizetype(png.size())), "PNG"));
            EXPECT_EQ(shot.format(), QImage::Format_Indexed8);
            EXPECT_EQ(shot.size(), QSize(200, 100));
        } else {
            // The first case's report and picture stay in the archive; this one added no picture.
            EXPECT_NE(testing::ZipEntry(archive, "a.mbr").find("Exception class   : ERangeError"), std::string::npos);
            // ZipEntry yields the text <no entry> for a name the archive lacks, so the first
            // round's picture is still present.
            EXPECT_NE(png, "<no entry>");
            EXPECT_EQ(testing::ZipEntry(archive, "screenshot (2).png"), "<no entry>");
        }
        // Closing happens only from the event loop, so the count stays at zero until pending
        // events run.
        QCoreApplication::processEvents();
        EXPECT_EQ(closes, c.choice == TBugReportChoice::brcClose ? 1 : 0);
    }
    // Gone, the report leaves the box to the guard again.
    TScriptedUserPrompts prompts;
    // With the report gone, the guard's own message box shows the exception's text.
    RunGuarded([] { throw Exception("After the report"); });
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{"After the report"});
}

} // namespace
} // namespace pellion
