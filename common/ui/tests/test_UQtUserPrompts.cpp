/*
 * Tests the Qt user prompts and desktop services by driving real Qt dialogs. Each test first
 * queues an action with WhenModalShows and then makes the blocking call. The action runs inside
 * the dialog's own modal loop, checks the dialog, and closes it with a click, a key or accept. The
 * tests check message boxes, task dialogs and file choices against the values they return or write
 * back: FileName and a 1-based FilterIndex. TWindowServices is checked against the global
 * UserPrompts and Desktop, the override cursor and the modifier keys.
 */
#include "common/ui/UQtUserPrompts.h"

#include "common/UCmnUtil.h"
#include "testing/TempHome.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace pellion;

namespace {

// Runs Act on the modal dialog that the call about to be made opens.
template <class TDialog>
void WhenModalShows(std::function<void(TDialog&)> Act) {
    // A zero-delay timer only posts the lambda, so it runs after the blocking call has entered the
    // modal dialog's event loop, when activeModalWidget is that dialog. Act is captured by value
    // because WhenModalShows has returned by then.
    QTimer::singleShot(0, [Act] {
        auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT inside this void lambda leaves only the lambda, not the test.
        ASSERT_NE(dialog, nullptr);
        Act(*dialog);
    });
}

// Captions are compared with '&' removed, because a mnemonic marker such as "&Yes" may be part of
// the text. The function returns null when no button matches, and the callers click the result
// without a check.
QPushButton* ButtonWithText(QMessageBox& Box, const QString& Text) {
    for (QAbstractButton* b : Box.buttons())
        if (b->text().remove(QLatin1Char('&')) == Text)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

} // namespace

// Name and pattern parts alternate, separated by '|', and become "name (patterns)" entries joined
// by ";;". Patterns separated by ';' become space-separated, "*.*" becomes "*", and a trailing
// name with no patterns yields no entry.
TEST(QtUserPrompts, FiltersBecomeQtNameFilters) {
    const std::pair<const char*, const char*> cases[] = {
        {"Data files|*.pld|All files|*.*", "Data files (*.pld);;All files (*)"},
        {"Text|*.txt;*.csv", "Text (*.txt *.csv)"},
        {"Report (*.rpt)|*.rpt", "Report (*.rpt) (*.rpt)"},
        {"", ""},
        {"Odd|", ""},  // a name without patterns is dropped
    };
    for (const auto& [filter, expected] : cases)
        EXPECT_EQ(FilterToNameFilters(filter).toStdString(), expected) << filter;
}

// mbNo as the default makes the No button the box's default button, while clicking Yes still
// answers mrYes.
TEST(QtUserPrompts, AQuestionShowsItsTextButtonsAndDefaultAndAnswersTheClickedButton) {
    TQtUserPrompts prompts;
    WhenModalShows<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Warning"));
        EXPECT_EQ(box.text(), QStringLiteral("Lose the data?"));
        EXPECT_EQ(box.buttons().size(), 2);
        EXPECT_EQ(box.defaultButton(), ButtonWithText(box, QStringLiteral("No")));
        ButtonWithText(box, QStringLiteral("Yes"))->click();
    });
    EXPECT_EQ(prompts.MessageDlg({TMsgDlgType::mtWarning, {}, "Lose the data?", mbYesNo, mbNo, 0}), mrYes);
}

// At start-up no window is active yet (and never is without a window manager): the box still
// belongs to the main window, so it stays above it instead of opening behind it.
TEST(QtUserPrompts, ABoxWithoutAnActiveWindowBelongsToTheMainWindow) {
    QMainWindow main;
    main.show();
    // The main window is shown but is not active, so the box cannot take its owner from the active
    // window.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    TQtUserPrompts prompts;
    QWidget* owner = nullptr;
    WhenModalShows<QMessageBox>([&owner](QMessageBox& box) {
        owner = box.parentWidget();
        box.accept();
    });
    prompts.MessageDlg({TMsgDlgType::mtInformation, {}, "Settings", mbOK, mbOK, 0});
    EXPECT_EQ(owner, &main);
}

TEST(QtUserPrompts, EscapeAnswersCancel) {
    TQtUserPrompts prompts;
    // Escape answers mrCancel here, where the buttons are mbYesNoCancel and the default is Yes.
    WhenModalShows<QMessageBox>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(prompts.MessageDlg({TMsgDlgType::mtConfirmation, "Stop", "Stop now?", mbYesNoCancel, mbYes, 0}),
              mrCancel);
}

// Help shows the box that says there are no pages, and the question stays open.
TEST(QtUserPrompts, HelpShowsTheNoHelpBoxAndKeepsTheQuestion) {
    TQtUserPrompts prompts;
    QString helpText;
    // The actions nest. The question's action queues the help box's action before it clicks Help,
    // and the help box's action queues one more for the question, which is still open after Help
    // is accepted. The final answer, mrNo, shows that Help did not close the question.
    WhenModalShows<QMessageBox>([&helpText](QMessageBox& question) {
        WhenModalShows<QMessageBox>([&helpText](QMessageBox& help) {
            helpText = help.text();
            help.accept();
            WhenModalShows<QMessageBox>([](QMessageBox& again) { ButtonWithText(again, QStringLiteral("No"))->click(); });
        });
        ButtonWithText(question, QStringLiteral("Help"))->click();
    });
    // 10029 is the last field of the request, and it must appear in the no-help text that Help
    // shows.
    EXPECT_EQ(prompts.MessageDlg({TMsgDlgType::mtWarning, {}, "Reload?", mbYesNo | mbHelp, mbYes, 10029}), mrNo);
    EXPECT_EQ(helpText.toStdString(), NoHelpText(10029));
    EXPECT_NE(helpText.indexOf(QStringLiteral("10029")), -1);
}

TEST(QtUserPrompts, ATaskDialogAnswersTheNamedButtonsResult) {
    TQtUserPrompts prompts;
    WhenModalShows<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.text(), QStringLiteral("Unsaved data"));
        EXPECT_EQ(box.informativeText(), QStringLiteral("Save it first?"));
        ButtonWithText(box, QStringLiteral("Discard"))->click();
    });
    // Each named button carries its own result, so clicking Discard makes TaskDialog return 101.
    TTaskDialog task{TMsgDlgType::mtWarning, "PellionPx", "Unsaved data", "Save it first?",
                     {{"Save", 100}, {"Discard", 101}}, 0, 102};
    EXPECT_EQ(prompts.TaskDialog(task), 101);
}

TEST(QtUserPrompts, ASaveChoiceAddsTheDefaultExtensionAndKeepsTheFilter) {
    pellion::testing::TTempFolder folder;
    TQtUserPrompts prompts;
    WhenModalShows<QFileDialog>([&folder](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save data"));
        EXPECT_EQ(dialog.nameFilters(), (QStringList{QStringLiteral("Data files (*.pld)"), QStringLiteral("All files (*)")}));
        EXPECT_EQ(dialog.selectedNameFilter(), QStringLiteral("All files (*)"));
        // Overwrite confirmation must stay on for a save.
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        dialog.selectFile(QString::fromStdString(folder.Path("measurement")));
        QMetaObject::invokeMethod(&dialog, "accept");  // the Save button's slot
    });
    // FilterIndex 2 is 1-based and selects "All files (*)". The name "measurement", typed without
    // an extension, is saved as "measurement.pld", and FilterIndex comes back unchanged.
    TFileChoice choice{"Save data", "Data files|*.pld|All files|*.*", 2, "pld", folder.Root(), "proposed", true};
    ASSERT_TRUE(prompts.SaveFile(choice));
    EXPECT_EQ(choice.FileName, folder.Path("measurement.pld"));
    EXPECT_EQ(choice.FilterIndex, 2);
}

TEST(QtUserPrompts, ACancelledOpenChoiceLeavesTheName) {
    TQtUserPrompts prompts;
    WhenModalShows<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    // A rejected dialog makes OpenFile return false and leaves FileName as it was.
    TFileChoice choice{"Open", "Data files|*.pld", 1, "pld", "", "old.pld", true};
    EXPECT_FALSE(prompts.OpenFile(choice));
    EXPECT_EQ(choice.FileName, "old.pld");
}

// Opening, a name typed as the list shows it but without the extension is the data file, as
// saving adds the extension; a file of that very name is taken as it is.
TEST(QtUserPrompts, AnOpenChoiceAddsTheDefaultExtensionToANameThatIsNoFile) {
    pellion::testing::TTempFolder folder;
    pellion::testing::WriteBytes(folder.Path("sci1.pld"), {1});
    pellion::testing::WriteBytes(folder.Path("plain"), {1});
    pellion::testing::WriteBytes(folder.Path("plain.pld"), {1});
    struct Case {
        const char* typed;
        const char* chosen;
    };
    // "sci1" names no file, so ".pld" is added. "sci1.pld" is taken as typed. "plain" exists as a
    // file, so it is kept even though "plain.pld" also exists.
    for (const Case& c : {Case{"sci1", "sci1.pld"}, Case{"sci1.pld", "sci1.pld"}, Case{"plain", "plain"}}) {
        SCOPED_TRACE(c.typed);
        TQtUserPrompts prompts;
        const QString typed = QString::fromStdString(folder.Path(c.typed));
        WhenModalShows<QFileDialog>([typed](QFileDialog& dialog) {
            EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
            dialog.selectFile(typed);
            QMetaObject::invokeMethod(&dialog, "accept");  // the Open button's slot
        });
        TFileChoice choice{"Open acquistion data", "Pellion Data Files|*.pld", 1, "pld", folder.Root(), "", true};
        ASSERT_TRUE(prompts.OpenFile(choice));
        EXPECT_EQ(choice.FileName, folder.Path(c.chosen));
    }
}

// Two nested busy cursors show the wait cursor, and once both are destroyed no override cursor
// remains, so each TBusyCursor undoes exactly its own part.
TEST(QtDesktop, TheBusyCursorIsQtsOverrideCursorWhileItLasts) {
    TWindowServices services;
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        TBusyCursor outer;
        TBusyCursor inner;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    Beep();  // QApplication::beep, on the GUI thread or queued there
}

TEST(QtDesktop, KeyStateIsTheWindowSystemsModifiers) {
    TWindowServices services;
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(IsShiftDown());
    QTest::keyPress(window.windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
    // The events are processed after each press and release so the modifier state has reached the
    // application before IsShiftDown reads it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(IsShiftDown());
    EXPECT_FALSE(IsCtrlDown());
    QTest::keyRelease(window.windowHandle(), Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(IsShiftDown());
}

// The services are installed only while TWindowServices lives. After it is destroyed, UserPrompts
// and Desktop are no longer the Qt implementations.
TEST(QtDesktop, TheServicesAreInstalledForTheirLifeOnly) {
    {
        TWindowServices services;
        EXPECT_NE(dynamic_cast<TQtUserPrompts*>(&UserPrompts()), nullptr);
        EXPECT_NE(dynamic_cast<TQtDesktop*>(&Desktop()), nullptr);
    }
    EXPECT_EQ(dynamic_cast<TQtUserPrompts*>(&UserPrompts()), nullptr);
    EXPECT_EQ(dynamic_cast<TQtDesktop*>(&Desktop()), nullptr);
}
