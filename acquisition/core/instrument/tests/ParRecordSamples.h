#pragma once
// Plausible configuration and calibration records for the tests of the record checks and the
// instrument's record operations.

#include "instrument_link/InstrWireRecords.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace pellion::testing {

inline TParCalibrateTables GoodCalibrationTables() {
    TParCalibrateTables t;
    t.DecayDiscardTime = 40;
    t.DacDdsMax = 650;
    t.DacMixMax = 650;
    t.DacDdsGain = 500;
    t.DacMixGain = 800;
    t.DacMixMath = {20000, 100000, 50000, 0, 0};
    t.AdcSetMath = {1, 0.5f, 0.25f};
    t.AdcActMath = {1, 0.04f, 2};
    return t;
}

// A calibration of minor version 1 or 2 that passes its checks.
inline TInstrumentParCalibrate GoodCalibration(std::uint16_t Minor) {
    TInstrumentParCalibrate calib;
    calib.usMinor = Minor;
    TParCalibrateCnfg2 c;
    static_cast<TParCalibrateTables&>(c) = GoodCalibrationTables();
    c.MeasSetDacOffset = 3;
    calib.SetCnfg2(c);
    if (Minor == 1) {
        TParCalibrateCnfg1 c1 = calib.Cnfg1();
        c1.TempMins = 4;
        c1.TempMaxs = 65;
        calib.SetCnfg1(c1);
    }
    return calib;
}

inline TInstrumentParConfig ConfigurationOf(std::uint16_t Minor, float Volts = 11.5f, std::uint16_t Family = 1) {
    TInstrumentParConfig config;
    config.usMinor = Minor;
    TParConfigCnfg2 c = config.Cnfg2();
    c.ucHTC_Voltage = Volts;
    c.SetusIntrumentFamily(Family);
    config.SetCnfg2(c);
    return config;
}

// The records as the instrument stores them: their length and allocated size filled in.
inline TInstrumentParCalibrate StoredCalibration(std::uint16_t Minor) {
    TInstrumentParCalibrate calib = GoodCalibration(Minor);
    calib.usLength = TInstrumentParCalibrate::Size;
    calib.usAllocatedSize = TInstrumentParCalibrate::AllocatedSize;
    return calib;
}

inline TInstrumentParConfig StoredConfiguration(std::uint16_t Minor, std::uint16_t Family, std::string_view Serial) {
    TInstrumentParConfig config = ConfigurationOf(Minor, 11.5f, Family);
    config.usLength = TInstrumentParConfig::Size;
    config.usAllocatedSize = TInstrumentParConfig::AllocatedSize;
    TParConfigCnfg2 c = config.Cnfg2();
    std::memcpy(c.ucSNO_unit.data(), Serial.data(), std::min(Serial.size(), c.ucSNO_unit.size()));
    config.SetCnfg2(c);
    return config;
}

} // namespace pellion::testing
