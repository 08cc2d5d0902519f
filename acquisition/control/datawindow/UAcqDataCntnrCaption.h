#pragma once
// The caption of a data window while its refresh timer runs: the base caption, the time since
// the acquisition started, and, while a resonance search runs, a text on every second tick so
// that it blinks. Also the window's other captions of the acquisition's end and of a failed
// refresh.
// GUI thread only.

#include <cstdint>
#include <string>

namespace pellion {

inline constexpr const char* AcqDataFormCaption = "f and D acquisition data";
inline constexpr const char* FindingResonanceText = "  Finding resonance. Please wait....";
inline constexpr const char* PreacquisitionCaption = "Preacquisition...";

class TAcqDataCaptionTicker {
public:
    const std::string& BaseCaption() const { return FBaseCaption; }
    void SetBaseCaption(const std::string& Value) { FBaseCaption = Value; }
    bool ElapsedTimeInCaption() const { return FElapsedTimeInCaption; }
    void SetElapsedTimeInCaption(bool Value) { FElapsedTimeInCaption = Value; }
    bool ResUpForFandDFinding() const { return FResUpForFandDFinding; }
    // A new search starts its blink with the text shown.
    void SetResUpForFandDFinding(bool Value);

    // The caption of one tick, ElapsedDays since the acquisition's start; moves the blink.
    // Always built from the base caption, so the search text never piles up.
    std::string TickCaption(double ElapsedDays);

    static std::string ErrorCaption(const std::string& Message) { return "Error when updating charts: " + Message; }
    static std::string UnsavedCaption(std::int64_t UnsavedCount) {
        return "Unsaved measurement data " + std::to_string(UnsavedCount);
    }

private:
    bool FResUpForFandDFinding = false;
    bool FElapsedTimeInCaption = false;
    bool FOddTimerResUpForFAndD = false;
    std::string FBaseCaption;
};

} // namespace pellion
