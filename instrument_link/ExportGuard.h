#pragma once
// No exception may cross the C boundary: an export that meets one (memory or a thread that
// cannot be had) answers 0, as the library does when a worker cannot be started.

#include "instrument_link/kslnk01.h"
#include "instrument_link/LinkState.h"

#include <cstdint>
#include <exception>

namespace pellion::kslnk {

template <class F>
std::int32_t Guarded(F&& Body) noexcept {
    try {
        return Body();
    } catch (const std::exception&) {
        return KSLNK_NOT_OPEN;
    }
}

// An export that needs the device: 0 before DeviceConnect, otherwise Body's result.
template <class F>
std::int32_t WhenOpen(F&& Body) noexcept {
    return Guarded([&]() -> std::int32_t { return State().DeviceOpen ? Body() : KSLNK_NOT_OPEN; });
}

} // namespace pellion::kslnk
