#pragma once
// The chamber-model controllers under the controller fixture: each made as the system manager
// makes it (with a probe reaching its idle command), connected to the simulated instrument but
// without its pipeline, and let go before the fixture ends.

#include "acquisition/control/controllers/tests/AcqCtrlrFixture.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pellion::testing {

// What a test reads of a controller beyond its public face.
class IChamberProbe {
public:
    virtual ~IChamberProbe() = default;
    virtual TMeasurementCommand IdleCommand() const = 0;
    virtual const TDoubleArray& TempArray() const = 0;
};

template <class T>
class TProbe : public T, public IChamberProbe {
public:
    TProbe(IAcqCtrlrView& View, TAcqCntnrForms* Forms, EventLoop& Loop) : T(View, Forms, Loop) {}
    TMeasurementCommand IdleCommand() const override { return this->FIdleMeasurementCommand; }
    const TDoubleArray& TempArray() const override { return this->FtmpTempArray; }
    TargetRef Target() { return this->Window(); }
    std::vector<std::string> DebugTexts;

protected:
    void DebugOutput(const std::string& Text) override { DebugTexts.push_back(Text); }
};

class ChamberCtrlrTest : public AcqCtrlrTest {
protected:
    void TearDown() override {
        for (const auto& ctrlr : Made()) {
            RunGui([&] {
                if (!ctrlr->PreparedToDie())
                    ctrlr->PrepareToDie("");
            });
        }
        std::vector<std::shared_ptr<TfrmCustomAcqCtrlr>> made = TakeMade();
        RunGui([&] { made.clear(); });
        AcqCtrlrTest::TearDown();
    }

    // A controller of class T (probed), kept until the test ends.
    template <class T>
    std::shared_ptr<TProbe<T>> Make() {
        auto ctrlr = MakeAcqCtrlr<TProbe<T>>(FView, nullptr, FLoop);
        Keep(ctrlr);
        return ctrlr;
    }
    // Keeps a controller made elsewhere until the test ends (or Forget).
    void Keep(std::shared_ptr<TfrmCustomAcqCtrlr> Ctrlr) {
        std::lock_guard<std::mutex> guard(FMadeLock);
        FMade.push_back(std::move(Ctrlr));
    }
    void Forget() { TakeMade(); }

    // The status timer of each controller made here sleeps on the clock too. Uncounted, it
    // would stand in for the GUI thread in the driver's count, and the clock would run on
    // while a test calls a controller directly (seconds of clock time within one call).
    std::int32_t RunningPipelineThreads() override {
        std::int32_t n = AcqCtrlrTest::RunningPipelineThreads();
        std::lock_guard<std::mutex> guard(FMadeLock);
        for (const auto& ctrlr : FMade)
            if (ctrlr->StatusTimerRunning())
                ++n;
        return n;
    }

private:
    std::vector<std::shared_ptr<TfrmCustomAcqCtrlr>> Made() {
        std::lock_guard<std::mutex> guard(FMadeLock);
        return FMade;
    }
    // Out of the driver's count; freed by the caller after the lock, so that a controller's
    // end does not hold up the driver.
    std::vector<std::shared_ptr<TfrmCustomAcqCtrlr>> TakeMade() {
        std::lock_guard<std::mutex> guard(FMadeLock);
        return std::exchange(FMade, {});
    }

    std::mutex FMadeLock;  // the driver thread counts the timers while a test makes controllers
    std::vector<std::shared_ptr<TfrmCustomAcqCtrlr>> FMade;
};

} // namespace pellion::testing
