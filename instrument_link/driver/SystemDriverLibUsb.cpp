/*
 * Makes the libusb backend the system driver by forwarding to CreateLibUsbDriver.
 */
#include "instrument_link/driver/LibUsbDriver.h"

namespace pellion::kslnk {

std::shared_ptr<IEzUsbDriver> CreateSystemDriver() {
    return CreateLibUsbDriver();
}

} // namespace pellion::kslnk
