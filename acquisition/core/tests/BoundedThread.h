#pragma once
// A thread whose end a test awaits in real time, so a fault that hangs it fails the test instead
// of hanging the run. A thread still running at the limit is detached together with the state
// it was given to keep (Join); a test whose state cannot outlive it ends the program instead
// (JoinOrEnd), since the hung thread would touch freed objects once woken.

#include "platform/Clock.h"
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

namespace pellion::testing {

class TBoundedThread {
public:
    template <class F>
    explicit TBoundedThread(F Body, std::shared_ptr<void> Keep = nullptr) {
        FThread = std::thread([Keep = std::move(Keep), Done = FDone, Body = std::move(Body)]() mutable {
            Body();
            Done->set();
        });
    }
    ~TBoundedThread() {
        if (FThread.joinable())
            JoinOrEnd("a thread of the test");
    }
    TBoundedThread(const TBoundedThread&) = delete;
    TBoundedThread& operator=(const TBoundedThread&) = delete;

    // False (and the thread detached) when it has not ended within the limit.
    bool Join(std::int64_t RealLimitMs = 10000) {
        if (!FThread.joinable())
            return FDone->isSet();
        if (!FDone->wait(RealLimitMs)) {
            FThread.detach();
            return false;
        }
        FThread.join();
        return true;
    }

    void JoinOrEnd(const char* What, std::int64_t RealLimitMs = 10000) {
        if (Join(RealLimitMs))
            return;
        ADD_FAILURE() << What << " hangs";
        std::fprintf(stderr, "%s hangs: the test program ends here\n", What);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }

    bool Ended() const { return FDone->isSet(); }

private:
    std::shared_ptr<Event> FDone = std::make_shared<Event>(true, false, SystemClock());
    std::thread FThread;
};

} // namespace pellion::testing
