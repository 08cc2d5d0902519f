#pragma once
// What the service window asks of the acquisition controller besides its temperature side:
// measuring one capture item through the controller's pipeline while the GUI keeps running,
// and the resonances its last search found. The controller implements it; tests use fakes that
// run items on the instrument directly or through the capture pipeline.
// GUI thread only.

#include "acquisition/core/UInstrTypes.h"  // TFoundResonance

#include <memory>
#include <vector>

namespace pellion {

class TCaptureItem;

class IAcqCtrlrServiceMeasure {
public:
    virtual ~IAcqCtrlrServiceMeasure() = default;

    // Queues the item and returns when it is measured (and processed), pumping the GUI's
    // messages meanwhile; the outcome is the item's ErrorCode.
    virtual void MeasureOneCapItemAndWaitTillFinished(const std::shared_ptr<TCaptureItem>& CapItem) = 0;
    // The resonances with a good fit, one record each, in crystal and overtone order.
    virtual void GetFoundResonances(std::vector<TFoundResonance>& FoundRes) = 0;

protected:
    IAcqCtrlrServiceMeasure() = default;
    IAcqCtrlrServiceMeasure(const IAcqCtrlrServiceMeasure&) = default;
    IAcqCtrlrServiceMeasure& operator=(const IAcqCtrlrServiceMeasure&) = default;
};

} // namespace pellion
