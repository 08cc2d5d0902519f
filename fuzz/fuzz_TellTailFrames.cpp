// Reads what a later start sends the first instance over its socket: frames taken off a
// buffer as the bytes arrive, and hand-overs decoded from them. A frame must take exactly its
// own bytes off the buffer, a bad length must stop the reading, and a hand-over that decodes
// must be within its limits and encode back to the same payload.

#include "fuzz/FuzzSupport.h"

#include "common/ui/TellTail.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

constexpr std::uint32_t MaxData = 4096;

void CheckHandOver(const QByteArray& Payload) {
    THandOver h;
    if (!DecodeHandOver(Payload, MaxData, h))
        return;
    if (h.CommandTail.size() > std::size_t(TTellTail::MaxTextUnits) ||
        h.WorkingDir.size() > std::size_t(TTellTail::MaxTextUnits) || std::uint32_t(h.Data.size()) > MaxData ||
        std::any_of(h.Arguments.begin(), h.Arguments.end(),
                    [](const std::u16string& Arg) { return Arg.size() > MaxArgumentUnits; }))
        Fail("a decoded hand-over is beyond its limits");
    if (EncodeHandOver(h) != Payload)
        Fail("a decoded hand-over does not encode back to its payload");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    // The first byte cuts the input into arrivals of 1 to 256 bytes, as a socket may deliver.
    const std::size_t chunk = std::size_t(Data[0]) + 1;
    QByteArray buffer;
    for (std::size_t at = 1; at < Size;) {
        const std::size_t n = std::min(chunk, Size - at);
        buffer.append(reinterpret_cast<const char*>(Data + at), qsizetype(n));
        at += n;
        for (;;) {
            const QByteArray before = buffer;
            std::uint16_t kind = 0;
            QByteArray payload;
            const TFrameResult result = TakeTellTailFrame(buffer, kind, payload);
            if (result == TFrameResult::frBad) {
                if (buffer != before)
                    Fail("a bad frame took bytes off the buffer");
                return 0;
            }
            if (result == TFrameResult::frIncomplete) {
                if (buffer != before)
                    Fail("an incomplete frame took bytes off the buffer");
                break;
            }
            if (payload.size() > qsizetype(TellTailMaxPayload) ||
                before.size() != buffer.size() + 6 + payload.size() || EncodeTellTailFrame(kind, payload) != before.left(6 + payload.size()))
                Fail("a frame did not take exactly its own bytes");
            if (kind == tkHandOver)
                CheckHandOver(payload);
        }
    }
    return 0;
}
