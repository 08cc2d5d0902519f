#pragma once
// A pump command of the pump window runs off the GUI thread: a window test turns the event loop
// until the pump has answered, so that the command's effects are there.
// GUI thread only.

#include "fluidics/UPumpCtrlrModel.h"

#include <QTest>

namespace pellion::testing {

// False when the model still waits for the pump after LimitMs of real time.
inline bool WaitPump(const TPumpCtrlrModel& Model, int LimitMs = 15000) {
    return QTest::qWaitFor([&] { return !Model.WaitingForPump(); }, LimitMs);
}

} // namespace pellion::testing
