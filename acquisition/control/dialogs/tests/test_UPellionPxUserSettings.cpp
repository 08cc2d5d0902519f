/*
 * Tests for the user options. They check the defaults on a first start, what shutdown writes to
 * the registry and in which data kind, how stored values (the spectral purity globals among them)
 * are read at creation, and how the settings dialog model applies its boxes. CreateUserOptions
 * must run before UserOptions is used, and FreeUserOptions is what writes the registry. The
 * fixture holds a TTempHome for each test. Its destructor drops the global UserOptions and clears
 * the cached application data folder, so the next test creates them anew.
 */
#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/control/dialogs/UUserSettingsDialogModel.h"

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

using namespace pellion;
using pellion::testing::TScriptedUserPrompts;
using pellion::testing::TTempHome;

namespace {

// This is the registry key every option lives under; the reads and writes in these tests all go
// through it.
const char* Key = "\\Software\\Veltrix\\Pellion";
const std::string RestartText = "You need to restart PellionPx for this option to take place";

// One expected registry value: its name, its data kind and, for Boolean options kept as strings,
// the text written on a first start.
struct TKeyKind {
    const char* Name;
    TRegDataType Kind;
    const char* Text;  // the stored Boolean, or nullptr
};

// Every key, its registry kind and, for a Boolean, its default as stored.
const TKeyKind Keys[] = {
    {"WriteFnDToSharedMem", TRegDataType::rdString, "0"},
    {"DisableKtAuto", TRegDataType::rdString, "0"},
    {"FormMonitor", TRegDataType::rdInteger, nullptr},
    {"FormMaximized", TRegDataType::rdString, "1"},
    {"FormLeft", TRegDataType::rdInteger, nullptr},
    {"FormWidth", TRegDataType::rdInteger, nullptr},
    {"FormTop", TRegDataType::rdInteger, nullptr},
    {"FormHeight", TRegDataType::rdInteger, nullptr},
    {"UseUserDefinedInstrAndChamber", TRegDataType::rdString, "0"},
    {"AutomaticWebUpdate", TRegDataType::rdString, "1"},
    {"AllowSlopeAdjust", TRegDataType::rdString, "0"},
    {"HaveShownNewPreferenceDialog", TRegDataType::rdString, "0"},
    {"UseQuickFindInBackground", TRegDataType::rdString, "1"},
    {"AutomaticallyEmailBugReport", TRegDataType::rdString, "0"},
    {"OkToIncludeScreenShotInBugReport", TRegDataType::rdString, "1"},
    {"DeselectFundamental", TRegDataType::rdString, "1"},
    {"DefaultShowTemperaturePlot", TRegDataType::rdString, "1"},
    {"SpectralPurityColor0", TRegDataType::rdInteger, nullptr},
    {"SpectralPurityColor1", TRegDataType::rdInteger, nullptr},
    {"SpectralPurityColor2", TRegDataType::rdInteger, nullptr},
    {"SpectralPurityColor3", TRegDataType::rdInteger, nullptr},
    {"SpectralPurityCutoff0", TRegDataType::rdBinary, nullptr},
    {"SpectralPurityCutoff1", TRegDataType::rdBinary, nullptr},
    {"SpectralPurityCutoff2", TRegDataType::rdBinary, nullptr},
    {"SpectralPurityCutoff3", TRegDataType::rdBinary, nullptr},
    {"ShowPeakPurityHint", TRegDataType::rdString, "0"},
    {"UserDefinedInstrument", TRegDataType::rdInteger, nullptr},
    {"UserDefinedChamber", TRegDataType::rdInteger, nullptr},
};

class UserOptionsTest : public ::testing::Test {
protected:
    // Leaves no global options or cached folder behind for the next test.
    ~UserOptionsTest() override {
        UserOptions.reset();
        ClearAppDataFolderCache();
    }
    TTempHome FHome;
};

} // namespace

TEST_F(UserOptionsTest, AFirstStartHasTheDefaultsAndShutdownWritesEveryKeyInItsKind) {
    CreateUserOptions();
    ASSERT_TRUE(UserOptions);
    const TPellionPxUserOptions& o = *UserOptions;
    EXPECT_FALSE(o.WriteFnDToSharedMem);
    EXPECT_FALSE(o.DisableKtAuto);
    EXPECT_EQ(o.MainFormMonitor, 0);
    EXPECT_TRUE(o.MainFormMaximized);
    EXPECT_EQ(o.MainFormWidth, 500);
    EXPECT_EQ(o.MainFormHeight, 500);
    EXPECT_FALSE(o.UseUserDefinedDIZUInstrAndChamber);
    EXPECT_TRUE(o.AutomaticWebUpdate);
    EXPECT_FALSE(o.AllowSlopeAdjust);
    EXPECT_FALSE(o.HaveShownNewPreferenceDialog);
    EXPECT_TRUE(o.UseQuickFindInBackground);
    EXPECT_FALSE(o.AutomaticallyEmailBugReport);  // nothing is sent: the option only picks the default button
    EXPECT_TRUE(o.OkToIncludeScreenShotInBugReport);
    EXPECT_TRUE(o.DeselectFundamental);
    EXPECT_TRUE(o.DefaultHideTemperaturePlot);
    EXPECT_EQ(o.UserDefinedInstrFamily, 4);
    EXPECT_EQ(o.UserDefinedChamber, 3);
    {
        TRegistry before;  // reading writes no value
        TStringArray names;
        // If the key does not exist, names stays empty and the check still holds.
        if (before.OpenKeyReadOnly(Key))
            before.GetValueNames(names);
        EXPECT_TRUE(names.empty());
    }

    FreeUserOptions();
    EXPECT_FALSE(UserOptions);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(Key));
    TStringArray names;
    reg.GetValueNames(names);
    // The value count must match the table exactly, so a new option needs its row in Keys or this
    // check fails.
    EXPECT_EQ(names.size(), std::size(Keys));
    for (const TKeyKind& k : Keys) {
        SCOPED_TRACE(k.Name);
        EXPECT_EQ(reg.GetDataType(k.Name), k.Kind);
        // Only Boolean rows carry text; integer and binary rows are checked for kind alone, with a
        // few read back below.
        if (k.Text) {
            EXPECT_EQ(reg.ReadString(k.Name), k.Text);
        }
    }
    EXPECT_EQ(reg.ReadInteger("FormWidth"), 500);
    EXPECT_EQ(reg.ReadInteger("UserDefinedInstrument"), 4);
    EXPECT_EQ(reg.ReadInteger("UserDefinedChamber"), 3);
    EXPECT_EQ(reg.ReadInteger("SpectralPurityColor2"), 0x0047EC);
    EXPECT_EQ(reg.ReadFloat("SpectralPurityCutoff0"), 4.0);  // percent, as the capture item gives purity
    EXPECT_EQ(reg.ReadFloat("SpectralPurityCutoff3"), 1.0);
}

TEST_F(UserOptionsTest, StoredValuesAreReadAtCreationIncludingThePurityGlobals) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key, true));
        reg.WriteString("DisableKtAuto", "1");
        reg.WriteInteger("FormLeft", -1200);  // a monitor left of the main one
        reg.WriteString("DefaultShowTemperaturePlot", "0");
        reg.WriteFloat("SpectralPurityCutoff1", 0.025);
        reg.CloseKey();
    }
    // SpectralPurityCutoff1 is a global that creation overwrites, so it is saved here and restored
    // once the options are gone.
    const double savedCutoff = SpectralPurityCutoff1;
    CreateUserOptions();
    EXPECT_TRUE(UserOptions->DisableKtAuto);
    EXPECT_EQ(UserOptions->MainFormLeft, -1200);
    EXPECT_FALSE(UserOptions->DefaultHideTemperaturePlot);  // shown: "0" under the show key means not hidden
    EXPECT_EQ(SpectralPurityCutoff1, 0.025);
    UserOptions.reset();
    SpectralPurityCutoff1 = savedCutoff;
}

TEST_F(UserOptionsTest, UntickingTheTemperaturePlotBoxStoresFalseUnderTheShowKey) {
    CreateUserOptions();
    TUserSettingsDialogModel dialog(*UserOptions);
    // The show key holds the hide flag unchanged: the default stores "1" and the box starts
    // ticked, while clearing the box writes "0".
    EXPECT_TRUE(dialog.DefaultHideTemperaturePlot);
    dialog.DefaultHideTemperaturePlot = false;
    // Apply saves at once, so the registry holds the new value without any shutdown.
    dialog.Apply();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(Key));
    EXPECT_EQ(reg.ReadString("DefaultShowTemperaturePlot"), "0");
    EXPECT_FALSE(UserOptions->DefaultHideTemperaturePlot);
}

TEST_F(UserOptionsTest, TheKtAutoBoxTellsToRestartOnlyWhileItDiffersFromTheStoredOption) {
    CreateUserOptions();
    TScriptedUserPrompts prompts;
    TUserSettingsDialogModel dialog(*UserOptions);
    // True differs from the stored false and brings the notice. Clicking back to false matches the
    // stored option and shows nothing, so only one box is seen.
    dialog.DisableKtAutoClicked(true);
    dialog.DisableKtAutoClicked(false);
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{RestartText});
    EXPECT_EQ(prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtInformation);
}

TEST_F(UserOptionsTest, OkWithQuickFindSetsTheCurrentContainersFirstPeakMode) {
    InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
    std::int32_t model = 3;
    // A container of model 3 has its search mode forced to 0, so the change Apply makes can be
    // seen.
    std::shared_ptr<TAcqDataContainer> container = CreateAcqDataCntnr(model, 4);
    container->SetSweepFreqToUse(0);
    {
        // The current container is swapped while a TCurrentAcqDataCntnrGuard is held, both here
        // and when it is cleared at the end.
        TCurrentAcqDataCntnrGuard guard(0, false);
        CurrentAcqDataCntnr = container;
    }
    CreateUserOptions();
    TUserSettingsDialogModel dialog(*UserOptions);
    dialog.UseQuickFind = false;
    // With QuickFind off, the container's mode is left alone; with it on, the mode becomes
    // QuickFindSweepFreqToUse, which is 1.
    dialog.Apply();
    EXPECT_EQ(container->SweepFreqToUse(), 0);
    dialog.UseQuickFind = true;
    dialog.Apply();
    EXPECT_EQ(container->SweepFreqToUse(), 1);
    EXPECT_TRUE(UserOptions->UseQuickFindInBackground);
    {
        TCurrentAcqDataCntnrGuard guard(0, false);
        CurrentAcqDataCntnr.reset();
    }
    // Releases what InitializeGlobalsFor set up, after the current container has been cleared.
    FinalizeGlobals();
}
