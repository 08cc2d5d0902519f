/*
 * Extreme-temperature controller: it swaps the thermistor conversions for the block ADC ones and
 * sets its own set-temperature limits.
 */
#include "acquisition/control/controllers/FAcqCtrlrXTR.h"

#include "acquisition/core/instrument/UThermistorFunctions.h"

namespace pellion {

TChamberSetTempLimits TfrmAcqCtrlrXTR::ChamberSetTempLimits() const { return {3.0, 150.0, 4.0}; }

TThermistorCallBack TfrmAcqCtrlrXTR::CelsiusToSensorValueConversion() const {
    // Captures nothing, so the base's FThermistor and beta fields do not affect it.
    return [](double Celsius) { return HtcCelsiusToAdcValue(Celsius); };
}

TThermistorCallBack TfrmAcqCtrlrXTR::SensorValueToCelsiusConversion() const {
    return [](double Value) { return HtcAdcValueToCelsius(Value); };
}

} // namespace pellion
