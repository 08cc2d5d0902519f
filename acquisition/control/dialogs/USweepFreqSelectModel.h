#pragma once
// The choice of an initial resonance frequency on a sweep: the frequency the user clicked, or
// none ("Use max peak"). The owner reads HasFreq and Freq when the window closes.
// GUI thread only.

#include <string>

namespace pellion {

class TSweepFreqSelectModel {
public:
    void DisplayFreq(double AFreq);  // Hz
    void UseMaxPeak() {  // no frequency, whatever was clicked
        FHasFreq = false;
        FFreq = 0;
    }

    bool HasFreq() const { return FHasFreq; }
    double Freq() const { return FFreq; }
    const std::string& SelectedFreqText() const { return FSelectedFreqText; }
    bool OkEnabled() const { return FOkEnabled; }

private:
    bool FHasFreq = false;
    double FFreq = 0;
    std::string FSelectedFreqText = "(No selected frequency)";
    bool FOkEnabled = false;
};

} // namespace pellion
