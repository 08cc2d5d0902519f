#pragma once
// The stand of the set-versus-actual temperature calibration tests: the real K-series
// instrument class connected to the test stand's simulated instrument (libkslnk01.so), its
// parameter memories holding records the test chooses, a status block with the temperature
// words the test chooses, and a fake controller that records what the calibration asks of it.
// Time is a fake clock made current once the instrument is connected.
//
// The instrument's chains are chosen so that temperatures are exact numbers: the set word W
// gives the raw monitor value 1000 + 0.001 W, the actual chain takes a monitor value m to
// 2 (m - 1) ohm, and the "thermistor" reads 100 - ohm / 64 degrees. Tset - Tact then changes
// sign at the offset 1000 + 0.001 W - ActWord.

#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/core/instrument/tests/ParRecordSamples.h"
#include "instrument_link/kslnk01.h"
#include "testing/TempHome.h"
#include "testing/TestStandLink.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pellion::testing {

// The controller's temperature side as a record of calls.
class TFakeTemperatureCtrlr : public IAcqCtrlrTemperature {
public:
    double DesiredSetTemp() const override { return FDesiredSetTemp; }
    void SetDesiredSetTemp(double Value) override {
        FDesiredSetTemp = Value;
        DesiredSetTemps.push_back(Value);
    }
    bool TemperatureControlerActive() const override { return true; }
    void SetTemperatureControlerActive(bool) override {}
    void StartTemperatureProgram() override {}
    void StopTemperatureProgram() override {}
    bool TemperatureProgramRunning() const override { return false; }
    bool EnableBackgroundTemperatureMeasurement() const override { return Background; }
    void SetEnableBackgroundTemperatureMeasurement(bool Value) override {
        Background = Value;
        BackgroundSwitches.push_back(Value);
    }
    TMultiReadExclusiveWriteSynchronizer& TemperaturesLock() override {
        ++LockUses;
        return FLock;
    }

    void Reset() {
        Background = true;
        BackgroundSwitches.clear();
        DesiredSetTemps.clear();
        LockUses = 0;
    }

    bool Background = true;
    std::vector<bool> BackgroundSwitches;
    std::vector<double> DesiredSetTemps;
    int LockUses = 0;

private:
    double FDesiredSetTemp = 25;
    TMultiReadExclusiveWriteSynchronizer FLock;
};

// Where the calibration record keeps the offset in the parameter memories.
constexpr std::uint16_t CalibOffsetAddress = TInstrumentParCalibrate::Address + 8;

inline double StandTemperature(double Ohm) { return 100 - Ohm / 64; }
inline double StandOhm(double Celsius) { return (100 - Celsius) * 64; }
// The actual temperature of an actual monitor word.
inline double StandActTemp(std::uint16_t ActWord) { return StandTemperature(2.0 * (ActWord - 1)); }

// A calibration of minor 1 or 2 with the stand's chains and the offset Offset.
inline TInstrumentParCalibrate StandCalibration(std::uint16_t Minor, float Offset) {
    TInstrumentParCalibrate calib = StoredCalibration(Minor);
    TParCalibrateCnfg2 c = calib.Cnfg2();
    c.DacMixMath[3] = 1;
    c.AdcSetGain = 1;
    c.AdcSetMax = 1;
    c.AdcSetMath = {1000, 0.001f, 0};
    c.AdcActMath = {1, 0.5f, Minor == 1 ? Offset : 0};
    if (Minor != 1)
        c.MeasSetDacOffset = Offset;
    calib.SetCnfg2(c);
    if (Minor == 1) {
        TParCalibrateCnfg1 c1 = calib.Cnfg1();
        c1.TempHeatingMaxs = 1;
        c1.TempCoolingMaxs = 1;
        calib.SetCnfg1(c1);
    }
    return calib;
}

inline TInstrumentParConfig StandConfiguration() {
    TInstrumentParConfig config = ConfigurationOf(3, 11.5f, 1);
    config.usLength = TInstrumentParConfig::Size;
    config.usAllocatedSize = TInstrumentParConfig::AllocatedSize;
    TParConfigCnfg2 c = config.Cnfg2();
    c.ucSNO_unit[0] = 'T';
    c.usUnitMajor = 1;
    c.ucSNO_Mbrd[0] = '1';
    c.usMbrdMajor = 1;
    c.usPeltCurrent = 4660;
    c.usPeltSwitch = 5;
    config.SetCnfg2(c);
    return config;
}

class TCalibrationStand {
public:
    TCalibrationStand() {
        FInstr = MakeInstrument<TKSeriesInstr>(FOps, FLink);
        EXPECT_TRUE(FLink.Attach(true));
        EXPECT_EQ(FOps.ConnectInstrument(""), 1);
        FInstr->SetOnGetThermistorResistanceToCelsius(StandTemperature);
        FInstr->SetOnGetCelsiusToThermistorResistance(StandOhm);
        FStat.usLength = TInstrumentParStatistic::Size;
        FStat.usAllocatedSize = TInstrumentParStatistic::AllocatedSize;
        FStat.RunTime = 86400;
        FPriv.usLength = TInstrumentParPrivate::Size;
        FBoot.usLength = TInstrumentParBootstat::Size;
        FUseFake.emplace(Fake);
    }

    // Both memories hold the records and the instrument has taken them in.
    void Store(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib) {
        EXPECT_EQ(FOps.WriteEepromParameters(Config, Calib, FStat, FPriv, FBoot, KSLNK_RECORD_ALL, EepromBothMemories),
                  1);
        FInstr->SetEepromParameters(Config, Calib, FBoot, FPriv, FStat);
    }
    // The set word of the instrument's settings and the monitor words of the status block.
    void SetWords(std::uint16_t SetWord, std::uint16_t MonitorSetWord, std::uint16_t ActWord) {
        FInstr->SetDesiredSetTemperatureDacValue(SetWord);
        EXPECT_EQ(Control<decltype(KslnkSimSetTemperatureWords)>("KslnkSimSetTemperatureWords")(0, MonitorSetWord,
                                                                                               ActWord),
                  1);
    }
    // The bits of Mask at Address of the parameter memory keep their value.
    void StickParameterBits(std::uint16_t Address, std::uint8_t Mask) {
        EXPECT_EQ(Control<decltype(KslnkSimStickMemoryBits)>("KslnkSimStickMemoryBits")(0, KSLNK_MEMORY_PARAMETER,
                                                                                       Address, Mask),
                  1);
    }
    std::int32_t MemoryRequests(std::int32_t Memory, bool Writes) const {
        return Control<decltype(KslnkSimMemoryRequests)>("KslnkSimMemoryRequests")(0, Memory, Writes ? 1 : 0);
    }
    // Whole reads of the five records from the parameter memory so far (the first call makes one).
    std::int32_t ParameterReads() {
        if (FRequestsPerRead == 0) {
            const std::int32_t before = MemoryRequests(KSLNK_MEMORY_PARAMETER, false);
            TInstrumentParCalibrate calib;
            ReadBack(EepromParameterMemory, calib);
            FRequestsPerRead = MemoryRequests(KSLNK_MEMORY_PARAMETER, false) - before;
        }
        return MemoryRequests(KSLNK_MEMORY_PARAMETER, false) / FRequestsPerRead;
    }
    void ReadBack(std::int32_t Memory, TInstrumentParCalibrate& Calib) {
        TInstrumentParConfig config;
        TInstrumentParStatistic stat;
        TInstrumentParPrivate priv;
        TInstrumentParBootstat boot;
        EXPECT_EQ(FOps.ReadEepromParameters(config, Calib, stat, priv, boot, Memory), 1);
    }

    TKSeriesInstr& Instr() { return *FInstr; }

    FakeClock Fake{100000};
    TFakeTemperatureCtrlr Ctrlr;

private:
    template <class F>
    F* Control(const char* Name) const {
        return FLink.Control<F>(Name);
    }

    TTempHome FHome;
    TTestStandLink FLink;
    TLinkDeviceOps FOps{FLink};
    TDevicePtr<TKSeriesInstr> FInstr;
    TInstrumentParStatistic FStat;
    TInstrumentParPrivate FPriv;
    TInstrumentParBootstat FBoot;
    std::int32_t FRequestsPerRead = 0;
    std::optional<ScopedClock> FUseFake;  // after connecting: the connection waits on real time
};

} // namespace pellion::testing
