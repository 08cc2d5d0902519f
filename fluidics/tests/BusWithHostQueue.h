#pragma once
// The GSIOC bus as a fake clock's runner sees it in the fluidics tests: settled also means that
// what the bus sent has reached the open port's receive queue, so that no byte is on its way
// when time moves.

#include "fluidics/tests/PortQueue.h"
#include "testing/GsiocBusEmulator.h"

#include <cstddef>

namespace pellion::testing {

struct TBusWithHostQueue {
    TGsiocBusEmulator& Bus;

    std::size_t Activity() const { return Bus.Activity(); }
    void Unplug() { Bus.Unplug(); }
    bool Settled() const {
        if (!Bus.Settled())
            return false;
        TakeInPortInput();
        return true;
    }
};

} // namespace pellion::testing
