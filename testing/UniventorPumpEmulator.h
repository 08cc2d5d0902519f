#pragma once
// A Univentor syringe pump behind a pseudo-terminal: commands ended by CR, answers ended by
// CR LF ("OK", numbers, "EP" ...), the command echoed first while echo is on ("ECH" toggles it),
// and end-of-stroke messages sent on its own. The answer can be held back on the device's clock.
// Thread-safe: the device thread answers, the test sets and reads.

#include "platform/Clock.h"
#include "testing/PtySerialDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellion::testing {

class TUniventorPumpEmulator {
public:
    TUniventorPumpEmulator(TPtyAdapterList& Adapters, std::string SerialNumber, bool Echo, Clock& TheClock);

    TPtySerialDevice& Device() { return FDevice; }

    // The answer to "VER" (one with "RS232" is a pump on its serial port).
    void SetVersion(std::string Version);
    // Answers go out this long after the command; the echo at once.
    void SetAnswerDelay(std::int64_t Ms);
    // Takes commands and answers nothing, not even the echo.
    void SetSilent(bool Silent);
    bool Echo() const;
    // An unsolicited message ("EP" end of stroke, "ES", "OR"), sent now.
    void SendMessage(const std::string& Code);
    // The answer to a command (its whole text, or its three-letter code) from now on, in place
    // of what the pump would say ("EP" to "STP" at the end of a stroke, "0" to "SSS").
    void SetAnswer(const std::string& Command, std::string Answer);
    // What the pump keeps: its stroke length, stroke volume and speed as it answers them.
    std::string StrokeLength() const;
    std::string Speed() const;
    // The next time the command with this three-letter code comes, the pump does it but its
    // answer is lost on the way (the echo still comes).
    void DropAnswer(const std::string& Code);
    // What the pump has drawn so far, in ul, at its speed on the device's clock: withdrawing
    // ("REW") counts up, infusing ("RUM") down, from the start of a stroke to its stop, its end
    // ("EP" sent) or a new speed; an emptying moves nothing through the line.
    double WithdrawnUl() const;
    // Whether the piston moves (a stroke or an emptying), as the pump took the commands.
    bool Running() const;

    std::vector<std::string> Commands() const;  // without their CR, in order

private:
    struct TState;
    std::shared_ptr<TState> FState;  // shared with the device thread's protocol
    TPtySerialDevice& FDevice;
};

} // namespace pellion::testing
