/*
 * Exercises the dialogs that save or export an acquisition container. The fixture fills a
 * four-sensor container in a temporary home and scripts the user's file choices. It also records
 * every prompt shown and fakes the desktop's Shift key. Saving proposes the container's file name
 * and refuses a name that already exists unless Shift is held. On success it renames the
 * container, clears its unsaved flag and reports the name through a callback. Export hands a
 * proposed name and default options to an injected dialog and writes with whatever that dialog
 * returns. Failures in either show a message and answer false.
 */
#include "acquisition/control/datawindow/UAcqDataCntnrSave.h"

#include "testing/AcqDataCntnrFill.h"
#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/ScriptedUserPrompts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace pellion;
using namespace pellion::testing;

namespace {

// A four-sensor container with a few points on sensor 1's third overtone, in a temporary home.
class AcqDataCntnrSave : public ::testing::Test {
protected:
    AcqDataCntnrSave() {
        C().SetAcqStartTime(46000.0);
        // Commits laps 0 to 5 on resonance index 1 of sensor 0, giving the export something to
        // write.
        CommitFnDLaps(C().Xtals().Items(0).Resonances().Items(1), 0, 5);
    }
    TAcqDataContainer& C() { return *FScope.Container; }
    std::string Path(const std::string& Name) const { return FScope.Home.Path(Name); }
    static std::string Content(const std::string& Name) {
        std::ifstream in(Name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Each name the save reports through its callback is appended to FSaved, so tests can check
    // that a failed or cancelled save reports nothing.
    bool Save(bool SuggestBlank = false) {
        return AskToSaveAcqDataCntnr(C(), SuggestBlank, [this](const std::string& Name) { FSaved.push_back(Name); });
    }

    TCurrentAcqDataCntnrScope FScope;
    TScriptedUserPrompts FPrompts;
    TFakeDesktop FDesktop;
    std::vector<std::string> FSaved;
};

} // namespace

TEST_F(AcqDataCntnrSave, TheChoiceProposesTheContainersNameAndSaves) {
    C().SetFileName(Path("old.pld"));
    FPrompts.ChooseFile(Path("new.pld"));
    ASSERT_TRUE(Save());
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    const TFileChoice& asked = FPrompts.Prompts()[0].Choice;
    EXPECT_EQ(asked.Title, "Save acquisition data");
    EXPECT_EQ(asked.Filter, "Pellion Data Files|*.pld");
    EXPECT_EQ(asked.DefaultExt, "pld");
    EXPECT_EQ(asked.FileName, Path("old.pld"));
    // The dialog's own overwrite prompt is off because the save code checks for an existing file
    // itself.
    EXPECT_FALSE(asked.OverwritePrompt);
    EXPECT_EQ(FSaved, std::vector<std::string>{Path("new.pld")});
    EXPECT_EQ(C().FileName(), Path("new.pld"));
    EXPECT_FALSE(C().UnsavedAcqData());
    EXPECT_TRUE(std::filesystem::exists(Path("new.pld")));

    // An empty choice stands for cancel. With SuggestBlank true, the dialog is offered an empty
    // name instead of the container's.
    FPrompts.ChooseFile("");
    EXPECT_FALSE(Save(true));
    EXPECT_EQ(FPrompts.Prompts().back().Choice.FileName, "");
}

// The old file is the user's earlier measurement: it stays untouched until Shift says so.
TEST_F(AcqDataCntnrSave, AnExistingNameIsRefusedAndTheChoiceComesAgain) {
    const std::string taken = Path("taken.pld");
    std::ofstream(taken) << "earlier measurement";
    FPrompts.ChooseFile(taken);
    FPrompts.ChooseFile(Path("free.pld"));
    ASSERT_TRUE(Save());
    EXPECT_EQ(Content(taken), "earlier measurement");
    EXPECT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"There is already a file called \"taken.pld\". \r\nIt is not possible to "
                                       "overwrite an existing data file. Please choose a different file name."});
    // Three prompts: the first choice, the error box and the second choice.
    ASSERT_EQ(FPrompts.Prompts().size(), 3u);
    EXPECT_EQ(FPrompts.Prompts()[1].Box.Kind, TMsgDlgType::mtError);
    EXPECT_EQ(FPrompts.Prompts()[2].Kind, TRecordedPrompt::pkSave);
    EXPECT_EQ(FSaved, std::vector<std::string>{Path("free.pld")});

    FPrompts.Clear();
    FPrompts.ChooseFile(taken);
    FPrompts.ChooseFile("");
    // The refusal comes first, so the prompts are again choice, error and choice before the empty
    // answer ends the loop.
    EXPECT_FALSE(Save());  // refused, then cancelled
    EXPECT_EQ(FPrompts.Prompts().size(), 3u);

    FDesktop.Shift = true;
    FPrompts.ChooseFile(taken);
    ASSERT_TRUE(Save());
    EXPECT_NE(Content(taken), "earlier measurement");
    EXPECT_EQ(C().FileName(), taken);
}

TEST_F(AcqDataCntnrSave, AFailingSaveShowsItsMessageAndAnswersFalse) {
    C().SetFileName(Path("kept.pld"));
    std::ofstream(Path("a file")) << "not a folder";
    // "a file" is a regular file, so a path beneath it cannot be created and the save throws.
    FPrompts.ChooseFile(Path("a file/x.pld"));
    EXPECT_FALSE(Save());
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_FALSE(FPrompts.MessageTexts()[0].empty());
    // The choice and the error box only: a failed write does not loop back to the dialog. The
    // callback is not called and the container keeps its old name.
    EXPECT_EQ(FPrompts.Prompts().size(), 2u);  // no second choice
    EXPECT_TRUE(FSaved.empty());
    EXPECT_EQ(C().FileName(), Path("kept.pld"));
}

TEST_F(AcqDataCntnrSave, ExportProposesTheNameWithoutExtensionAndWritesTheFile) {
    C().SetFileName(Path("run 1.pld"));
    std::string proposed = "untouched";
    TExportOptions offered;
    auto dialog = [&](std::string& Name, TExportOptions& Options) {
        proposed = Name;
        offered = Options;
        Name = Path("run 1.txt");
        Options.DecimalPlaces = 3;
        return true;
    };
    ASSERT_TRUE(AskToExportAcqDataCntnr(C(), false, dialog)) << ::testing::PrintToString(FPrompts.MessageTexts());
    // The proposed name is the container's name without ".pld". The defaults are tab-delimited
    // ASCII with headers and 2 decimal places.
    EXPECT_EQ(proposed, Path("run 1"));
    EXPECT_EQ(offered.Format, TExportDataFormat::edfASCII);
    EXPECT_EQ(offered.Delimiter, "\t");
    EXPECT_TRUE(offered.InclHeaders);
    EXPECT_EQ(offered.DecimalPlaces, 2);
    // The dialog raised DecimalPlaces to 3, and the written file uses that, not the default 2.
    EXPECT_NE(Content(Path("run 1.txt")).find("14850000.000"), std::string::npos);  // three places, as chosen
    EXPECT_TRUE(FPrompts.Prompts().empty());

    // SuggestBlank true proposes an empty name, and a dialog answering false makes the export
    // answer false.
    ASSERT_FALSE(AskToExportAcqDataCntnr(C(), true, [&](std::string& Name, TExportOptions&) {
        proposed = Name;
        return false;
    }));
    EXPECT_EQ(proposed, "");
}

TEST_F(AcqDataCntnrSave, AFailingExportShowsItsError) {
    // With no data there are no column headers, yet headers are included by default, so the export
    // fails before writing anything.
    C().ClearAcqData();  // nothing to name a column
    const bool exported = AskToExportAcqDataCntnr(C(), true, [&](std::string& Name, TExportOptions&) {
        Name = Path("empty.txt");
        return true;
    });
    EXPECT_FALSE(exported);
    EXPECT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"Error when exporting data: Column headers must be defined if included in save options."});
    EXPECT_FALSE(std::filesystem::exists(Path("empty.txt")));
}
