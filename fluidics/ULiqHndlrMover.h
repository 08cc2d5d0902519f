#pragma once
// A move of the liquid handler's arm, on the thread "LiqHndlrMove" (see TDeviceWorker).
// GUI thread, as TDeviceWorker.

#include "fluidics/UDeviceWorker.h"

namespace pellion {

class TLiqHndlrMover : public TDeviceWorker {
public:
    explicit TLiqHndlrMover(std::function<void(bool Busy)> OnBusyChanged = {})
        : TDeviceWorker("LiqHndlrMove", std::move(OnBusyChanged)) {}
};

} // namespace pellion
