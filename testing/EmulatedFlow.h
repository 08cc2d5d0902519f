#pragma once
// The volume an emulated pump really moves: its rate (ul/min, positive while it withdraws,
// negative while it infuses, 0 while it stands) over the device's clock, banked at every change.
// Not thread-safe: the emulator's lock guards it.

#include <cstdint>

namespace pellion::testing {

class TEmulatedFlow {
public:
    // From NowMs on the pump moves at UlPerMin.
    void SetRate(std::int64_t NowMs, double UlPerMin) {
        FUl = Ul(NowMs);
        FSinceMs = NowMs;
        FUlPerMin = UlPerMin;
    }
    double Ul(std::int64_t NowMs) const { return FUl + FUlPerMin * double(NowMs - FSinceMs) / 60000.0; }

private:
    double FUl = 0;
    double FUlPerMin = 0;
    std::int64_t FSinceMs = 0;
};

} // namespace pellion::testing
