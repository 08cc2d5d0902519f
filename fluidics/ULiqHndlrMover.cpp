/*
 * Runs one arm move at a time on its own thread. Start refuses while a thread exists. Finish waits
 * for the thread, releases it, runs Done once and reports busy false.
 */
#include "fluidics/ULiqHndlrMover.h"

#include "common/ULogFiler.h"

#include <exception>

namespace pellion {

TLiqHndlrMover::TLiqHndlrMover(std::function<void(bool Busy)> OnBusyChanged)
    : FOnBusyChanged(std::move(OnBusyChanged)) {}

TLiqHndlrMover::~TLiqHndlrMover() {
    // Cleared before waiting, so neither Done nor the busy callback reaches a window that is being
    // destroyed.
    FOnBusyChanged = nullptr;
    FDone = nullptr;  // the window that gave it is going
    WaitFinished();
}

bool TLiqHndlrMover::Start(std::function<void(std::stop_token)> Work, std::function<void()> Done) {
    if (FThread)
        return false;
    FDone = std::move(Done);
    FThread = std::make_unique<TNamedThread>("LiqHndlrMove", [Work = std::move(Work)](TNamedThread& Self) {
        try {
            Work(Self.StopToken());
        } catch (const std::exception& e) {
            GlobalLogger().Exception(e, "Liquid handler move");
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

void TLiqHndlrMover::WaitFinished() {
    if (!FThread)
        return;
    // Finishes here instead of through the terminate hook, so Finish does not run twice.
    FThread->DetachOnTerminate();
    Finish();
}

void TLiqHndlrMover::Finish() {
    if (!FThread)
        return;
    FThread->WaitFor();
    FThread.reset();
    // std::exchange empties FDone before calling it, so Done runs at most once.
    if (std::function<void()> done = std::exchange(FDone, nullptr))
        done();
    if (FOnBusyChanged)
        FOnBusyChanged(false);
}

} // namespace pellion
