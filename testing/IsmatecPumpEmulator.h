#pragma once
// An Ismatec IPC-N peristaltic pump behind a pseudo-terminal: commands are its bus address, the
// command and CR; an input command is acknowledged with "*", an inquiry answered with a text
// ended by CR LF, a command it does not know with "#". A command for another address is left
// unanswered, as the other pump on the bus would take it. It runs ("H", "I") in the direction
// ("J" infuse, "K" withdraw) and at the per mille ("S") of its maximum flow ("!") it was told,
// on the clock of the adapters it is plugged into; its answers can come late or be lost.
// Thread-safe: the device thread answers, the test sets and reads.

#include "platform/Clock.h"
#include "testing/PtySerialDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pellion::testing {

class TIsmatecPumpEmulator {
public:
    TIsmatecPumpEmulator(TPtyAdapterList& Adapters, std::string SerialNumber, std::int32_t Address);

    TPtySerialDevice& Device() { return FDevice; }

    // The bytes that answer Command (without address and CR) from now on, in place of what the
    // pump would say; empty: no answer at all (a test then sends the bytes itself).
    void SetAnswer(const std::string& Command, std::string Bytes);
    // Answers go out this long after their command, in order (the device's reply delay).
    void SetAnswerDelay(std::int64_t Ms);
    // The next time Command (its first character) comes, the pump does it but its answer is
    // lost on the way.
    void DropAnswer(const std::string& Command);

    std::vector<std::string> Commands() const;  // without address and CR, in order
    // Whether the rotor turns, as the pump took the commands.
    bool Running() const;
    // What the pump has moved so far, in ul: withdrawing counts up, infusing down.
    double WithdrawnUl() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;  // shared with the device thread's protocol
    TPtySerialDevice& FDevice;
};

} // namespace pellion::testing
