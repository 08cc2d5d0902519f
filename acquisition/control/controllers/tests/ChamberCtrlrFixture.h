#pragma once
// The chamber-model controllers under the controller fixture: each made as the system manager
// makes it (with a probe reaching its idle command), connected to the simulated instrument but
// without its pipeline, and let go before the fixture ends.

#include "acquisition/control/controllers/tests/AcqCtrlrFixture.h"

#include <memory>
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
        for (auto& ctrlr : FMade) {
            RunGui([&] {
                if (!ctrlr->PreparedToDie())
                    ctrlr->PrepareToDie("");
                ctrlr.reset();
            });
        }
        FMade.clear();
        AcqCtrlrTest::TearDown();
    }

    // A controller of class T (probed), kept until the test ends.
    template <class T>
    std::shared_ptr<TProbe<T>> Make() {
        auto ctrlr = MakeAcqCtrlr<TProbe<T>>(FView, nullptr, FLoop);
        FMade.push_back(ctrlr);
        return ctrlr;
    }

    std::vector<std::shared_ptr<TfrmCustomAcqCtrlr>> FMade;
};

} // namespace pellion::testing
