#pragma once
// A common instrument model over the fake link library, with the model-specific operations
// reduced to what the tests of the status and measurement code need, and a message recorder.

#include "acquisition/core/KR_HwLibDeviceOps.h"
#include "acquisition/core/UVtKInstruments.h"
#include "acquisition/core/tests/FakeLinkEntries.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "testing/TempHome.h"

#include <vector>

namespace pellion::testing {

class TFakeCommonInstr : public TKCommonInstr {
public:
    using TKCommonInstr::TKCommonInstr;

    std::int32_t GetInstrumentFamily() override { return 4; }
    std::string GetDefaultBootFile() override { return "K-SeriesBoot.iic"; }
    std::string GetDefaultFirmwareFile() override { return "K-SeriesDevice.hex"; }
    void SetXtalIndexInSettings(std::int32_t Number, TBinaryMeasSettings& Settings) override {
        Settings.SpiCmdBuffer[0] = std::uint8_t(Number);
    }
    std::int32_t GetXtalIndexFromSettings(const TBinaryMeasSettings& Settings) override {
        return Settings.SpiCmdBuffer[0];
    }
    void SetEepromRecordVersions() override {}
    std::int32_t DevDownloadMeasSettings(bool) override { return ++Downloads, DownloadResult; }
    void ApplyDecayMeasSettingsToBinaryMeasSettings(const TDecayMeasSettings&, TBinaryMeasSettings&) override {}
    std::int32_t DoDownloadDecayMeasSettings(std::uint32_t& TransactionNumber, const TDecayMeasSettings&) override {
        TTransactionGuard transaction(*this, TransactionNumber);
        return DevDownloadMeasSettings(true);
    }
    std::int32_t DoUpdateInstrStatusAndSpiStatus() override { return 1; }

    // The image bytes of the temperature controller, as the next download would send them.
    void SetHtcImage(std::uint8_t Current, std::uint8_t Threshold) {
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
    TFakeInstrFixture()
        : FUseFake(FClock), FOps(FLink), FInstr(MakeInstrument<TFakeCommonInstr>(FOps, FLink)), FLoop(FClock),
          FRecorder(std::make_shared<TMessageRecorder>(FLoop)) {
        TFakeInstrument::Current = &FDevice;
        FInstr->SetMessageHandler(FRecorder);
    }
    ~TFakeInstrFixture() { TFakeInstrument::Current = nullptr; }

    // The messages posted since the last call.
    std::vector<std::pair<std::uint32_t, WPARAM>> Messages() {
        FLoop.processPending();
        auto received = std::move(FRecorder->Received);
        FRecorder->Received.clear();
        return received;
    }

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
