/*
 * Tests the chamber-model controllers under ChamberCtrlrTest. They cover each model's sensor
 * conversion, set-temperature limits and idle command. They also cover how the measurement setup
 * window takes stored choices in, finishes a pending edit and shows progress, and how the service
 * and calibration windows open and close through WM_ADV_FORM_EVENT. Kz is checked with and without
 * the service-unlock marker, and the trigger output on an adapter plugged into a pseudo-terminal
 * list. Every controller is made through Make, or through MakeAcqCtrlrOfClass followed by Keep, so
 * the fixture's TearDown prepares it to die and frees it on the GUI thread.
 */
#include "acquisition/control/controllers/FAcqCtrlrKm.h"

#include "acquisition/control/controllers/FAcqCtrlrKt.h"
#include "acquisition/control/controllers/FAcqCtrlrKtWithHtcTemps.h"
#include "acquisition/control/controllers/FAcqCtrlrKz.h"
#include "acquisition/control/controllers/FAcqCtrlrXTR.h"
#include "acquisition/control/controllers/FAcqCtrlrwithHP.h"
#include "acquisition/control/controllers/UAcqCtrlrClasses.h"
#include "acquisition/control/controllers/UCurrentAcqCtrlr.h"
#include "acquisition/control/controllers/USystemMngr.h"
#include "acquisition/control/controllers/tests/ChamberCtrlrFixture.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/tests/ServiceFolderFixture.h"
#include "acquisition/core/instrument/UThermistorFunctions.h"
#include "common/UCmnD2XX.h"
#include "testing/PtySerialDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace pellion::testing {
namespace {

using TConversion = std::function<double(double)>;

// One row per controller class: the chamber type it must report, its idle measurement command, the
// conversion its sensor values must match, and the set-temperature limits it must write into the
// instrument.
struct TModelRow {
    TAcqCtrlrClass Class;
    std::int32_t ChamberType;
    TMeasurementCommand IdleCommand;
    TConversion ToSensor;
    TChamberSetTempLimits Limits;
};

// Fixes a thermistor type and beta coefficient into a plain Celsius-to-resistance function, so a
// table row can hold a thermistor curve next to the HTC conversion; the lambda copies both values,
// so the function outlives the call.
TConversion Beta(std::uint8_t Type, double BetaCoeff) {
    return [=](double C) { return ThermistorCelsiusToResistance(Type, BetaCoeff, C); };
}

// The conversion is checked both ways at 10, 25 and 60 °C: the forward value must equal the row's
// function exactly, and converting it back must land within 1e-6 of the input.
TEST_F(ChamberCtrlrTest, EachModelHasItsSensorLimitsAndIdleCommand) {
    const TConversion htc = [](double C) { return HtcCelsiusToAdcValue(C); };
    const auto upd = TMeasurementCommand::mcUpdateMeasSettings;
    const auto spi = TMeasurementCommand::mcUpdateMeasSettingsAndSpiStatus;
    const std::vector<TModelRow> table = {
        {TAcqCtrlrClass::Km, 0, upd, Beta(tr10k, 3450), {2.0, 65.0, 4.0}},
        {TAcqCtrlrClass::Kt, 3, spi, Beta(tr10k, 3450), {2.0, 65.0, 4.0}},
        {TAcqCtrlrClass::KtWithHtcTemps, 5, spi, Beta(tr10k, 3450), {2.0, 65.0, 4.0}},
        {TAcqCtrlrClass::XTR, 6, upd, htc, {3.0, 150.0, 4.0}},
        {TAcqCtrlrClass::withHP, 6, upd, htc, {3.0, 150.0, 4.0}},
        {TAcqCtrlrClass::Kz, 100, upd, Beta(tr5k, 3988), {5.0, 45.0, 20.0}},
    };
    // The limits are read back from the simulated instrument, so it is connected first and the
    // test stops if Connect does not return 1.
    ASSERT_EQ(Instr().Connect(), 1);
    for (const TModelRow& row : table) {
        SCOPED_TRACE(AcqCtrlrClassName(row.Class));
        // Made by class and without the probe, so the idle command cannot be read here and is
        // checked below through Make; Keep hands the controller to the fixture, which frees it at
        // TearDown.
        std::shared_ptr<TfrmCustomAcqCtrlr> ctrlr = MakeAcqCtrlrOfClass(row.Class, FView, nullptr, FLoop);
        Keep(ctrlr);
        EXPECT_EQ(ctrlr->ChamberType(), row.ChamberType);
        for (double celsius : {10.0, 25.0, 60.0}) {
            const double value = ctrlr->CelsiusToSensorValue(celsius);
            EXPECT_DOUBLE_EQ(value, row.ToSensor(celsius));
            EXPECT_NEAR(ctrlr->SensorValueToCelsius(value), celsius, 1e-6);
        }
        // SetChamberSetTempLimits writes the limits into the instrument, which is where the three
        // values are then read.
        ctrlr->SetChamberSetTempLimits();
        EXPECT_EQ(Instr().ExtraActTempAllowance(), row.Limits.ExtraActTempAllowance);
        EXPECT_EQ(Instr().SetTemperatureMax(), row.Limits.SetTempMax);
        EXPECT_EQ(Instr().SetTemperatureMin(), row.Limits.SetTempMin);
    }
    // The idle command, through the probe of each class.
    const std::vector<std::pair<std::shared_ptr<IChamberProbe>, TMeasurementCommand>> idle = {
        {Make<TfrmAcqCtrlrKm>(), upd},  {Make<TfrmAcqCtrlrKt>(), spi}, {Make<TfrmAcqCtrlrKtWithHtcTemps>(), spi},
        {Make<TfrmAcqCtrlrXTR>(), upd}, {Make<TfrmAcqCtrlrwithHP>(), upd}, {Make<TfrmAcqCtrlrKz>(), upd}};
    // Each probe reads its class's protected idle command through IChamberProbe, so one loop
    // covers all six classes.
    for (const auto& [probe, command] : idle)
        EXPECT_EQ(probe->IdleCommand(), command);
}

// ---- the measurement setup window

TEST_F(ChamberCtrlrTest, SetupWindowTakesTheStoredChoicesAndGivesThemBackAtItsClose) {
    auto km = Make<TfrmAcqCtrlrKm>();
    // The stored choices are set on the controller and on the current container before the window
    // exists, so they can only reach the window when it is made.
    km->FAcqInitSettingsOnlySweepUnfoundRes = false;
    km->FAutostartMeasurementDefault = true;
    km->FAcqInitSettingsSpecificXtalToFindItemIndex = 3;
    km->FAcqInitSettingsSpecificResToFindItemIndex = 2;
    CurrentCntnr()->SetAutostartPrimingDefault(true);
    km->CreateSetupMeasurementForm();
    ASSERT_NE(FView.SetupForm, nullptr);
    EXPECT_EQ(FView.SetupFormCtrlr, static_cast<IFindResonancesCtrlr*>(km.get()));
    // Each stored choice must come back out of the window unchanged, and the window opens on the
    // crystals page with both tabs present.
    const TSetupMeasChoices shown = FView.SetupForm->Choices();
    EXPECT_FALSE(shown.OnlySweepUnfoundRes);
    EXPECT_TRUE(shown.AutostartMeasurement);
    EXPECT_TRUE(shown.AutostartPriming);
    EXPECT_EQ(shown.SpecificXtalToFindItemIndex, 3);
    EXPECT_EQ(shown.SpecificResToFindItemIndex, 2);
    EXPECT_TRUE(FView.SetupForm->XtalTab && FView.SetupForm->TempTab);
    EXPECT_EQ(FView.SetupForm->ActivePage, TSetupMeasPage::smpCrystals);
    EXPECT_TRUE(km->SetupMeasurementFormShowing());

    // The user changes the choices and closes the window.
    TSetupMeasChoices changed = shown;
    changed.OnlySweepUnfoundRes = true;
    changed.AutostartPriming = false;
    changed.SpecificResToFindItemIndex = 5;
    // Only three choices change, so the read-back shows which field goes where: two back to the
    // controller and AutostartPriming to the container's default.
    FView.SetupForm->SetChoices(changed);
    // Closing removes the view's form and copies the window's choices back before it goes.
    km->CloseSetupMeasurementForm(false);
    EXPECT_EQ(FView.SetupForm, nullptr);
    EXPECT_FALSE(km->SetupMeasurementFormExists());
    EXPECT_TRUE(km->FAcqInitSettingsOnlySweepUnfoundRes);
    EXPECT_EQ(km->FAcqInitSettingsSpecificResToFindItemIndex, 5);
    EXPECT_FALSE(CurrentCntnr()->AutostartPrimingDefault());
}

// The setup window has no OK: Ctrl+R, the menu or remote control starting the measurement
// must take what the user typed there without pressing Return.
TEST_F(ChamberCtrlrTest, TheUsersStartFinishesTheSetupWindowsPendingEdit) {
    auto km = Make<TfrmAcqCtrlrKm>();
    km->CreateSetupMeasurementForm();
    ASSERT_NE(FView.SetupForm, nullptr);
    EXPECT_EQ(FView.SetupForm->FinishedEdits, 0);
    // The start asks the user before a search; answering mrNo means no search is made, so the
    // start returns false.
    FPrompts.Answer(mrNo);  // not all found: no search now
    EXPECT_FALSE(km->StartAcquireWithPossibleUserInput());
    // The edit count goes from 0 to 1 even though the start returned false, so the pending edit is
    // finished before the prompt.
    EXPECT_EQ(FView.SetupForm->FinishedEdits, 1);
}

TEST_F(ChamberCtrlrTest, SetupWindowProgressReachesTheWindow) {
    auto km = Make<TfrmAcqCtrlrKm>();
    km->CreateSetupMeasurementForm();
    auto item = std::make_shared<TCaptureItem>(false);
    // Marks the window busy and records the search index as given; -1 comes back unchanged in
    // NewSearches.
    km->InitiateSetupMeasurementsFormForNewSearch(-1);
    EXPECT_TRUE(FView.SetupForm->Busy());
    km->AddNewSweepValueToSetupMeasurementForm(item);
    // The controller takes (0.7, 5e6), and the window stores the pair swapped.
    km->AddSweepPeakValueToSetupMeasurementForm(0.7, 5e6);
    km->PlotDecayFitOnSetupMeasurementForm(item);
    km->DoFindAllResOnSetupMeasurementsForm();
    // Finding all resonances ends the busy state that the new search began, as seen by both the
    // controller and the window.
    EXPECT_TRUE(km->SetupMeasurementFormNotBusy());
    EXPECT_FALSE(FView.SetupForm->Busy());
    EXPECT_EQ(FView.SetupForm->NewSearches, std::vector<std::int32_t>{-1});
    EXPECT_EQ(FView.SetupForm->SweepValues, 1);
    ASSERT_EQ(FView.SetupForm->Peaks.size(), 1u);
    EXPECT_EQ(FView.SetupForm->Peaks[0], std::make_pair(5e6, 0.7));  // frequency first
    EXPECT_EQ(FView.SetupForm->DecayPlots, 1);
    EXPECT_EQ(FView.SetupForm->FindAllClicks, 1);
}

// ---- the service window

TEST_F(ChamberCtrlrTest, ServiceAndCalibrationWindowsOpenAndCloseThroughTheirEvents) {
    ASSERT_EQ(Instr().Connect(), 1);
    auto km = Make<TfrmAcqCtrlrKm>();
    // CurrentAcqCtrlrReady needs a current controller that has run Initialize; CurrentKmAcqCtrlr
    // follows the global, so it returns km only while km is current.
    CurrentAcqCtrlr = km;
    EXPECT_FALSE(CurrentAcqCtrlrReady());  // not initialised yet
    // Initialize runs on the GUI thread through RunGui.
    RunGui([&] { km->Initialize(); });
    EXPECT_TRUE(CurrentAcqCtrlrReady());
    EXPECT_EQ(CurrentKmAcqCtrlr(), km.get());
    CurrentAcqCtrlr.reset();
    EXPECT_FALSE(CurrentAcqCtrlrReady());
    EXPECT_EQ(CurrentKmAcqCtrlr(), nullptr);
    // Opening the service window no longer depends on the controller being current, since the
    // global was cleared just before.
    km->ShowAdvInstrumentCtrlrForm();
    ASSERT_EQ(FView.ServiceWindows.size(), 1u);
    EXPECT_FALSE(FView.ServiceWindows[0].ForCalibration);
    // The window's manager is the controller's target, the same address its close event is posted
    // to below.
    EXPECT_EQ(FView.ServiceWindows[0].Manager.lock(), km->Target().lock());
    EXPECT_EQ(FView.ServiceTemperature, static_cast<IAcqCtrlrTemperature*>(km.get()));
    km->ShowAdvInstrumentCtrlrForm();  // made once
    EXPECT_EQ(FView.ServiceWindows.size(), 1u);
    EXPECT_EQ(FView.ServiceWindows[0].Shows, 2);

    // The close event is posted to the controller's target and handled when the loop runs;
    // handling it releases the window and clears AdvKSeriesCtrlr.
    ASSERT_TRUE(SafePostMessage(km->Target(), WM_ADV_FORM_EVENT, afeServiceWindowClosed, 0));
    FLoop.processPending();
    EXPECT_TRUE(FView.ServiceWindows[0].Released);
    EXPECT_EQ(km->AdvKSeriesCtrlr(), nullptr);

    // The calibration window is a second service-window entry flagged ForCalibration;
    // CalibrateRunning stays true until its own close event is handled.
    km->ShowCalibrationForm();
    ASSERT_EQ(FView.ServiceWindows.size(), 2u);
    EXPECT_TRUE(FView.ServiceWindows[1].ForCalibration);
    EXPECT_TRUE(km->CalibrateRunning());
    ASSERT_TRUE(SafePostMessage(km->Target(), WM_ADV_FORM_EVENT, afeCalibrationWindowClosed, 0));
    FLoop.processPending();
    EXPECT_TRUE(FView.ServiceWindows[1].Released);
    EXPECT_FALSE(km->CalibrateRunning());
}

TEST_F(ChamberCtrlrTest, AnUnknownServiceWindowEventRaisesItsText) {
    auto km = Make<TfrmAcqCtrlrKm>();
    try {
        // handleMessage is called directly rather than through the loop, so the exception reaches
        // the test; an event type the controller does not handle must raise.
        km->handleMessage(TMessage{WM_ADV_FORM_EVENT, 2, 0});
        ADD_FAILURE() << "no raise";
    } catch (const EAcqCtrlrError& E) {
        EXPECT_EQ(E.Message(), "Unimplemented advanced form event type");
    }
}

// ---- the entry model's setup window behind the service unlock

TEST_F(ChamberCtrlrTest, KzWithoutTheUnlockMarkerHasNoSetupWindow) {
    pellion::testing::TTestServiceFolder serviceFolder;
    // A marker in the common data folder must not count: ServiceUnlockFileExists looks only in the
    // service folder set up by TTestServiceFolder.
    std::ofstream(CommonDataFolder() + "ServiceUnlock") << "";  // the users' folder: not the administrator's
    auto kz = Make<TfrmAcqCtrlrKz>();
    ASSERT_FALSE(ServiceUnlockFileExists());
    EXPECT_FALSE(kz->CanShowSetupMeasurement());
    EXPECT_FALSE(kz->CanShowSettingsDuringAcq());
    EXPECT_FALSE(kz->SetupMeasurementFormExists());
    auto item = std::make_shared<TCaptureItem>(false);
    // Every setup-window operation must raise the same Kz message; the index in a failure names
    // the one that did not.
    const std::vector<std::function<void()>> operations = {
        [&] { kz->CreateSetupMeasurementForm(); },
        [&] { kz->InitializeSetupMeasurementForm(); },
        [&] { kz->InitiateSetupMeasurementsFormForNewSearch(-1); },
        [&] { kz->SetupMeasurementFormNotBusy(); },
        [&] { kz->AddNewSweepValueToSetupMeasurementForm(item); },
        [&] { kz->AddSweepPeakValueToSetupMeasurementForm(1, 5e6); },
        [&] { kz->PlotDecayFitOnSetupMeasurementForm(item); },
        [&] { kz->DoFindAllResOnSetupMeasurementsForm(); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        try {
            operations[i]();
            ADD_FAILURE() << "operation " << i << " did not raise";
        } catch (const EAcqCtrlrError& E) {
            EXPECT_EQ(E.Message(), "Kz does not have a setup measurement form to show.") << i;
        }
    }
    // Closing is the one operation that does not raise; no form was ever created, and decay saving
    // stays hidden.
    EXPECT_NO_THROW(kz->CloseSetupMeasurementForm(false));
    EXPECT_EQ(FView.SetupFormsCreated, 0);
    EXPECT_FALSE(kz->Monitor().ChamberControls.DecaySavingVisible);
}

TEST_F(ChamberCtrlrTest, KzOnAnUnlockedMachineBuildsTheSetupWindowAsTheOneSensorModel) {
    pellion::testing::TTestServiceFolder serviceFolder;
    // The marker is written through the service folder this time, which is the place
    // ServiceUnlockFileExists looks.
    serviceFolder.Write("ServiceUnlock", "");
    ASSERT_TRUE(ServiceUnlockFileExists());
    auto kz = Make<TfrmAcqCtrlrKz>();
    kz->CreateSetupMeasurementForm();
    ASSERT_NE(FView.SetupForm, nullptr);
    EXPECT_TRUE(kz->SetupMeasurementFormExists());
    EXPECT_FALSE(kz->SetupMeasurementFormShowing());  // never counted as showing
    kz->AddSweepPeakValueToSetupMeasurementForm(0.5, 4e6);
    EXPECT_EQ(FView.SetupForm->Peaks.size(), 1u);
    kz->CloseSetupMeasurementForm(false);
    EXPECT_FALSE(kz->SetupMeasurementFormExists());
}

// ---- the trigger output, on an adapter behind a pseudo-terminal

class TriggerOutput : public ChamberCtrlrTest {
protected:
    void SetUp() override {
        ChamberCtrlrTest::SetUp();
        // The D2XX library is loaded after the base SetUp and unloaded after the base TearDown, so
        // the controllers are freed while it is still loaded.
        LoadD2xxLibrary();
    }
    void TearDown() override {
        ChamberCtrlrTest::TearDown();
        UnloadD2xxLibrary();
    }
    // Declared before FUse, so it is built first; FUse makes this list the D2XX device source on
    // the system clock for the fixture's life.
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>();
    TScopedD2xxListSource FUse{FAdapters, SystemClock()};
};

TEST_F(TriggerOutput, ThePulseDuringAnAcquisitionIsNotedWithItsTime) {
    auto km0 = Make<TfrmAcqCtrlrKm>();
    // The trigger group is decided when the controller is made, so a controller made before the
    // adapter is plugged has none.
    EXPECT_FALSE(km0->Monitor().ChamberControls.TriggerVisible);  // no adapter: no group
    // The plugged adapter's handler drops whatever it receives and replies with nothing.
    FAdapters->Plug("TRG1", "Trigger", [](std::string& Input) {
        Input.clear();
        return std::string();
    });
    auto km = Make<TfrmAcqCtrlrKm>();
    TAcqChamberControls& controls = km->Monitor().ChamberControls;
    EXPECT_TRUE(controls.TriggerVisible);
    EXPECT_FALSE(controls.SendEnabled);
    ASSERT_TRUE(km->OpenTriggerPort());
    EXPECT_TRUE(controls.SendEnabled);

    // The acquisition is marked running and its timer reset, so the noted trigger time counts from
    // about zero.
    CurrentCntnr()->SetAcqRunning(true);
    Instr().AcqTimer().Reset();
    controls.OnSendClick();
    CurrentCntnr()->SetAcqRunning(false);
    std::string notes;
    for (const std::string& line : CurrentCntnr()->Notes().Strings())
        notes += line + "\n";
    const std::size_t at = notes.find("Trigger set at : ");
    ASSERT_NE(at, std::string::npos) << notes;
    // x.xxx seconds since the start, within the few ms the pulse took.
    const std::string time = notes.substr(at + 17, notes.find(" seconds", at) - at - 17);
    // Five characters with a value below 1.0 means a time such as 0.004, written with three
    // decimals.
    EXPECT_EQ(time.size(), 5u) << time;
    EXPECT_LT(std::stod(time), 1.0) << time;
    EXPECT_TRUE(km->DebugTexts.empty());
}

TEST_F(TriggerOutput, AFailedPulseIsReportedAndThePortMustBeOpenedAgain) {
    FAdapters->Plug("TRG1", "Trigger", [](std::string& Input) {
        Input.clear();
        return std::string();
    });
    auto km = Make<TfrmAcqCtrlrKm>();
    TAcqChamberControls& controls = km->Monitor().ChamberControls;
    // The buttons are set as if a port had been opened, but none was opened under this controller,
    // so the pulse fails.
    controls.SendEnabled = true;  // as after an open whose port went away since
    controls.OpenPortEnabled = false;
    km->SendTriggerPulse();  // no port open under the controller
    EXPECT_EQ(km->DebugTexts, std::vector<std::string>{"Could not send RS232 trigger pulse"});
    const std::vector<std::string> messages = FPrompts.MessageTexts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Could not send RS232 trigger pulse");
    // A failed pulse disables Send and enables Open Port again, after the failure text reached
    // both the debug output and the user.
    EXPECT_FALSE(controls.SendEnabled);
    EXPECT_TRUE(controls.OpenPortEnabled);
}

} // namespace
} // namespace pellion::testing
