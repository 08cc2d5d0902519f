#pragma once
// A device command (a move of the arm, a pump command) run on a named thread of its own, so
// that the window that asked for it keeps painting with its controls disabled: one command at
// a time, joined before the next, its completion back on the main EventLoop. A command that
// must not be refused (the device's own follow-up, the end of a program run) queues behind the
// one on its way, so the device gets the commands in the order they were given. A window that
// closes waits for its commands (the drivers' own waits are bounded).
// GUI thread: Start, Queue, WaitFinished and the completions; the work runs on the worker's
// thread.

#include "common/UCmnThreads.h"

#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace pellion {

class TDeviceWorker {
public:
    using TWork = std::function<void(std::stop_token)>;

    // OnBusyChanged(true) before the first command starts, (false) after the completion of the
    // last one queued ran.
    explicit TDeviceWorker(std::string ThreadName, std::function<void(bool Busy)> OnBusyChanged = {});
    ~TDeviceWorker();
    TDeviceWorker(const TDeviceWorker&) = delete;
    TDeviceWorker& operator=(const TDeviceWorker&) = delete;

    bool Busy() const { return FThread != nullptr; }
    void SetOnBusyChanged(std::function<void(bool Busy)> Value) { FOnBusyChanged = std::move(Value); }

    // Runs Work on the worker's thread; Done runs on the GUI thread once it has ended.
    // False (and nothing runs) while another command is busy. An exception of Work is logged.
    bool Start(TWork Work, std::function<void()> Done = {});
    // As Start, but while a command is busy Work waits for it (and for those queued before).
    void Queue(TWork Work, std::function<void()> Done = {});
    // Waits for the command on its way and every one queued behind it, running their
    // completions now (nothing when idle).
    void WaitFinished();
    // The same, each command asked to stop as it starts: a wait of its own (an emptying) ends
    // at once; its exchanges with the device are bounded anyway. A window's end.
    void StopAndWaitFinished();

private:
    struct TCommand {
        TWork Work;
        std::function<void()> Done;
    };
    void Run(TCommand Command);
    void Finish();

    std::string FThreadName;
    std::function<void(bool)> FOnBusyChanged;
    std::unique_ptr<TNamedThread> FThread;
    std::function<void()> FDone;
    std::deque<TCommand> FQueued;
    bool FClosing = false;  // being destroyed: completions are dropped
    bool FStopping = false;  // StopAndWaitFinished: each command is asked to stop
};

} // namespace pellion
