#pragma once
// The shipped backend: the EZ-USB requests as libusb-1.0 asynchronous transfers on one
// handle per connection, completed by one event thread per driver.

#include "instrument_link/driver/EzUsbDriver.h"

namespace pellion::kslnk {

std::shared_ptr<IEzUsbDriver> CreateLibUsbDriver();

} // namespace pellion::kslnk
