#pragma once
// A device command (a move of the arm, a pump command) run on a named thread of its own, so
// that the window that asked for it keeps painting with its controls disabled: one command at
// a time, joined before the next, its completion back on the main EventLoop. A window that
// closes waits for the command (the drivers' own waits are bounded).
// GUI thread: Start, WaitFinished and the completion; the work runs on the worker's thread.

#include "common/UCmnThreads.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace pellion {

class TDeviceWorker {
public:
    // OnBusyChanged(true) before a command starts, (false) after its completion ran.
    explicit TDeviceWorker(std::string ThreadName, std::function<void(bool Busy)> OnBusyChanged = {});
    ~TDeviceWorker();
    TDeviceWorker(const TDeviceWorker&) = delete;
    TDeviceWorker& operator=(const TDeviceWorker&) = delete;

    bool Busy() const { return FThread != nullptr; }
    void SetOnBusyChanged(std::function<void(bool Busy)> Value) { FOnBusyChanged = std::move(Value); }

    // Runs Work on the worker's thread; Done runs on the GUI thread once it has ended.
    // False (and nothing runs) while another command is busy. An exception of Work is logged.
    bool Start(std::function<void(std::stop_token)> Work, std::function<void()> Done = {});
    // Waits for the command and runs its completion now (nothing when idle).
    void WaitFinished();

private:
    void Finish();

    std::string FThreadName;
    std::function<void(bool)> FOnBusyChanged;
    std::unique_ptr<TNamedThread> FThread;
    std::function<void()> FDone;
};

} // namespace pellion
