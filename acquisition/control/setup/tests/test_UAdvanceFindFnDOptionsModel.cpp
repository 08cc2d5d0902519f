/*
 * Tests the model behind the advanced find options dialog. Constructing it reads the current
 * container's sweep settings into edit texts and list indices. Ok() parses and checks every text
 * before it writes anything: it either writes all values back or shows one error and writes none.
 * The fixture fixes the user's decimal separator to '.' and makes a container current through a
 * scope object, and each test that calls Ok() creates scripted prompts to capture what the model
 * shows. The last two tests tie the per-edit validators to what Ok() accepts.
 */
#include "acquisition/control/setup/UAdvanceFindFnDOptionsModel.h"

#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pellion;
using pellion::testing::TCurrentAcqDataCntnrScope;
using pellion::testing::TScriptedUserPrompts;
using pellion::testing::TUserLocale;
using TFindModel = TAdvanceFindFnDOptionsModel;

namespace {

class AdvanceFindFnDOptionsTest : public ::testing::Test {
protected:
    AdvanceFindFnDOptionsTest() : FLocale('.') {}
    TAcqDataContainer& Container() { return *FScope.Container; }

    TUserLocale FLocale;
    TCurrentAcqDataCntnrScope FScope;
};

} // namespace

TEST_F(AdvanceFindFnDOptionsTest, LoadsTheContainersValuesAsTheEditsShowThem) {
    Container().SetSweepFreqToUse(2);
    Container().Xtals().SetMaxDecayResidualDeviation(0.125);  // 12.5 %: halves go to even
    // Stored in Hz and shown in kHz with two decimals: 123456.7 / 1000 = 123.4567 gives "123.46".
    Container().SetDefaultSweepFreqRange(123456.7);
    // The step shows as a whole number, so 2500.5 reads back as "2500".
    Container().SetMaxSweepFreqStep(2500.5);
    // An average of 32 is entry 3 of the list; 64 is entry 4 and 1 is entry 0, as the later tests
    // show.
    Container().SetSweepDecayAverage(32);
    const TFindModel model;
    EXPECT_TRUE(model.HasContainer());
    EXPECT_EQ(model.InitialResonanceEstimate, 2);
    EXPECT_EQ(model.MaxDecayDeviation, "12");
    EXPECT_EQ(model.DefaultSweepRange, "123.46");
    EXPECT_EQ(model.MaxSweepStep, "2500");
    EXPECT_EQ(model.DecayAverageIndex, 3);
}

TEST_F(AdvanceFindFnDOptionsTest, OkStoresResidualAsAFractionAndTheRangeInHz) {
    TScriptedUserPrompts prompts;
    TFindModel model;
    model.InitialResonanceEstimate = 0;
    // The residual is a percent in the edit and a fraction in the container, and the range is kHz
    // in the edit and Hz in the container: "5" stores 0.05 and "2.5" stores 2500.
    model.MaxDecayDeviation = "5";
    model.DefaultSweepRange = "2.5";
    model.MaxSweepStep = "100";
    model.DecayAverageIndex = 4;
    EXPECT_TRUE(model.Ok());
    EXPECT_TRUE(prompts.Prompts().empty());
    EXPECT_EQ(Container().SweepFreqToUse(), 0);
    EXPECT_DOUBLE_EQ(Container().Xtals().MaxDecayResidualDeviation(), 0.05);
    EXPECT_DOUBLE_EQ(Container().DefaultSweepFreqRange(), 2500);
    EXPECT_DOUBLE_EQ(Container().MaxSweepFreqStep(), 100);
    EXPECT_EQ(Container().SweepDecayAverage(), 64);
}

// The range is read with either separator, whatever the user's locale.
TEST_F(AdvanceFindFnDOptionsTest, TheRangeTakesACommaToo) {
    TScriptedUserPrompts prompts;
    TFindModel model;
    model.DefaultSweepRange = "2,5";
    EXPECT_TRUE(model.Ok());
    EXPECT_DOUBLE_EQ(Container().DefaultSweepFreqRange(), 2500);
}

TEST_F(AdvanceFindFnDOptionsTest, AnAverageWithoutAnEntryShowsOneAndOkStoresOne) {
    // 8 is not among the list's values, so the index falls back to 0, which stores 1.
    Container().SetSweepDecayAverage(8);
    TScriptedUserPrompts prompts;
    TFindModel model;
    EXPECT_EQ(model.DecayAverageIndex, 0);
    EXPECT_TRUE(model.Ok());
    EXPECT_EQ(Container().SweepDecayAverage(), 1);
}

// A refused value keeps the dialog open and writes nothing, not even the values before it:
// Cancel afterwards must leave the settings as they were.
TEST_F(AdvanceFindFnDOptionsTest, ABadValueIsReportedAndNothingIsWritten) {
    struct Case {
        const char* what;
        const char* residual;
        const char* range;
        const char* step;
    };
    // Each case starts from the same stored values and sets the estimate and average to other
    // ones, so a write of any field before the refusal would show in the checks below.
    const Case cases[] = {
        {"letters in the residual", "abc", "2.5", "100"},
        {"residual 0", "0", "2.5", "100"},
        {"range NaN", "50", "NAN", "100"},
        {"range above", "50", "1000001", "100"},
        {"step 0", "50", "2.5", "0"},
        {"step a fraction", "50", "2.5", "2.5"},
        {"step in hexadecimal", "50", "2.5", "0x64"},
        {"step with a dollar", "50", "2.5", "$32"},
        {"residual in hexadecimal", "0x5", "2.5", "100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Container().SetSweepFreqToUse(1);
        Container().Xtals().SetMaxDecayResidualDeviation(1);
        Container().SetDefaultSweepFreqRange(500000);
        Container().SetMaxSweepFreqStep(2500);
        Container().SetSweepDecayAverage(16);
        TScriptedUserPrompts prompts;
        TFindModel model;
        model.InitialResonanceEstimate = 2;
        model.MaxDecayDeviation = c.residual;
        model.DefaultSweepRange = c.range;
        model.MaxSweepStep = c.step;
        model.DecayAverageIndex = 4;
        EXPECT_FALSE(model.Ok());
        ASSERT_EQ(prompts.MessageTexts().size(), 1u);
        // rfind with position 0 only matches at the start, so this checks the message's prefix.
        EXPECT_EQ(prompts.MessageTexts()[0].rfind("An error occured: ", 0), 0u) << prompts.MessageTexts()[0];
        EXPECT_EQ(prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
        EXPECT_EQ(Container().SweepFreqToUse(), 1);
        EXPECT_DOUBLE_EQ(Container().Xtals().MaxDecayResidualDeviation(), 1);
        EXPECT_DOUBLE_EQ(Container().DefaultSweepFreqRange(), 500000);
        EXPECT_DOUBLE_EQ(Container().MaxSweepFreqStep(), 2500);
        EXPECT_EQ(Container().SweepDecayAverage(), 16);
    }
}

TEST_F(AdvanceFindFnDOptionsTest, WithoutACurrentContainerNothingIsLoadedOrWritten) {
    // Clears the current container; the scope still holds the one it made, which the last check
    // reads.
    FScope.Clear();
    TScriptedUserPrompts prompts;
    TFindModel model;
    EXPECT_FALSE(model.HasContainer());
    // Without a container the edits show fixed defaults instead of loaded values.
    EXPECT_EQ(model.MaxDecayDeviation, "100");
    EXPECT_EQ(model.DefaultSweepRange, "100");
    EXPECT_EQ(model.MaxSweepStep, "2500");
    model.InitialResonanceEstimate = 2;
    EXPECT_FALSE(model.Ok());
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{std::string("An error occured: ") + TFindModel::NoContainerText});
    EXPECT_NE(FScope.Container->SweepFreqToUse(), 2);
}

TEST(AdvanceFindFnDOptionsRules, TheEditsAcceptTheirRangesWhileTyping) {
    // The ',' locale shows that the range accepts '.' too. The residual takes whole numbers from 1
    // to 1000 and the step whole numbers from 1 to 10000. The range takes any number above 0 up to
    // 1000000. Surrounding spaces pass, while signs, hexadecimal, '$' and empty text fail.
    TUserLocale locale(',');
    struct Case {
        const char* text;
        bool residual, range, step;
    };
    const Case cases[] = {
        {"1", true, true, true},         {"1000", true, true, true},   {"1001", false, true, true},
        {"0", false, false, false},      {"2,5", false, true, false},  {"2.5", false, true, false},
        {"10000", false, true, true},    {"10001", false, true, false}, {"1000000", false, true, false},
        {"1000001", false, false, false}, {"", false, false, false},    {"abc", false, false, false},
        {"-5", false, false, false},      {"0x64", false, false, false}, {"$32", false, false, false},
        {" 64 ", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TFindModel::IsValidMaxDecayDeviation(c.text), c.residual);
        EXPECT_EQ(TFindModel::IsValidDefaultSweepRange(c.text), c.range);
        EXPECT_EQ(TFindModel::IsValidMaxSweepStep(c.text), c.step);
    }
}

// The colour while typing says exactly what "OK" takes: a text each edit accepts is stored by
// "OK", and one it refuses is refused by "OK", under either decimal separator of the user.
TEST_F(AdvanceFindFnDOptionsTest, WhatTheEditsAcceptWhileTypingIsWhatOkStores) {
    const char* texts[] = {"2,5", "2.5", "1e3", "1,5e2", "64", " 64 ", "1.000,5", "2 5", "NAN", "INF", "1e999",
                           "0x64", "$32", "", "-5", "0,5", "1000000", "1000000,01"};
    for (const char separator : {'.', ','}) {
        TUserLocale locale(separator);
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(text) + " with '" + separator + "'");
            // Pairs each validator with a pointer to the text it checks, so one loop drives all
            // three edits.
            struct Field {
                bool (*accepted)(std::string_view);
                std::string TFindModel::*value;
            };
            for (const Field& f : {Field{TFindModel::IsValidMaxDecayDeviation, &TFindModel::MaxDecayDeviation},
                                   Field{TFindModel::IsValidDefaultSweepRange, &TFindModel::DefaultSweepRange},
                                   Field{TFindModel::IsValidMaxSweepStep, &TFindModel::MaxSweepStep}}) {
                TScriptedUserPrompts prompts;
                TFindModel model;
                // Only this field takes the text; the other two keep the values loaded from the
                // container, so Ok's answer turns on this field alone.
                model.*f.value = text;
                EXPECT_EQ(model.Ok(), f.accepted(text));
            }
        }
    }
}
