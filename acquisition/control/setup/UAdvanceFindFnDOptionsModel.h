#pragma once
// The rules of the advanced find resonance settings: the sweep and fit settings of the current
// data container that the resonance search uses, loaded as texts for the dialog's edits, checked
// while the user types, and written back by "OK" in a fixed order under the container lock.
// GUI thread only.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

class TAdvanceFindFnDOptionsModel {
public:
    // Loads from the current container (see Load).
    TAdvanceFindFnDOptionsModel();

    static constexpr std::int32_t HelpContext = 10024;
    static constexpr std::int32_t ContainerLockPosition = 24;
    // The settings belong to the current measurement: without one there is nothing to change.
    static constexpr const char* NoContainerText = "There is no current measurement whose settings could be changed.";
    static const TStringArray& InitialResonanceEstimateItems();  // index = SweepFreqToUse
    static const TStringArray& DecayAverageItems();              // "1", "4", "16", "32", "64"

    // The controls' values; without a container, the dialog's defaults.
    std::int32_t InitialResonanceEstimate = 0;
    std::string MaxDecayDeviation = "100";  // % of the decay amplitude
    std::string DefaultSweepRange = "100";  // kHz
    std::string MaxSweepStep = "2500";      // Hz
    std::int32_t DecayAverageIndex = 0;

    // False, leaving the defaults, when there is no current container.
    bool Load();
    bool HasContainer() const { return FHasContainer; }

    // While typing: exactly what "OK" accepts.
    static bool IsValidMaxDecayDeviation(std::string_view Text);
    static bool IsValidDefaultSweepRange(std::string_view Text);
    static bool IsValidMaxSweepStep(std::string_view Text);

    // "OK": checks every value, then writes them all; true when written and the dialog closes.
    // A refused value or another exception shows "An error occured: " and its message and
    // answers false with nothing written.
    bool Ok();

private:
    void WriteToCurrentContainer();

    bool FHasContainer = false;
};

} // namespace pellion
