#include "fluidics/UDeviceWorker.h"

#include "common/ULogFiler.h"

#include <exception>

namespace pellion {

TDeviceWorker::TDeviceWorker(std::string ThreadName, std::function<void(bool Busy)> OnBusyChanged)
    : FThreadName(std::move(ThreadName)), FOnBusyChanged(std::move(OnBusyChanged)) {}

TDeviceWorker::~TDeviceWorker() {
    FOnBusyChanged = nullptr;
    FClosing = true;  // the window that gave the completions is going
    FDone = nullptr;
    StopAndWaitFinished();
}

bool TDeviceWorker::Start(TWork Work, std::function<void()> Done) {
    if (FThread)
        return false;
    Run({std::move(Work), std::move(Done)});
    if (FOnBusyChanged)
        FOnBusyChanged(true);
    return true;
}

void TDeviceWorker::Queue(TWork Work, std::function<void()> Done) {
    if (FThread)
        FQueued.push_back({std::move(Work), std::move(Done)});
    else
        Start(std::move(Work), std::move(Done));
}

void TDeviceWorker::Run(TCommand Command) {
    FDone = std::move(Command.Done);
    FThread = std::make_unique<TNamedThread>(FThreadName, [Work = std::move(Command.Work), Name = FThreadName](TNamedThread& Self) {
        try {
            Work(Self.StopToken());
        } catch (const std::exception& e) {
            GlobalLogger().Exception(e, Name);
        }
    });
    FThread->SetOnTerminate([this] { Finish(); });
    if (FStopping)
        FThread->Terminate();  // before it starts, so the command sees the stop from its first step
    try {
        FThread->Start();
    } catch (...) {
        FThread.reset();
        FDone = nullptr;
        throw;
    }
}

void TDeviceWorker::StopAndWaitFinished() {
    FStopping = true;  // and so is each one queued behind it
    if (FThread)
        FThread->Terminate();
    WaitFinished();
    FStopping = false;
}

void TDeviceWorker::WaitFinished() {
    while (FThread) {
        FThread->DetachOnTerminate();
        Finish();
    }
}

// The next queued command starts before the busy state is given up, so the window waits on
// without a flicker of its controls.
void TDeviceWorker::Finish() {
    if (!FThread)
        return;
    FThread->WaitFor();
    FThread.reset();
    if (std::function<void()> done = std::exchange(FDone, nullptr))
        done();
    while (!FQueued.empty() && !FThread) {
        TCommand next = std::move(FQueued.front());
        FQueued.pop_front();
        if (FClosing)
            next.Done = nullptr;
        try {
            Run(std::move(next));
        } catch (const std::exception& e) {
            GlobalLogger().Exception(e, FThreadName);  // that command is lost; the next may start
        }
    }
    if (!FThread && FOnBusyChanged)
        FOnBusyChanged(false);
}

} // namespace pellion
