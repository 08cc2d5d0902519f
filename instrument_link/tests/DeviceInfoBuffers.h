#pragma once
// The buffers DeviceGetInfo fills: the device and interface descriptors and three strings.

#include <cstdint>

namespace pellion::kslnk::testing {

struct TDeviceInfoBuffers {
    std::uint8_t Descriptor[18];
    std::uint8_t Interface[1100];
    char Manufacturer[258], Product[258], Serial[258];
};

// A little-endian 16-bit field of a descriptor.
inline std::uint16_t LeWord(const std::uint8_t* Bytes) { return std::uint16_t(Bytes[0] | (Bytes[1] << 8)); }

} // namespace pellion::kslnk::testing
