#pragma once
// A message target for tests: keeps every message the loop hands it, in order, for the test
// to read once the loop has run.

#include "platform/Messages.h"

#include <vector>

namespace pellion::testing {

class TRecordingTarget : public MessageTarget {
public:
    using MessageTarget::MessageTarget;
    LRESULT handleMessage(const TMessage& Message) override {
        Messages.push_back(Message);
        return 0;
    }
    std::vector<TMessage> Messages;
};

} // namespace pellion::testing
