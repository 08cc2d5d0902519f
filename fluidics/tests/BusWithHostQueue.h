#pragma once
// The GSIOC bus as a fake clock's runner sees it in the fluidics tests: settled also means that
// what the bus sent has reached the open port's receive queue, so that no byte is on its way
// when time moves (asking a port for its queue's size takes in what the system holds).

#include "common/UCmnD2XX.h"
#include "platform/D2xx.h"
#include "testing/GsiocBusEmulator.h"

#include <cstddef>
#include <cstdint>

namespace pellion::testing {

struct TBusWithHostQueue {
    TGsiocBusEmulator& Bus;

    std::size_t Activity() const { return Bus.Activity(); }
    void Unplug() { Bus.Unplug(); }
    bool Settled() const {
        if (!Bus.Settled())
            return false;
        for (const TFT_Descriptor& row : FTDescriptors())
            if (row.Handle != 0) {
                std::uint32_t queued = 0;
                FT_GetQueueStatus(row.Handle, queued);
            }
        return true;
    }
};

} // namespace pellion::testing
