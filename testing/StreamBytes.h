#pragma once
// The bytes a unit writes to a stream, for tests that compare blocks byte for byte.

#include "common/UStreams.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace pellion::testing {

template <typename TWrite>
std::vector<std::uint8_t> BytesOf(TWrite&& Write) {
    TMemoryStream stream;
    Write(stream);
    return stream.Bytes();
}

// The parts one after the other.
inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> Parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : Parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace pellion::testing
