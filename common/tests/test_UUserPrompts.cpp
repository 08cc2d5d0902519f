/*
 * Checks the prompt layer that sends message boxes, task dialogs and file choices to whatever
 * provider is installed, and the desktop helpers for key state, the busy cursor and beeps. With no
 * provider, a question returns its default button's result, a task dialog returns its cancel
 * result, and a file dialog returns false with the file name unchanged. TScriptedUserPrompts and
 * TFakeDesktop install themselves for their lifetime and put the previous one back when they go.
 * The scripted fake records each prompt and answers from a queue, falling back to the default once
 * the queue is empty. FileDialogFolder picks the folder a file dialog starts in.
 */
#include "common/UCmnUtil.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"

#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pellion;
using pellion::testing::TFakeDesktop;
using pellion::testing::TRecordedPrompt;
using pellion::testing::TScriptedUserPrompts;

// A program without windows must not hang on a question: it is answered as a closed box.
TEST(UserPrompts, WithoutAProviderEveryPromptIsAnsweredAsClosed) {
    // The default button decides the answer, not the first button: No here, Yes in the next line.
    EXPECT_EQ(AskQuestion(TMsgDlgType::mtWarning, "Proceed?", mbYesNo, mbNo), mrNo);
    EXPECT_EQ(AskQuestion(TMsgDlgType::mtConfirmation, "Stop?", mbYes | mbCancel, mbYes), mrYes);
    TTaskDialog task;
    task.Buttons = {{"Save", 100}, {"Discard", 101}};
    task.CancelResult = 102;
    // With no provider the task dialog gives its CancelResult, not any button's result.
    EXPECT_EQ(UserPrompts().TaskDialog(task), 102);
    TFileChoice choice;
    choice.FileName = "a.pld";
    // The save is treated as cancelled, so the caller's proposed name stays as it was.
    EXPECT_FALSE(UserPrompts().SaveFile(choice));
    EXPECT_EQ(choice.FileName, "a.pld");
}

TEST(UserPrompts, TheBoxesCarryTheirKindAndCaptionAndTheScriptAnswers) {
    TScriptedUserPrompts prompts;
    // Each kind of box is recorded with its kind, and the three show calls need no scripted
    // answer.
    ShowError("Bad input");
    ShowWarning("Careful");
    ShowInformation("Done");
    prompts.Answer(mrYes);  // for the next box: the question
    // The help context passed here is recorded with the box, as the check further down shows.
    EXPECT_EQ(AskQuestion(TMsgDlgType::mtWarning, "Lose the data?", mbYesNo, mbNo, 10029), mrYes);
    EXPECT_EQ(AskQuestion(TMsgDlgType::mtWarning, "Again?", mbYesNo, mbNo), mrNo);  // script ran out

    ASSERT_EQ(prompts.Prompts().size(), 5u);
    const TMessageBox& error = prompts.Prompts()[0].Box;
    EXPECT_EQ(error.Kind, TMsgDlgType::mtError);
    // An error box offers only an OK button.
    EXPECT_EQ(error.Buttons, static_cast<TMsgDlgButtons>(mbOK));
    EXPECT_EQ(CaptionOfDlgType(prompts.Prompts()[1].Box.Kind), "Warning");
    EXPECT_EQ(CaptionOfDlgType(prompts.Prompts()[2].Box.Kind), "Information");
    EXPECT_EQ(prompts.Prompts()[3].Box.HelpContext, 10029);
    EXPECT_EQ(prompts.MessageTexts(), (std::vector<std::string>{"Bad input", "Careful", "Done", "Lose the data?", "Again?"}));
}

TEST(UserPrompts, TheScriptedFakeIsReplacedBackWhenItGoes) {
    {
        TScriptedUserPrompts outer;
        {
            // The inner fake takes over from the outer one while it exists.
            TScriptedUserPrompts inner;
            ShowError("inner");
            EXPECT_EQ(inner.Prompts().size(), 1u);
        }
        // With the inner fake gone the outer one records again, and it has only this message.
        ShowError("outer");
        EXPECT_EQ(outer.MessageTexts(), std::vector<std::string>{"outer"});
    }
    EXPECT_EQ(AskQuestion(TMsgDlgType::mtWarning, "x", mbYesNo, mbNo), mrNo);  // none again
}

TEST(UserPrompts, EveryButtonHasItsModalResult) {
    const std::pair<TMsgDlgBtn, TModalResult> cases[] = {
        {mbYes, mrYes},   {mbNo, mrNo},       {mbOK, mrOk},           {mbCancel, mrCancel},
        {mbAbort, mrAbort}, {mbRetry, mrRetry}, {mbIgnore, mrIgnore},   {mbAll, mrAll},
        {mbNoToAll, mrNoToAll}, {mbYesToAll, mrYesToAll}, {mbHelp, mrHelp}, {mbClose, mrClose},
    };
    for (const auto& [button, result] : cases)
        EXPECT_EQ(ModalResultOfButton(button), result) << button;
    // The first three results keep fixed numbers.
    EXPECT_EQ(mrOk, 1);
    EXPECT_EQ(mrCancel, 2);
    EXPECT_EQ(mrAbort, 3);
}

TEST(UserPrompts, FileChoicesReturnTheScriptedNameOrCancel) {
    TScriptedUserPrompts prompts;
    // Two queued choices: a file name for the first dialog, then an empty name, which the second
    // dialog takes as a cancel.
    prompts.ChooseFile("/tmp/x.pld");
    prompts.ChooseFile("");
    // The aggregate fills, in order, the title, filter, filter index, default extension, initial
    // folder, proposed file name and a flag.
    TFileChoice choice{"Save data", "Data files|*.pld|All files|*.*", 1, "pld", "/tmp", "proposed.pld", true};
    ASSERT_TRUE(UserPrompts().SaveFile(choice));
    EXPECT_EQ(choice.FileName, "/tmp/x.pld");
    // The empty scripted name makes the open dialog return false.
    EXPECT_FALSE(UserPrompts().OpenFile(choice));
    ASSERT_EQ(prompts.Prompts().size(), 2u);
    EXPECT_EQ(prompts.Prompts()[0].Kind, TRecordedPrompt::pkSave);
    EXPECT_EQ(prompts.Prompts()[0].Choice.FileName, "proposed.pld");  // as asked
    EXPECT_EQ(prompts.Prompts()[1].Kind, TRecordedPrompt::pkOpen);
}

TEST(Desktop, KeyStateFollowsTheInstalledDesktopAndNoneIsDownWithout) {
    // With no desktop installed, no key reads as down.
    EXPECT_FALSE(IsShiftDown() || IsCtrlDown() || IsAltDown());
    TFakeDesktop desktop;
    desktop.Ctrl = true;
    EXPECT_TRUE(IsCtrlDown());
    EXPECT_FALSE(IsShiftDown());
    EXPECT_FALSE(IsAltDown());
    desktop.Shift = true;
    desktop.Alt = true;
    EXPECT_TRUE(IsShiftDown());
    EXPECT_TRUE(IsAltDown());
}

// A busy cursor that began on one desktop ends there, even when another was installed meanwhile.
TEST(Desktop, TheBusyCursorNestsAndEndsOnTheDesktopItBeganOn) {
    TFakeDesktop first;
    {
        TBusyCursor outer;
        {
            TBusyCursor inner;
            EXPECT_EQ(first.BusyDepth, 2);
        }
        EXPECT_EQ(first.BusyDepth, 1);
        // A second desktop is installed while the outer busy cursor is still active on the first.
        TFakeDesktop second;
        {
            TBusyCursor third;
            EXPECT_EQ(second.BusyDepth, 1);
        }
        // The cursor begun on the second desktop ended there, leaving its depth at 0.
        EXPECT_EQ(second.BusyDepth, 0);
    }
    // The outer cursor ended on the first desktop even though the second had been installed while
    // it was active.
    EXPECT_EQ(first.BusyDepth, 0);
    // The second desktop is gone by now, so the beep reaches the first again.
    Beep();
    EXPECT_EQ(first.Beeps, 1);
}

// A save or export dialog opens where the user's files are, never in the folder the program
// happened to be started from: the caller's folder, the proposed file's, the last chosen
// file's, the data folder, each only while it exists.
TEST(UserPrompts, AFileDialogOpensInTheFilesFolderTheLastOneUsedOrTheDataFolder) {
    pellion::testing::TTempFolder root;
    const std::string data = root.Path("data") + "/", last = root.Path("last") + "/",
                      files = root.Path("files") + "/", gone = root.Path("gone") + "/";
    for (const std::string& f : {data, last, files})
        std::filesystem::create_directories(f);
    struct Case { std::string initialDir, fileName, lastChosen, expected; };
    // The cases step down the choices: the caller's folder; the proposed file's folder, or the
    // last one used when that folder is gone or the name has no folder; the data folder when the
    // last folder is gone or unknown.
    for (const Case& c : {Case{files, "", last, files},
                          Case{"", files + "run 1.pld", last, files},
                          Case{"", gone + "run 1.pld", last, last},
                          Case{"", "run 1", last, last},
                          Case{"", "", gone, data},
                          Case{"", "", "", data}}) {
        SCOPED_TRACE(c.initialDir + "|" + c.fileName + "|" + c.lastChosen);
        TFileChoice choice;
        choice.InitialDir = c.initialDir;
        choice.FileName = c.fileName;
        EXPECT_EQ(FileDialogFolder(choice, c.lastChosen, data), c.expected);
    }
    // When the data folder is also gone, the result is empty and the dialog picks its own folder.
    EXPECT_EQ(FileDialogFolder(TFileChoice{}, "", gone), "");  // nothing known: the dialog's own choice
}
