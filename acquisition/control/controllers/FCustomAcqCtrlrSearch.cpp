// The user's resonance search from the measurement setup window: the list of resonances to
// find, one search after the other with live progress for the window, the user's choice of the
// initial frequency on a sweep, and the found resonances for the service window.

#include "acquisition/control/controllers/FCustomAcqCtrlr.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UDesktop.h"
#include "common/UUserPrompts.h"

namespace pellion {

namespace {

// The mixing offset of a user's sweep, Hz.
constexpr double UserSweepMixOffsetFreq = 100000.0;
// Drives the user's search from the setup measurement window. InitializeFindResonances fills
// FResonancesToFind with indexes into the flat resonance list. FindSingleResInArray sends the
// reused FFindResCapItem through MeasureOneCaptureItem, and OnFindFAndDFinished advances
// FCurrentResToFindIndex and starts the next search. Progress messages from the measuring thread
// reach the window through the OnFindFAndD handlers. A search may ask the user for an initial
// frequency: OnSelectSweepFreq opens the choice window, and the answer goes back through
// FOnFinishedGetUserFreqCallback. GetFoundResonances lists resonances with good fit parameters, at
// most FoundResonancesMax of them.
constexpr std::size_t FoundResonancesMax = 100;

} // namespace

void TfrmCustomAcqCtrlr::StartFindResonancesWithFeedback(std::int32_t ResToFind) {
    Assert(SetupMeasurementFormExists(), "Can only do StartFindResonances if form is initialized");
    // The search item is created once and reused for each resonance.
    if (!FFindResCapItem)
        FFindResCapItem = std::make_shared<TCaptureItem>(false);
    InitializeFindResonances(ResToFind);
    if (FResonancesToFind.empty()) {
        ShowError("No included resonance to find");
        return;
    }
    InitiateSetupMeasurementsFormForNewSearch(ResToFind);
    // Clears a stop flag left set by an earlier StopFindResonances; otherwise the first finished
    // search would end the walk.
    if (auto thread = MeasureCapItemsThread())
        thread->FStopFindFAndD = false;
    FindSingleResInArray(0);
}

// ResIndex of 0 or more selects that one resonance, reset, and does so only if the index is in
// range. -1 selects every included resonance, reset. -2 selects every included resonance unreset,
// with FSweepOnlyIfFitNotOk set. Any other negative value selects them unreset with the flag off.
void TfrmCustomAcqCtrlr::InitializeFindResonances(std::int32_t ResIndex) {
    TCurrentAcqDataCntnrGuard guard(1161, true);
    FCurrentResToFindIndex = 0;
    FResonancesToFind.clear();
    if (!guard.Container())
        return;
    const TResonances& flat = guard.Container()->Xtals().Resonances();
    if (ResIndex >= 0) {
        if (ResIndex < flat.Count()) {
            FResonancesToFind.push_back(ResIndex);
            flat.Items(ResIndex).ResetFoundResonanceData(true);
        }
        FSweepOnlyIfFitNotOk = false;
        return;
    }
    for (std::int32_t i = 0; i < flat.Count(); ++i) {
        TResonance& res = flat.Items(i);
        if (!res.IncludedWithXtal())
            continue;
        FResonancesToFind.push_back(i);
        if (ResIndex == -1)
            res.ResetFoundResonanceData(true);
    }
    FSweepOnlyIfFitNotOk = ResIndex == -2;
}

void TfrmCustomAcqCtrlr::FindSingleResInArray(std::int32_t Position) {
    {
        TCurrentAcqDataCntnrGuard guard(1162, true);
        if (auto thread = MeasureCapItemsThread())
            thread->UseDelayTime = false;
        // Position indexes FResonancesToFind, whose entries index the flat resonance list. at()
        // throws when the position lies past the end.
        FFindResCapItem->InitializeWithNewResonance(
            guard.Container()->Xtals().Resonances().Item(FResonancesToFind.at(Position)));
        FFindResCapItem->SetSweepOnlyIfFitNotOk(FSweepOnlyIfFitNotOk);
        FFindResCapItem->MeasCommand = TMeasurementCommand::mcFindFandD;
        FFindResCapItem->SetSweepMixOffsetFreq(UserSweepMixOffsetFreq);
        FFindResCapItem->SetSendFindFandDMessage(true);
    }
    MeasureOneCaptureItem(FFindResCapItem);
}

// ---- progress

void TfrmCustomAcqCtrlr::OnFindFAndDStart(const std::shared_ptr<TCaptureItem>& CapItem) {
    // While the setup window shows, the start needs no display. Otherwise only a foreground
    // acquisition item marks the data form as searching.
    if (SetupMeasurementFormShowing()) {
        Assert(CapItem == FFindResCapItem, "A BUG! 1");
        return;
    }
    if (!CapItem || CapItem->ForFindFnDInBackground() || !AcquisitionRunning())
        return;
    if (auto form = CurrentAcqDataForm())
        form->SetFindFandDStarting();
}

void TfrmCustomAcqCtrlr::OnFindFAndDNewAmp(const std::shared_ptr<TCaptureItem>& CapItem) {
    if (!SetupMeasurementFormShowing())
        return;
    Assert(CapItem == FFindResCapItem, "A BUG! 3");
    AddNewSweepValueToSetupMeasurementForm(CapItem);
}

// A peak index outside the measured peaks is a range error that reaches the sender.
void TfrmCustomAcqCtrlr::OnFindFAndDNewPeakAmp(const std::shared_ptr<TCaptureItem>& CapItem) {
    if (!SetupMeasurementFormShowing() || !CapItem)
        return;
    const std::int32_t i = CapItem->PeakIndex();
    const TDoubleArray& amps = CapItem->PeakAmplitudes();
    const TDoubleArray& freqs = CapItem->PeakFreqs();
    // The index has to lie within both the amplitude array and the frequency array.
    if (i < 0 || std::size_t(i) >= amps.size() || std::size_t(i) >= freqs.size())
        throw ERangeError();
    AddSweepPeakValueToSetupMeasurementForm(amps[i], freqs[i]);
}

void TfrmCustomAcqCtrlr::OnFindFAndDNewDecay(const std::shared_ptr<TCaptureItem>& CapItem) {
    if (!SetupMeasurementFormShowing())
        return;
    Assert(CapItem == FFindResCapItem, "A BUG! 4");
    PlotDecayFitOnSetupMeasurementForm(CapItem);
}

// ---- the initial frequency chosen on the sweep

void TfrmCustomAcqCtrlr::OnSelectSweepFreq() {
    if (Idle())
        return;
    // With no setup window, or with a choice window already open, the thread is answered at once
    // with no frequency, so it does not wait for a choice.
    if (!SetupMeasurementFormExists() || FfrmSweepFreqUserSelect) {
        if (FOnFinishedGetUserFreqCallback)
            FOnFinishedGetUserFreqCallback(false, 0);
        return;
    }
    std::weak_ptr<TfrmCustomAcqCtrlr> self = weak_from_this();
    // The window is kept in FfrmSweepFreqUserSelect so that ShowClickedSweepFreq can show clicks
    // in it. The close handler clears it.
    FfrmSweepFreqUserSelect = FView.ShowSweepFreqUserSelect([self](bool Chosen, double Freq) {
        if (auto ctrlr = self.lock())
            ctrlr->OnCloseUserSweepFreqClickForm(Chosen, Freq);
    });
}

void TfrmCustomAcqCtrlr::ShowClickedSweepFreq(double Freq) {
    if (FfrmSweepFreqUserSelect)
        FfrmSweepFreqUserSelect->DisplayFreq(Freq);
}

void TfrmCustomAcqCtrlr::OnCloseUserSweepFreqClickForm(bool FreqChosen, double Freq) {
    FfrmSweepFreqUserSelect = nullptr;
    TBusyCursor busy;
    // "Use max peak" hands over no frequency, whatever was clicked before.
    if (FOnFinishedGetUserFreqCallback)
        FOnFinishedGetUserFreqCallback(FreqChosen, FreqChosen ? Freq : 0);
}

void TfrmCustomAcqCtrlr::OnCloseSetupMeasForm(WPARAM Kind) {
    if (Idle())
        return;
    Assert(Kind == 1, "Only implemented Close SetupMeasurementForm Event");
    CloseSetupMeasurementForm(true);
}

// ---- found resonances

void TfrmCustomAcqCtrlr::GetFoundResonances(std::vector<TFoundResonance>& FoundRes) {
    // The list is filled to 100 default entries, written from the front and cut to the number
    // written. With no container it comes back empty.
    FoundRes.assign(FoundResonancesMax, TFoundResonance{});
    std::size_t filled = 0;
    TCurrentAcqDataCntnrGuard guard(1163, true);
    if (guard.Container()) {
        const TXtals& xtals = guard.Container()->Xtals();
        for (std::int32_t x = 0; x < xtals.Count(); ++x) {
            const TResonances& resonances = xtals.Items(x).Resonances();
            // The limit counts across all crystals: once 100 entries are written, no further
            // resonances are added.
            for (std::int32_t r = 0; r < resonances.Count() && filled < FoundResonancesMax; ++r) {
                const TResonance& res = resonances.Items(r);
                if (!res.FitParamsOK())
                    continue;
                TFoundResonance& f = FoundRes[filled++];
                f.Xtal = x;
                f.Res = r;
                // Captions count from one, with the resonance shown as 2r+1. For example, crystal
                // 0 with resonance 1 reads "1:3".
                f.Caption = std::to_string(x + 1) + ":" + std::to_string(2 * r + 1);
                f.DriveGain = res.XtalDriveGain();
                f.DecayGain = res.DecayGain();
                f.DriveFreq = res.FittedFreq();
                // The mix frequency is the offset below the fitted frequency. For example, 5000000
                // with an offset of 100000 gives 4900000.
                f.MixFreq = res.FittedFreq() - res.MixFreqOffset();
                f.DriveTime = res.XtalDriveTime();
                f.AveCount = res.DecayAverage();
                f.DecayType = res.DecayType();
                f.AfterDecayDelay = res.AfterDecayDelay();
                f.SamplingFreq = res.DecaySamplingFreq();
                f.Wavelength = res.DecayLength();
            }
        }
    }
    FoundRes.resize(filled);
}

} // namespace pellion
