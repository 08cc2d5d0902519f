#pragma once
// The extreme-temperature chamber: its sensor is the temperature-controller block, read and set
// as the block's ADC value, and its set temperature reaches 150 degrees.
// GUI thread only, as the base.

#include "acquisition/control/controllers/FAcqCtrlrKm.h"

namespace pellion {

class TfrmAcqCtrlrXTR : public TfrmAcqCtrlrKm {
public:
    std::int32_t ChamberType() const override { return 6; }
    TChamberSetTempLimits ChamberSetTempLimits() const override;

protected:
    using TfrmAcqCtrlrKm::TfrmAcqCtrlrKm;
    template <class T, class... Args>
    friend std::shared_ptr<T> MakeAcqCtrlr(Args&&... Arguments);
    TThermistorCallBack CelsiusToSensorValueConversion() const override;
    TThermistorCallBack SensorValueToCelsiusConversion() const override;
};

} // namespace pellion
