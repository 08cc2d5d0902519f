#pragma once
// The warning shown when temperature control had to be switched off: it never closes by
// itself; every attempt tells the controller, which releases it.
// GUI thread only.

#include "platform/Messages.h"

#include <string>

namespace pellion {

class TTempControlTurnedOffModel {
public:
    void SetMessage(const std::string& AMessage) { FMessage = AMessage; }
    const std::string& Message() const { return FMessage; }

    TargetRef MessageHandler;

    // "OK" or a close: WM_TEMPERATURE_EVENT, WParam 1 (warning acknowledged), to the handler.
    // The window stays until the handler releases it.
    void Acknowledge() const;

private:
    std::string FMessage;
};

} // namespace pellion
