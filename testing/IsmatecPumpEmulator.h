#pragma once
// An Ismatec IPC-N peristaltic pump behind a pseudo-terminal: commands are its bus address, the
// command and CR; an input command is acknowledged with "*", an inquiry answered with a text
// ended by CR LF, a command it does not know with "#". A command for another address is left
// unanswered, as the other pump on the bus would take it.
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

    std::vector<std::string> Commands() const;  // without address and CR, in order

private:
    struct TState;
    std::shared_ptr<TState> FState;  // shared with the device thread's protocol
    TPtySerialDevice& FDevice;
};

} // namespace pellion::testing
