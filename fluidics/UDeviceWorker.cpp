#include "fluidics/UDeviceWorker.h"

#include "common/ULogFiler.h"

#include <exception>

namespace pellion {

TDeviceWorker::TDeviceWorker(std::string ThreadName, std::function<void(bool Busy)> OnBusyChanged)
    : FThreadName(std::move(ThreadName)), FOnBusyChanged(std::move(OnBusyChanged)) {}

TDeviceWorker::~TDeviceWorker() {
    FOnBusyChanged = nullptr;
    FDone = nullptr;  // the window that gave it is going
    WaitFinished();
}

bool TDeviceWorker::Start(std::function<void(std::stop_token)> Work, std::function<void()> Done) {
    if (FThread)
        return false;
    FDone = std::move(Done);
    FThread = std::make_unique<TNamedThread>(FThreadName, [Work = std::move(Work), Name = FThreadName](TNamedThread& Self) {
        try {
            Work(Self.StopToken());
        } catch (const std::exception& e) {
            GlobalLogger().Exception(e, Name);
        }
    });
    FThread->SetOnTerminate([this] { Finish(); });
    if (FOnBusyChanged)
        FOnBusyChanged(true);
    try {
        FThread->Start();
    } catch (...) {
        FThread.reset();
        FDone = nullptr;
        if (FOnBusyChanged)
            FOnBusyChanged(false);
        throw;
    }
    return true;
}

void TDeviceWorker::WaitFinished() {
    if (!FThread)
        return;
    FThread->DetachOnTerminate();
    Finish();
}

void TDeviceWorker::Finish() {
    if (!FThread)
        return;
    FThread->WaitFor();
    FThread.reset();
    if (std::function<void()> done = std::exchange(FDone, nullptr))
        done();
    if (FOnBusyChanged)
        FOnBusyChanged(false);
}

} // namespace pellion
