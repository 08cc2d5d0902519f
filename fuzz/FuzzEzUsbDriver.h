#pragma once
// The link library's USB driver in its fuzz variant: the device answers every driver call with
// bytes taken from the fuzzer's input, in the order the library makes its calls, so whatever
// the library reads from an instrument (descriptors, control replies, status blocks, bulk
// decay data, refusals, hangs, a device that leaves) comes from the fuzzer. When the input
// runs out the device has left the bus. Everything happens on the caller's thread: a call
// ends at once, or hangs until it is cancelled (a pipe abort or a port reset cancels too), or
// never ends; with TLeapClock the library's time-outs pass in no time.
//
// Reply encoding, one item per driver call:
//   Open         1 byte; odd: a device answers under that name.
//   every call   1 kind byte, its low 3 bits:
//                0, 6, 7  completed in full: an IN call gets its whole requested length;
//                1        completed short: an IN call gets the length that follows (1 byte,
//                         0xFF: a 16-bit little-endian length follows), at most the requested;
//                         an OUT call moves the byte count that follows (at most its data);
//                2        failed (a stall or a refusal); 3 the device is gone;
//                4        hangs until cancelled; 5 never ends, not even on cancel.
//                A completed IN call then takes a pattern: a count byte c and c bytes, repeated
//                to the reply's length (zeros when c is 0).

#include "instrument_link/driver/EzUsbDriver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pellion::fuzz {

// The fuzzer's bytes read front to back; past the end every read gives 0 and Empty() holds.
class TByteSource {
public:
    void Reset(const std::uint8_t* Data, std::size_t Size);
    bool Empty() const { return FAt >= FSize; }
    std::uint8_t Byte();
    std::uint16_t Word();

private:
    const std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FAt = 0;
};

enum class TReplyKind : std::uint8_t {
    rkComplete = 0, rkShort = 1, rkFail = 2, rkGone = 3, rkHang = 4, rkNeverEnds = 5,
};

class TFuzzEzUsbDriver : public kslnk::IEzUsbDriver {
public:
    // The replies of the next input; calls still hanging from the previous one stay hung.
    void Feed(const std::uint8_t* Data, std::size_t Size);
    std::shared_ptr<kslnk::IEzUsbLink> Open(const std::string& DeviceName) override;

    TByteSource& Source() { return FSource; }

private:
    TByteSource FSource;
};

// The driver the fuzz variant of the library opens its devices with.
TFuzzEzUsbDriver& FuzzUsbDriver();

} // namespace pellion::fuzz
