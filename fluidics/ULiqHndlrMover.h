#pragma once
// A move of the liquid handler's arm, run on a named thread of its own so that the window that
// asked for it keeps painting with its controls disabled: one move at a time, joined before the
// next, its completion back on the main EventLoop. A window that closes waits for the move
// (the robot's own wait is bounded).
// GUI thread: Start, WaitFinished and the completion; the work runs on the move thread.

#include "common/UCmnThreads.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace pellion {

class TLiqHndlrMover {
public:
    // OnBusyChanged(true) before a move starts, (false) after its completion ran.
    explicit TLiqHndlrMover(std::function<void(bool Busy)> OnBusyChanged = {});
    ~TLiqHndlrMover();
    TLiqHndlrMover(const TLiqHndlrMover&) = delete;
    TLiqHndlrMover& operator=(const TLiqHndlrMover&) = delete;

    bool Busy() const { return FThread != nullptr; }
    void SetOnBusyChanged(std::function<void(bool Busy)> Value) { FOnBusyChanged = std::move(Value); }

    // Runs Work on the thread "LiqHndlrMove"; Done runs on the GUI thread once it has ended.
    // False (and nothing runs) while another move is busy. An exception of Work is logged.
    bool Start(std::function<void(std::stop_token)> Work, std::function<void()> Done = {});
    // Waits for the move and runs its completion now (nothing when idle).
    void WaitFinished();

private:
    void Finish();

    std::function<void(bool)> FOnBusyChanged;
    std::unique_ptr<TNamedThread> FThread;
    std::function<void()> FDone;
};

} // namespace pellion
