#include "instrument_link/driver/sim/SimulatedEzUsb.h"

namespace pellion::kslnk {

// The test variant of the library sees only the simulated bus.
std::shared_ptr<IEzUsbDriver> CreateSystemDriver() {
    return SimulatedBus();
}

} // namespace pellion::kslnk
