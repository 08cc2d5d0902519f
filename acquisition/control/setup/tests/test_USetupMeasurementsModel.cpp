/*
 * Tests the setup measurements model, the logic behind the resonance search window. The model
 * builds its controls and result grid from the current container and passes Find and Stop clicks
 * to a search controller. It also draws sweep and decay curves from capture items and posts
 * messages to a manager target. Many of its changes arrive as messages it posts to itself, so
 * tests run the event loop's processPending before reading controls or the manager's messages. The
 * fixture calls InitializeForm with the manager and then FormCreate; later sections cover saving,
 * the grid's text formatting and its scrolling geometry.
 */
#include "acquisition/control/setup/USetupMeasurementsModel.h"

#include "acquisition/control/setup/USetupMeasMessages.h"
#include "acquisition/control/setup/UXtalSettingsModel.h"
#include "acquisition/control/setup/tests/FakeFindResonancesCtrlr.h"
#include "acquisition/core/capture/UCaptureItem.h"
#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellion {
namespace {

using testing::TCurrentAcqDataCntnrScope;
using testing::TFakeFindResonancesCtrlr;
using testing::TRecordingTarget;
using testing::TScriptedUserPrompts;
using testing::TUserLocale;

// What the model asked of its window.
class TRecordingSetupView : public ISetupMeasurementsView {
public:
    void ControlsChanged() override { ++ControlsShown; }
    // Keeps only the latest scroll flag, so a test sees what the most recent refill asked for.
    void ResultGridChanged(bool ScrollToActive) override {
        ++GridShown;
        LastScroll = ScrollToActive;
    }
    // Range stays empty until the model first sets the axis, telling "never set" apart from any
    // range.
    void SetSweepAxisRange(double MinXValue, double MaxXValue) override { Range = {MinXValue, MaxXValue}; }
    void ChartBackgroundTextChanged() override { ++TextShown; }

    int ControlsShown = 0, GridShown = 0, TextShown = 0;
    bool LastScroll = false;
    std::optional<std::pair<double, double>> Range;
};

// The embedded temperature settings as the page rule asks them.
class TFakeTempPage : public ISetupTempSettingsPage {
public:
    bool SettingsChanging() override { return Editing; }
    bool SettingsChanged() const override { return Changed; }
    // Records the call and answers as the test sets, so a Yes can be made to fail and keep the
    // page.
    bool ApplyUserSettings() override {
        Calls.push_back("Apply");
        return ApplySucceeds;
    }
    void ReloadSettingsFromInstrument() override { Calls.push_back("Reload"); }

    bool Editing = false, Changed = false, ApplySucceeds = true;
    std::vector<std::string> Calls;
};

// A one-sensor container of 9 resonances (overtones 1..17, 3..13 included) as the current one.
class SetupMeasModel : public ::testing::Test {
protected:
    // The sensor is included before FormCreate builds the choices and grid; processPending then
    // runs what creation posted.
    SetupMeasModel() {
        Xtals().Items(0).SetInclude(true);
        FModel.InitializeForm(FManager);
        FModel.FormCreate();
        FLoop.processPending();
    }
    // ShowPeakPurityHint is shared state; resetting it keeps one test's setting from reaching the
    // next.
    ~SetupMeasModel() override { ShowPeakPurityHint = false; }

    TXtals& Xtals() { return FScope.Container->Xtals(); }
    TResonance& Res(std::int32_t Index) { return Xtals().Resonances().Items(Index); }
    std::shared_ptr<TResonance> ResPtr(std::int32_t Index) { return Xtals().Resonances().Item(Index); }
    // Marks a resonance as found by a full search. With amplitude 3000 and gain 4 the grid shows
    // 3000 / 4 = 750.0, and the default D of 12.5e-6 shows as 12.5 in units of 1E-6.
    void SetFound(std::int32_t Index, double Freq, double D = 12.5e-6) {
        TResonance& r = Res(Index);
        r.SetFitParamsOK(true);
        r.SetFittedFreq(Freq);
        r.SetFittedD(D);
        r.SetFittedAmp(3000);
        r.SetTotalSignalGain(4);
        r.SetPeakPurity(97.25);
        r.SetFullSearched(true);
    }
    const TResultGridRow& RowOf(std::int32_t ResIndex) {
        const std::int32_t row = FModel.Grid().RowOfRes(ResIndex);
        // Flags a resonance without a row; clamping to 0 then reads the header instead of letting
        // at() throw on a negative index.
        EXPECT_GE(row, 1) << ResIndex;
        return FModel.Grid().Rows.at(std::size_t(std::max(row, 0)));
    }
    std::vector<TMessage> ManagerMessages() {
        // Posted messages reach the recording target only when the loop runs.
        FLoop.processPending();
        return FManager->Messages;
    }
    // The item of the search as the measuring thread hands it over: a sweep of five points.
    std::shared_ptr<TCaptureItem> SweepItem(std::int32_t ResIndex) {
        auto item = std::make_shared<TCaptureItem>();
        item->InitializeWithNewResonance(ResPtr(ResIndex));
        // Five points from 14.9 to 15.1 MHz, peaking in the middle.
        item->SweepFreqs() = {14.9e6, 14.95e6, 15e6, 15.05e6, 15.1e6};
        item->SweepAmplitudes() = {10, 40, 90, 35, 12};
        return item;
    }

    // Members are built in declaration order, so the locale, container scope, prompts and loop
    // exist before the manager and the model that use them, and the model comes last.
    TUserLocale FLocale{'.'};
    TCurrentAcqDataCntnrScope FScope{0};
    TScriptedUserPrompts FPrompts;
    EventLoop FLoop;
    std::shared_ptr<TRecordingTarget> FManager = std::make_shared<TRecordingTarget>(FLoop);
    TFakeFindResonancesCtrlr FCtrlr;
    TRecordingSetupView FView;
    TSetupMeasurementsModel FModel{FLoop, FCtrlr, &FView};
};

TEST_F(SetupMeasModel, CreationFillsTheChoicesAndLeavesTheBusyState) {
    const TSetupMeasControls& c = FModel.Controls();
    // One sensor gives one sensor item; the resonance list shows all nine overtones, included or
    // not.
    EXPECT_EQ(c.XtalItems, (TStringArray{"1"}));
    EXPECT_EQ(c.ResItems, (TStringArray{"1st", "3rd", "5th", "7th", "9th", "11th", "13th", "15th", "17th"}));
    EXPECT_FALSE(c.AutostartPrimingVisible);
    EXPECT_FALSE(FModel.Busy());
    EXPECT_TRUE(c.ChoicesEnabled);
    EXPECT_FALSE(c.SaveEnabled);  // nothing found or swept yet
    EXPECT_EQ(c.FindAllCaption, "Find all");
    // Six included resonances below the header, none searched.
    ASSERT_EQ(FModel.Grid().Rows.size(), 7u);
    EXPECT_EQ(FModel.Grid().Rows[1].Cells[0].Text, "1 : 3rd");
    EXPECT_EQ(FModel.Grid().Rows[1].Cells[1].Text, "Not searched");
    EXPECT_TRUE(ManagerMessages().empty());

    FCtrlr.LiqHndlrAvailable = true;
    // The priming box shows only when the controller reports a liquid handler; this second model
    // is built without a view.
    TSetupMeasurementsModel withHandler(FLoop, FCtrlr);
    withHandler.FormCreate();
    EXPECT_TRUE(withHandler.Controls().AutostartPrimingVisible);
}

TEST_F(SetupMeasModel, ChoicesShowThroughTheWindowsOwnMessage) {
    TSetupMeasChoices choices;
    choices.AutostartMeasurement = true;
    choices.AutostartPriming = true;
    choices.OnlySweepUnfoundRes = true;
    choices.SpecificResToFindItemIndex = 2;
    FModel.SetChoices(choices);
    EXPECT_EQ(FModel.Controls().FindAllCaption, "Find all");  // not before the message runs
    FLoop.processPending();
    const TSetupMeasControls& c = FModel.Controls();
    EXPECT_EQ(c.FindAllCaption, "Find && Run");
    EXPECT_TRUE(c.AutostartMeasurementChecked);
    EXPECT_TRUE(c.AutostartPrimingChecked);
    // With autostart on, the priming box is enabled and shows its stored choice.
    EXPECT_TRUE(c.AutostartPrimingEnabled);
    EXPECT_TRUE(c.OnlySweepUnfoundChecked);
    EXPECT_EQ(c.ResItemIndex, 2);

    // Without autostart the priming box shows unchecked and disabled, its choice kept.
    FModel.SetAutostartMeasurement(false);
    FLoop.processPending();
    EXPECT_FALSE(FModel.Controls().AutostartPrimingChecked);
    EXPECT_FALSE(FModel.Controls().AutostartPrimingEnabled);
    EXPECT_TRUE(FModel.Choices().AutostartPriming);
    EXPECT_EQ(FModel.Controls().FindAllCaption, "Find all");

    // The priming box only stores its value.
    const int shown = FView.ControlsShown;
    FModel.SetAutostartPriming(false);
    // Zero messages processed: storing the priming choice posts nothing and refreshes no control.
    EXPECT_EQ(FLoop.processPending(), 0);
    EXPECT_EQ(FView.ControlsShown, shown);
    EXPECT_FALSE(FModel.Choices().AutostartPriming);
}

TEST_F(SetupMeasModel, FindButtonsAskForTheRightResonances) {
    FModel.FindAllClick();
    FModel.SetOnlySweepUnfoundRes(true);
    // The option is applied through the loop before the next click reads it.
    FLoop.processPending();
    FModel.FindAllClick();  // "Quick-check found resonances"
    FModel.SelectResItem(1);
    FLoop.processPending();
    FModel.FindSpecificClick();  // sensor 1, 3rd
    FModel.SelectXtalItem(3);    // no such sensor
    FLoop.processPending();
    FModel.FindSpecificClick();
    // -1 comes from Find all and -2 once only unfound resonances are swept. 1 is for the 3rd
    // overtone of sensor 1, and 0 comes after choosing a sensor the container lacks.
    EXPECT_EQ(FCtrlr.Starts, (std::vector<std::int32_t>{-1, -2, 1, 0}));
    EXPECT_EQ(FCtrlr.Stops, 0);
}

TEST_F(SetupMeasModel, WhileBusyTheButtonsStopAndNothingElseActs) {
    // Puts the model into its busy state, as happens when a search starts.
    FModel.InitiateFormForNewSearch(-1);
    ASSERT_TRUE(FModel.Busy());
    const TSetupMeasControls& c = FModel.Controls();
    EXPECT_EQ(c.FindAllCaption, "Stop");
    EXPECT_EQ(c.FindSpecificCaption, "Stop");
    EXPECT_TRUE(c.BusyCursor);
    EXPECT_FALSE(c.ChoicesEnabled);
    EXPECT_FALSE(c.SaveEnabled);
    EXPECT_FALSE(c.XtalSettingsEnabled);

    FModel.FindAllClick();
    FModel.FindSpecificClick();
    // While busy both buttons call StopFindResonances and neither starts a search.
    EXPECT_EQ(FCtrlr.Stops, 2);
    EXPECT_TRUE(FCtrlr.Starts.empty());
    // No row can be selected and no page left, whichever page.
    EXPECT_FALSE(FModel.SelectRow(1));
    EXPECT_EQ(FModel.ActiveAsgResonancesRow(), -1);
    TFakeTempPage temp;
    // No page can be left while busy, whichever page it is, and no question is asked.
    EXPECT_FALSE(FModel.CanLeavePage(TSetupMeasPage::smpCrystals, &temp));
    EXPECT_FALSE(FModel.CanLeavePage(TSetupMeasPage::smpTemperature, &temp));
    EXPECT_TRUE(FPrompts.Prompts().empty());
    // The choices applied meanwhile keep the buttons' "Stop".
    FModel.SetAutostartMeasurement(true);
    FLoop.processPending();
    EXPECT_EQ(FModel.Controls().FindAllCaption, "Stop");

    // Leaving the busy state shows the captions that the choices made meanwhile call for.
    FModel.SetBusy(false);
    EXPECT_EQ(FModel.Controls().FindAllCaption, "Find && Run");
    EXPECT_FALSE(FModel.Controls().BusyCursor);
    EXPECT_TRUE(FModel.Controls().XtalSettingsEnabled);
    EXPECT_TRUE(FModel.SelectRow(1));
}

TEST_F(SetupMeasModel, TheEndOfAFindAndRunSearchAsksToStartEvenWhenStopped) {
    struct Case {
        bool Autostart, Priming;
        std::optional<WPARAM> Posted;
    };
    // Autostart with priming posts WParam 1 and autostart alone posts 0; without autostart nothing
    // is posted.
    for (const Case& c : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.Autostart) + std::to_string(c.Priming));
        FManager->Messages.clear();
        TSetupMeasChoices choices;
        choices.AutostartMeasurement = c.Autostart;
        choices.AutostartPriming = c.Priming;
        FModel.SetChoices(choices);
        FLoop.processPending();
        // The fake controller turns the model busy inside the start, as the window is prepared for
        // a search.
        FCtrlr.OnStart = [this](std::int32_t ResToFind) { FModel.InitiateFormForNewSearch(ResToFind); };
        FModel.FindAllClick();
        ASSERT_TRUE(FModel.Busy());
        FModel.FindAllClick();  // "Stop"
        EXPECT_EQ(FCtrlr.Stops, 1);
        FCtrlr.Stops = 0;
        FModel.SetBusy(false);  // the controller: the search ended
        FModel.SetBusy(false);  // a second report starts nothing more
        // The message goes out although the user pressed Stop, and the second report adds none.
        const std::vector<TMessage> sent = ManagerMessages();
        if (!c.Posted) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Msg, 0x865Au);
        EXPECT_EQ(sent[0].WParam, *c.Posted);
        EXPECT_EQ(sent[0].LParam, 0);
    }
    // A single resonance's search never starts an acquisition.
    FManager->Messages.clear();
    FModel.FindSpecificClick();
    FModel.SetBusy(false);
    EXPECT_TRUE(ManagerMessages().empty());
}

TEST_F(SetupMeasModel, AnExcludedResonanceIsSearchedWithoutARowButItsCurvesDraw) {
    const std::int32_t excluded = 8;  // 17th overtone
    ASSERT_FALSE(Res(excluded).Include());
    // Resonance 8 is not included, so the search has no grid row to mark.
    FModel.InitiateFormForNewSearch(excluded);
    auto item = SweepItem(excluded);
    for (std::int32_t i = 0; i < 5; ++i) {
        item->SetSweepIndex(i);
        FModel.AddNewSweepValue(*item);
    }
    // SearchingRow -1 means no row is marked.
    EXPECT_EQ(FModel.Grid().SearchingRow, -1);
    for (const TResultGridRow& row : FModel.Grid().Rows)
        EXPECT_NE(row.Cells[1].Text, "Searching...");
    // All five points draw although the resonance has no row.
    EXPECT_EQ(FModel.SweepSeries().Count(), 5);
    EXPECT_EQ(FModel.ChartBackgroundText(), "S1 R17");
    ASSERT_TRUE(FView.Range);
    // The axis spans the item's first and last sweep frequencies.
    EXPECT_EQ(*FView.Range, std::make_pair(14.9e6, 15.1e6));

    item->MeasData.DecayCurveX = {0, 0.001, 0.002, 0.003, 0.004};
    item->MeasData.DecayCurveY = {5, 4, 3, 2, 1};
    // Good points are 1 to 4, so the measured series takes their Y values against X 1 to 4. The
    // fit series takes FittedDecayPoints, 3, of them from point 1 on, with fitted values 4.1, 3.1
    // and 2.1.
    item->MeasData.FirstGoodDecayPoint = 1;
    item->MeasData.LastGoodDecayPoint = 4;
    item->ResWC().SetFitParamsOK(true);
    item->ResWC().SetFittedD(NAN);  // a dissipation the fit could not tell still draws
    item->ResWC().SetFittedDecayPoints(3);
    item->FittedValues = {0, 4.1, 3.1, 2.1, 1.1};
    item->Residuals = {0, -0.1, -0.1, -0.1, -0.1};
    FModel.PlotDecayFit(*item);
    EXPECT_EQ(FModel.DecayMeasSeries().XValues(), (TDoubleArray{1, 2, 3, 4}));
    EXPECT_EQ(FModel.DecayMeasSeries().YValues(), (TDoubleArray{4, 3, 2, 1}));
    EXPECT_EQ(FModel.DecayFitSeries().XValues(), (TDoubleArray{1, 2, 3}));
    EXPECT_EQ(FModel.DecayFitSeries().YValues(), (TDoubleArray{4.1, 3.1, 2.1}));
    EXPECT_EQ(FModel.DecayResSeries().Count(), 3);

    // A fit with a negative dissipation shows the measured points only.
    item->ResWC().SetFittedD(-1e-6);
    FModel.PlotDecayFit(*item);
    EXPECT_EQ(FModel.DecayMeasSeries().Count(), 4);
    EXPECT_EQ(FModel.DecayFitSeries().Count(), 0);
    EXPECT_EQ(FModel.DecayResSeries().Count(), 0);
}

TEST_F(SetupMeasModel, AnIncludedResonanceShowsSearchingAndBecomesTheActiveRow) {
    FModel.InitiateFormForNewSearch(-1);
    auto item = SweepItem(3);  // 7th overtone, the third row
    item->SetSweepIndex(0);
    FModel.AddNewSweepValue(*item);
    EXPECT_EQ(FModel.Grid().SearchingRow, 3);
    EXPECT_EQ(FModel.ActiveAsgResonancesRow(), 3);
    // A search's refill asks the window to scroll the active row into view.
    EXPECT_TRUE(FView.LastScroll);
    const TResultGridRow& row = RowOf(3);
    EXPECT_EQ(row.Cells[1].Text, "Searching...");
    EXPECT_EQ(row.Cells[2].Text, "Searching...");
    // The amplitude cell stays blank during a search.
    EXPECT_EQ(row.Cells[3].Text, " ");
    EXPECT_FALSE(row.Cells[0].Selected);
    // The name cell stays unselected while the three value cells are selected.
    EXPECT_TRUE(row.Cells[1].Selected && row.Cells[3].Selected);
    EXPECT_EQ(FModel.ChartBackgroundText(), "S1 R7");
    // A peak joins the sweep; a point the item does not hold is left out.
    FModel.AddSweepPeakValue(15.01e6, 95);
    item->SetSweepIndex(9);
    FModel.AddNewSweepValue(*item);
    // Only the point at index 0 and the peak: each AddNewSweepValue adds the item's one point at
    // its sweep index.
    EXPECT_EQ(FModel.SweepSeries().XValues(), (TDoubleArray{14.9e6, 15.01e6}));
}

TEST_F(SetupMeasModel, GridTextsColoursAndHints) {
    // Below 10 MHz the frequency keeps one decimal, so 4950123.46 shows as "4950123.5"; 12 MHz
    // shows none, and D 3.04e-6 shows as "3.0".
    SetFound(1, 4950123.46);
    SetFound(2, 12000000.0, 3.04e-6);
    // Quick search only; resonance 4 was also fully searched, so its hint names the full search.
    Res(3).SetQuickSearched(true);
    Res(4).SetQuickSearched(true);
    Res(4).SetFullSearched(true);
    Res(5).SetFitParamsOK(true);  // a gain of 0: no amplitude to show
    Res(5).SetFittedFreq(30e6);
    ShowPeakPurityHint = true;
    FModel.FillResultGrid(-1);

    struct Case {
        std::int32_t Res;
        std::array<const char*, 4> Texts;
        std::optional<TColor> Background;
        std::string Hint;
    };
    // Found rows are coloured by their peak purity; 97.25 shows as "97.3%" in the hint.
    const TColor purity = Res(1).PeakPurityColor();
    const std::vector<Case> cases{
        {1, {"1 : 3rd", "4950123.5", "12.5", "750.0"}, purity,
         "Resonance\r\n  Frequency : 4950123.5 Hz\r\n  Dissipation : 12.5 1E-6\r\n  Amplitude : 750.0 arb. unit"
         "\r\n  Purity : 97.3%"},
        {2, {"1 : 5th", "12000000", "3.0", "750.0"}, purity, ""},
        {3, {"1 : 7th", "Not found", "Not found", " "}, TColor(255), "Not found with quick search"},
        {4, {"1 : 9th", "Not found", "Not found", " "}, TColor(255), "Not found with full search"},
        {5, {"1 : 11th", "30000000", "0.0", " "}, Res(5).PeakPurityColor(), ""},
        {6, {"1 : 13th", "Not searched", "", ""}, std::nullopt, "Not searched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Res);
        const TResultGridRow& row = RowOf(c.Res);
        for (std::size_t col = 0; col < 4; ++col)
            EXPECT_EQ(row.Cells[col].Text, c.Texts[col]) << col;
        EXPECT_TRUE(row.Cells[0].Bold);
        EXPECT_EQ(row.Cells[0].Background, c.Background);
        // A font colour is set only together with a background.
        EXPECT_EQ(row.Cells[0].FontColor, c.Background ? std::optional<TColor>(0xFFFFFF) : std::nullopt);
        // An empty expected hint leaves the hint unchecked.
        if (!c.Hint.empty()) {
            EXPECT_EQ(row.Cells[0].Hint, c.Hint);
        }
    }
    // Without the user option the hint stops at the amplitude.
    ShowPeakPurityHint = false;
    FModel.FillResultGrid(-1);
    EXPECT_EQ(RowOf(1).Cells[0].Hint.find("Purity"), std::string::npos);
    EXPECT_NE(RowOf(1).Cells[0].Hint.find("Amplitude : 750.0 arb. unit"), std::string::npos);
}

TEST(SetupMeasResultGrid, FrequencyDecimalsStopAtTenMegahertz) {
    TUserLocale locale{','};
    struct Case {
        double Freq;
        const char* Text;
    };
    // Below 10 MHz the frequency keeps one decimal with the user's separator; from 10 MHz on it
    // shows whole Hz, so 44850321.6 rounds to "44850322".
    for (const Case& c : {Case{4950123.46, "4950123,5"}, Case{9999999.94, "9999999,9"}, Case{10000000.0, "10000000"},
                          Case{12000000.0, "12000000"}, Case{44850321.6, "44850322"}}) {
        SCOPED_TRACE(c.Freq);
        EXPECT_EQ(ResultFreqText(c.Freq, UserFormatSettings()), c.Text);
    }
}

TEST_F(SetupMeasModel, SelectingARowShowsItsStoredSweepOrTheSearchRange) {
    Res(2).SetSweepResult({24.9e6, 25e6, 25.1e6}, {1, 5, 2});
    FModel.FillResultGrid(-1);
    // The stored sweep is shown and sets the axis from its first to its last frequency.
    ASSERT_TRUE(FModel.SelectRow(2));
    EXPECT_EQ(FModel.ActiveAsgResonancesRow(), 2);
    EXPECT_EQ(FModel.SweepSeries().Count(), 3);
    EXPECT_EQ(*FView.Range, std::make_pair(24.9e6, 25.1e6));
    EXPECT_EQ(FModel.ChartBackgroundText(), "S1 R5");
    EXPECT_TRUE(FModel.Grid().Rows[2].Cells[1].Selected);
    // Selecting a row does not ask the window to scroll.
    EXPECT_FALSE(FView.LastScroll);

    ASSERT_TRUE(FModel.SelectRow(1));  // no sweep: centre +- half the range
    EXPECT_EQ(FModel.SweepSeries().Count(), 0);
    const TResonance& r = Res(1);
    EXPECT_EQ(*FView.Range, std::make_pair(r.SearchCenterFreq() - r.SearchFreqRange() / 2,
                                           r.SearchCenterFreq() + r.SearchFreqRange() / 2));
    EXPECT_FALSE(FModel.SelectRow(0));  // the header
    // Row 7 is past the six resonance rows.
    EXPECT_FALSE(FModel.SelectRow(7));
}

TEST_F(SetupMeasModel, LeavingTheTemperaturePage) {
    TFakeTempPage temp;
    // Sensors page, or temperature settings unchanged: no question.
    EXPECT_TRUE(FModel.CanLeavePage(TSetupMeasPage::smpCrystals, &temp));
    EXPECT_TRUE(FModel.CanLeavePage(TSetupMeasPage::smpTemperature, &temp));
    temp.Changed = true;
    // While the settings are being edited the page cannot be left, and nothing is asked.
    temp.Editing = true;
    EXPECT_FALSE(FModel.CanLeavePage(TSetupMeasPage::smpTemperature, &temp));
    EXPECT_TRUE(FPrompts.Prompts().empty());
    temp.Editing = false;

    struct Case {
        TModalResult Answer;
        bool ApplySucceeds;
        bool Leaves;
        std::vector<std::string> Calls;
    };
    // Cancel stays. Yes applies and leaves only if applying succeeds. No reloads the instrument's
    // settings and leaves.
    for (const Case& c : {Case{mrCancel, true, false, {}}, Case{mrYes, true, true, {"Apply"}},
                          Case{mrYes, false, false, {"Apply"}}, Case{mrNo, true, true, {"Reload"}}}) {
        SCOPED_TRACE(int(c.Answer));
        temp.Calls.clear();
        temp.ApplySucceeds = c.ApplySucceeds;
        FPrompts.Clear();
        FPrompts.Answer(c.Answer);
        EXPECT_EQ(FModel.CanLeavePage(TSetupMeasPage::smpTemperature, &temp), c.Leaves);
        EXPECT_EQ(temp.Calls, c.Calls);
        ASSERT_EQ(FPrompts.Prompts().size(), 1u);
        EXPECT_EQ(FPrompts.Prompts()[0].Box.Text, "Do you want to apply changes to temperature settings?");
        EXPECT_EQ(FPrompts.Prompts()[0].Box.Buttons, mbYesNoCancel);
    }
}

TEST_F(SetupMeasModel, ClosingAsksTheControllerWithTheTag) {
    FModel.SetTag(7);
    // Closing posts one message to the manager with WParam 1 and the tag as LParam.
    FModel.CloseRequest();
    const std::vector<TMessage> sent = ManagerMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Msg, 0x86BAu);
    EXPECT_EQ(sent[0].WParam, 1u);
    EXPECT_EQ(sent[0].LParam, 7);
}

TEST_F(SetupMeasModel, TheSweepChartClickGoesToTheControllersCallback) {
    FModel.SweepChartClicked(1.0);  // nobody listens yet
    std::vector<double> clicked;
    FModel.SetOnClickedSweepChart([&](double Freq) { clicked.push_back(Freq); });
    // The callback receives the clicked frequency unchanged.
    FModel.SweepChartClicked(15.02e6);
    EXPECT_EQ(clicked, (std::vector<double>{15.02e6}));
}

// ---- "Save..."

TEST_F(SetupMeasModel, SaveWithNothingToSaveIsAnError) {
    int dialogs = 0;
    // The dialog counts its calls, so any opening would show in dialogs.
    FModel.SaveSweepClick([&](std::string&, TExportOptions&) { return ++dialogs > 0; });
    // With nothing found and no sweep, an error message is shown and no dialog opens.
    EXPECT_EQ(FPrompts.MessageTexts(), (std::vector<std::string>{"No resonance or sweep data to save!"}));
    EXPECT_EQ(dialogs, 0);
}

class SetupMeasSave : public SetupMeasModel {
protected:
    // Resonance 1 has both found values and a sweep, so both kinds of data exist and Save asks
    // which to export.
    SetupMeasSave() {
        SetFound(1, 14982345.0);
        Res(1).SetSweepResult({14.9e6, 15e6}, {3, 9});
    }
    // The export dialog: the user picks Name in the temporary home with Format.
    TExportDataDialog Dialog(const std::string& Name, TExportDataFormat Format = TExportDataFormat::edfASCII) {
        // Records the proposed name, replaces it with a path in the temporary home and sets the
        // format.
        return [this, Name, Format](std::string& FileName, TExportOptions& Options) {
            ++FDialogs;
            FProposed = FileName;
            FileName = FScope.Home.Path(Name);
            Options.Format = Format;
            return true;
        };
    }
    bool Exists(const std::string& Name) { return std::filesystem::exists(FScope.Home.Path(Name)); }

    // FDialogs counts dialog openings; FProposed keeps the last name the model proposed.
    int FDialogs = 0;
    std::string FProposed;
};

TEST_F(SetupMeasSave, EachAnswerWritesItsFilesAndCancelNone) {
    struct Case {
        std::int32_t Button;  // index in the task dialog
        std::vector<std::string> Files;
    };
    // Both writes two files, with the kind named in brackets before the extension.
    const std::vector<Case> cases{{0, {"run0.txt"}},
                                  {1, {"run1.txt"}},
                                  {2, {"run2 (Sweep).txt", "run2 (F and D).txt"}},
                                  {3, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Button);
        const std::string name = "run" + std::to_string(c.Button) + ".txt";
        FPrompts.Clear();
        // Task results 100, 101 and 102 choose buttons 0 to 2, and mrCancel chooses the fourth.
        FPrompts.Answer(c.Button == 0 ? 100 : c.Button == 1 ? 101 : c.Button == 2 ? 102 : mrCancel);
        FModel.SaveSweepClick(Dialog(name));
        ASSERT_EQ(FPrompts.Prompts().size(), 1u);
        const TTaskDialog& task = FPrompts.Prompts()[0].Task;
        EXPECT_EQ(task.Caption, "What to include in export?");
        EXPECT_EQ(task.Text,
                  "What do you want to include in the export? If you choose Both, then two files will be created.");
        ASSERT_EQ(task.Buttons.size(), 4u);
        EXPECT_EQ(task.Buttons[std::size_t(c.Button)].Caption,
                  (std::array<const char*, 4>{"Just found FnD values", "Just Sweeps", "Both", "Cancel"}[std::size_t(c.Button)]));
        // Both is the default button.
        EXPECT_EQ(task.DefaultIndex, 2);
        for (const std::string& f : c.Files)
            EXPECT_TRUE(Exists(f)) << f;
        if (c.Files.empty()) {
            EXPECT_FALSE(Exists(name));
        }
        EXPECT_EQ(FScope.Container->FileName(), FScope.Home.Path(name));  // set from the dialog
    }
}

TEST_F(SetupMeasSave, OneKindOfDataExportsThatKindWithoutAsking) {
    Res(1).ResetFoundResonanceData(false);  // the sweep stays
    // The two asserts make sure only one kind of data is left.
    ASSERT_TRUE(FScope.Container->HasSweepsToSave());
    ASSERT_FALSE(FScope.Container->HasFoundResonance());
    FModel.SaveSweepClick(Dialog("sweeps.txt"));
    EXPECT_TRUE(FPrompts.Prompts().empty());
    EXPECT_TRUE(Exists("sweeps.txt"));
}

TEST_F(SetupMeasSave, TheAnalysisProgramFormatSavesTheSweepsAndAFailureIsShown) {
    FModel.SaveSweepClick(Dialog("sweeps.sorvex", TExportDataFormat::edfSorvexFormat));
    EXPECT_TRUE(FPrompts.Prompts().empty());  // no question for this format
    EXPECT_TRUE(Exists("sweeps.sorvex"));

    // A folder where the file should go.
    std::filesystem::create_directory(FScope.Home.Path("taken.txt"));
    // Just Sweeps; writing to a path that is a folder fails and is reported with the export error
    // prefix.
    FPrompts.Answer(101);
    FModel.SaveSweepClick(Dialog("taken.txt"));
    const std::vector<std::string> errors = FPrompts.MessageTexts();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Error when exporting data: ", 0), 0u) << errors[0];
}

// ---- Grid geometry

TEST(SetupMeasResultGrid, HeightFollowsTheRowsWithinItsBounds) {
    struct Case {
        std::int32_t Rows, ScrollBar, Space, Height;
    };
    // 7 rows of 18 with a 15 bar come to 145. A short grid is held at 100 and a long one at the
    // space of 400, and the minimum of 100 wins over a space of 60.
    for (const Case& c : {Case{7 * 18, 15, 400, 145}, Case{2 * 18, 15, 400, 100}, Case{37 * 18, 15, 400, 400},
                          Case{37 * 18, 15, 60, 100}}) {
        SCOPED_TRACE(c.Rows);
        EXPECT_EQ(ResultGridHeight(c.Rows, c.ScrollBar, c.Space), c.Height);
    }
}

TEST(SetupMeasResultGrid, TheActiveRowIsScrolledIntoView) {
    struct Case {
        std::int32_t Row, Top, Visible, Count, NewTop;
    };
    for (const Case& c : {Case{3, 1, 5, 37, 1},     // visible: no scroll
                          Case{6, 1, 5, 37, 3},     // next below: half a view on
                          Case{20, 1, 5, 37, 16},   // far below: brought in whole
                          Case{36, 30, 5, 37, 32},  // never past the last possible top row
                          Case{2, 10, 5, 37, 2},    // above: becomes the top row
                          Case{5, 1, 8, 6, 1}}) {   // all rows fit
        SCOPED_TRACE(c.Row);
        const std::int32_t top = ResultGridTopRowFor(c.Row, c.Top, c.Visible, c.Count);
        EXPECT_EQ(top, c.NewTop);
        EXPECT_TRUE(c.Row >= top && c.Row < top + c.Visible);
    }
}

} // namespace
} // namespace pellion

namespace pellion {
namespace {

TEST_F(SetupMeasModel, ChangedCrystalSettingsRefillTheGrid) {
    // Including a resonance after creation leaves the grid alone until the settings-changed
    // message is processed.
    Res(7).SetInclude(true);  // 15th overtone
    EXPECT_EQ(FModel.Grid().RowOfRes(7), -1);
    // Posted to the model's message target like any other message, so it acts only when the loop
    // runs.
    FLoop.post(FModel.MessageTarget(), TMessage(WM_XTAL_SETTINGS_CHANGED, 0, 0));
    FLoop.processPending();
    // The 15th overtone joins as the seventh resonance row, giving eight rows with the header.
    EXPECT_EQ(FModel.Grid().RowOfRes(7), 7);
    EXPECT_EQ(FModel.Grid().Rows.size(), 8u);
}

} // namespace
} // namespace pellion

namespace pellion {
namespace {

TEST_F(SetupMeasModel, DestructionStoresTheContainersSettings) {
    FScope.Container->SetSweepFreqToUse(2);
    // FormDestroy writes the container's settings to the registry, which a fresh container reads
    // back.
    FModel.FormDestroy();
    std::int32_t model = 0;
    const std::unique_ptr<TAcqDataContainer> fresh = CreateAcqDataCntnr(model, 4);
    // A fresh container must start from another value, or the read-back would prove nothing.
    ASSERT_NE(fresh->SweepFreqToUse(), 2);
    fresh->ReadSettingsFromRegistry();
    EXPECT_EQ(fresh->SweepFreqToUse(), 2);
}

} // namespace
} // namespace pellion
