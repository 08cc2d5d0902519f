#pragma once
// What the resonance-search tests add to the capture pipeline's: a search item bound to one
// resonance of sensor 0, the kinds of WM_INSTRUMENT_THREAD in the order they came, and a
// controller that answers the error message with its leave to go on.

#include "acquisition/core/capture/tests/CapturePipelineFixture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pellion::testing {

class ResonanceSearchTest : public CapturePipelineTest {
protected:
    // Resonance i of sensor 0 (overtone 2i + 1).
    std::shared_ptr<TResonance> Res(std::int32_t IndexInXtal) const {
        return FCntnr->Xtals().Items(0).Resonances().Item(IndexInXtal);
    }

    // A search item for resonance i of sensor 0, as the controller queues one.
    std::shared_ptr<TCaptureItem> SearchItem(std::int32_t IndexInXtal, TMeasurementCommand Command) {
        auto item = std::make_shared<TCaptureItem>();
        item->InitializeWithNewResonance(Res(IndexInXtal));
        item->MeasCommand = Command;
        item->DecayMeasSettings.XtalDriveGain = 1;
        return item;
    }

    // WParam of every WM_INSTRUMENT_THREAD so far.
    std::vector<WPARAM> Kinds() const {
        std::vector<WPARAM> kinds;
        for (const TMessage& m : FWindow->Messages)
            if (m.Msg == WM_INSTRUMENT_THREAD)
                kinds.push_back(m.WParam);
        return kinds;
    }
    std::size_t CountOf(WPARAM Kind) const { return ItemsOfKind(Kind).size(); }
    std::size_t SelectSweepFreqCount() const {
        std::size_t n = 0;
        for (const TMessage& m : FWindow->Messages)
            n += m.Msg == WM_SELECT_SWEEP_FREQ;
        return n;
    }

    // The controller's part while a search runs: every error message it has seen is forgiven.
    void ForgiveErrors() {
        const std::size_t errors = ErrorMessageCount();
        for (; FForgiven < errors; ++FForgiven)
            FMeasuring->ForgivenessGranted();
    }

    // Runs the pipeline until the search of the queued item has posted kind 5.
    bool RunSearch(std::int64_t FakeLimitMs = 3600000) {
        return RunUntil(
            [&] {
                ForgiveErrors();
                return CountOf(itmFindFandDFinished) > 0;
            },
            FakeLimitMs);
    }

private:
    std::size_t FForgiven = 0;
};

} // namespace pellion::testing
