/*
 * A test double of TKCommonInstr that answers device calls from public fields (results, a status
 * block, a throw flag) and appends each device call's name to Calls, so tests can script the link
 * and check the order of operations. TMessageRecorder keeps each posted message's number and
 * WParam. TFakeInstrFixture wires the instrument to a fake clock, a fake device made current for
 * the fixture's lifetime, and an event loop; Messages() drains that loop and returns what arrived.
 */
#pragma once
// A common instrument model over the fake link library, with the model-specific operations
// reduced to what the tests of the status and measurement code need, and a message recorder.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/UVtKInstruments.h"
#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "testing/TempHome.h"

#include <algorithm>
#include <string>
#include <vector>

namespace pellion::testing {

class TFakeCommonInstr : public TKCommonInstr {
public:
    using TKCommonInstr::TKCommonInstr;

    std::int32_t GetInstrumentFamily() override { return 4; }
    std::string GetDefaultBootFile() override { return "K-SeriesBoot.iic"; }
    std::string GetDefaultFirmwareFile() override { return "K-SeriesDevice.hex"; }
    void SetXtalIndexInSettings(std::int32_t Number, TBinaryMeasSettings& Settings) override {
        // The crystal index lives in the first SPI command byte, truncated to 8 bits;
        // GetXtalIndexFromSettings reads the same byte back.
        Settings.SpiCmdBuffer[0] = std::uint8_t(Number);
    }
    std::int32_t GetXtalIndexFromSettings(const TBinaryMeasSettings& Settings) override {
        return Settings.SpiCmdBuffer[0];
    }
    void SetEepromRecordVersions() override {}
    void GetChamberModelAndVersion(std::int32_t& Model, std::int32_t& Version) override {
        Model = ChamberModel;
        Version = ChamberVersion;
    }
    // Counts each download and returns the scripted DownloadResult.
    std::int32_t DevDownloadMeasSettings(bool) override { return ++Downloads, DownloadResult; }
    std::int32_t DevSelectXtal(bool) override { return Calls.push_back("SelectXtal"), 1; }
    void ApplyDecayMeasSettingsToBinaryMeasSettings(const TDecayMeasSettings&, TBinaryMeasSettings&) override {}
    void GetDecayMeasSettingsFromBinaryMeasSettings(const TBinaryMeasSettings&, TDecayMeasSettings&) override {}
    bool WithinFreqLimits(double) override { return true; }
    std::string InstrumentSerialNumber() override { return "Fake"; }
    // Always reports the sensors in bound and leaves ErrorStr empty.
    bool TemperatureSensorsOutOfBound(std::string& ErrorStr) override { return ErrorStr.clear(), false; }
    std::int32_t DoDownloadDecayMeasSettings(std::uint32_t& TransactionNumber, const TDecayMeasSettings&) override {
        // Runs the download under a transaction guard bound to the caller's transaction number.
        TTransactionGuard transaction(*this, TransactionNumber);
        return DevDownloadMeasSettings(true);
    }
    using TKCommonInstr::DoDecayMeasurement;
    // The device's answers: the transfer's result, the status read's result and its block.
    std::int32_t DevUpdateSettingsAndStatus(bool WithSpi) override {
        Calls.push_back(WithSpi ? "UpdateWithSpi" : "Update");
        // Throws before returning, so tests can reach the error path of a transfer.
        if (ThrowOnTransfer)
            throw EInstrumentError("transfer failed");
        return TransferResult;
    }
    std::int32_t DevGetDecay(TKRSeriesMeasData& Data) override {
        Calls.push_back("Decay");
        // The curve gets TransferResult points of 1.0, and none when the result is zero or
        // negative; for example, TransferResult 5 gives five points.
        Data.DecayCurveY.assign(std::size_t(std::max(TransferResult, 0)), 1.0);
        return TransferResult;
    }
    std::int32_t DevReadStatus(TInstrumentStatus& Status) override {
        Calls.push_back("ReadStatus");
        Status = DeviceStatus;
        return StatusResult;
    }
    std::int32_t DevGetLastStatus(TInstrumentStatus& Status) override {
        Calls.push_back("LastStatus");
        Status = DeviceStatus;
        return StatusResult;
    }
    void DoDecayMeasurement(std::int32_t& ErrorCode, std::uint32_t&, TKRSeriesMeasData& Data,
                            const TDecayMeasSettings&) override {
        const std::int32_t n = DoInstrComm(4, Data);
        // Any positive count from DoInstrComm becomes code 1; zero or a negative code is passed
        // through unchanged.
        ErrorCode = n > 0 ? 1 : n;
    }
    void SetOptimalDecayGain(double Value) { FOptimalDecayGain = Value; }
    std::int32_t GetChamberCapability() override { return ChamberCapability; }
    using TKCommonInstr::ReadParametersFromEEPROM;
    using TKCommonInstr::WriteCalibParamsToEEPROM;
    // These accessors expose the calibration coefficients and supply voltage so tests can check
    // what was read or written.
    std::array<double, 3> TsetCoeffs() const { return FTsetToMonitorTsetCoeff; }
    std::array<double, 3> ActCoeffs() const { return FRToMonitorTactWCoeff; }
    double MeasSetDacOffset() const { return FMonitorTsetToMonitorTactCoeffs[0]; }
    float SupplyVolts() const { return FHtcSupplyVoltage; }
    void MarkDllLoaded(bool Value) { FDllLoaded = Value; }

    std::vector<std::string> Calls;
    std::int32_t ChamberCapability = 0;
    std::int32_t ChamberModel = 0;
    std::int32_t ChamberVersion = 0;
    // Both results default to 1, so calls succeed unless a test scripts a failure.
    std::int32_t TransferResult = 1;
    bool ThrowOnTransfer = false;
    std::int32_t StatusResult = 1;
    TInstrumentStatus DeviceStatus;

    // The image bytes of the temperature controller, as the next download would send them.
    void SetHtcImage(std::uint8_t Current, std::uint8_t Threshold) {
        // Reads and writes the image through the public accessors, so the other image fields are
        // kept.
        TBinaryMeasSettings image = BinaryMeasSettings();
        image.HtcMaxCurrent = Current;
        image.OverheatThreshold = Threshold;
        SetBinaryMeasSettings(image);
    }

    std::int32_t Downloads = 0;
    std::int32_t DownloadResult = 1;
};

class TMessageRecorder : public MessageTarget {
public:
    using MessageTarget::MessageTarget;
    LRESULT handleMessage(const TMessage& Message) override {
        Received.push_back({Message.Msg, Message.WParam});
        return 0;
    }
    std::vector<std::pair<std::uint32_t, WPARAM>> Received;
};

// The instrument on a fake device and fake clock, its messages going to a recorder.
class TFakeInstrFixture {
public:
    // Members are initialised in declaration order, not list order: the fake clock is made and
    // installed before the device, link, ops and instrument, and the loop runs on the fake clock.
    TFakeInstrFixture()
        : FUseFake(FClock), FOps(FLink), FInstr(MakeInstrument<TFakeCommonInstr>(FOps, FLink)), FLoop(FClock),
          FRecorder(std::make_shared<TMessageRecorder>(FLoop)) {
        // The fixture's device becomes current only after the instrument is built; the previous
        // one was saved in FOuterDevice first.
        TFakeInstrument::Current = &FDevice;
        FInstr->SetMessageHandler(FRecorder);
    }
    // A fixture made inside another gives the device back to the outer one.
    ~TFakeInstrFixture() { TFakeInstrument::Current = FOuterDevice; }

    // The messages posted since the last call.
    std::vector<std::pair<std::uint32_t, WPARAM>> Messages() {
        FLoop.processPending();
        auto received = std::move(FRecorder->Received);
        // A moved-from vector is valid but unspecified, so it is cleared to start the next batch
        // empty.
        FRecorder->Received.clear();
        return received;
    }

    // Declared first, so it captures the device that was current before this fixture installs its
    // own.
    TFakeInstrument* FOuterDevice = TFakeInstrument::Current;
    TTempHome FHome;
    FakeClock FClock;
    ScopedClock FUseFake;
    TFakeInstrument FDevice;
    TFakeLinkSource FLink;
    TLinkDeviceOps FOps;
    TDevicePtr<TFakeCommonInstr> FInstr;
    EventLoop FLoop;
    std::shared_ptr<TMessageRecorder> FRecorder;
};

} // namespace pellion::testing
