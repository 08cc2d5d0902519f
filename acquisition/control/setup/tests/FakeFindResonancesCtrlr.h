#pragma once
// The controller's search side for setup window tests: records the searches asked for and the
// stops, answers AutoLiqHndlrAvailable as the test sets, and runs OnStart (when set) inside a
// start as the controller prepares the window for the search.

#include "acquisition/control/setup/UFindResonancesCtrlr.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace pellion::testing {

class TFakeFindResonancesCtrlr : public IFindResonancesCtrlr {
public:
    void StartFindResonancesWithFeedback(std::int32_t ResToFind) override {
        Starts.push_back(ResToFind);
        if (OnStart)
            OnStart(ResToFind);
    }
    bool StopFindResonances() override {
        ++Stops;
        return true;
    }
    bool AutoLiqHndlrAvailable(TStringArray* ErrorList) override {
        if (!LiqHndlrAvailable && ErrorList)
            ErrorList->push_back("No liquid handler");
        return LiqHndlrAvailable;
    }

    std::vector<std::int32_t> Starts;
    std::int32_t Stops = 0;
    bool LiqHndlrAvailable = false;
    std::function<void(std::int32_t ResToFind)> OnStart;
};

} // namespace pellion::testing
