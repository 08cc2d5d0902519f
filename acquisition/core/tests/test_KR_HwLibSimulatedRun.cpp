// One run of the device operations through the test stand's libkslnk01.so, bound as the
// program binds it, against its simulated instrument.

#include "acquisition/core/KR_HwLibDeviceOps.h"

#include "instrument_link/driver/sim/kslnk01_sim.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pellion;

namespace {

class TCollectingNotifier : public IMessageNotifier {
public:
    void ShowMessage(const std::string& Text, const std::string& Caption) override {
        Messages.push_back({Text, Caption});
    }
    std::vector<TNotifiedMessage> Messages;
};

// The test stand's library in place of the program's binding.
class TTestStandLink : public ILinkEntrySource {
public:
    std::int32_t Bind() override { return FBinding.Bind(PELLION_LINK_TEST_LIBRARY_FOLDER, Notifier); }
    bool Bound() const override { return FBinding.Bound(); }
    const TLinkEntries& Entries() const override { return FBinding.Entries(); }
    template <class F>
    F* Control(const char* Name) const {
        return FBinding.Library().function<F>(Name);
    }

    TCollectingNotifier Notifier;

private:
    TLinkLibraryBinding FBinding;
};

TBinaryMeasSettings RunSettings() {
    TBinaryMeasSettings s;
    s.SetTemperature = 2000;
    s.TemperatureControlOn = true;
    s.DecayAverage = 4;
    s.DecayType = 2;
    s.DecayLength = 256;
    s.DecaySamplingRatio = 2;
    s.DecayGain = 300;
    s.XtalDriveGain = 400;
    s.XtalDriveFreq = 0x01000000;
    s.XtalDriveTime = 2;
    s.AfterDecayDelay = 1;
    s.MixFreq = 0x00F00000;
    return s;
}

} // namespace

TEST(SimulatedRun, ConnectSettingsCrystalAndAnAveragedDecay) {
    TTestStandLink link;
    TLinkDeviceOps ops(link);
    EXPECT_EQ(ops.ConnectDevice(), hwNoDevice);  // binds on first use; the bus is still empty
    ASSERT_TRUE(link.Bound());
    EXPECT_TRUE(link.Notifier.Messages.empty());
    auto attach = link.Control<decltype(KslnkSimAttach)>("KslnkSimAttach");
    auto detach = link.Control<decltype(KslnkSimDetachAll)>("KslnkSimDetachAll");
    ASSERT_TRUE(attach && detach);
    struct TDetach {
        decltype(detach) Detach;
        ~TDetach() { Detach(); }
    } detachAtEnd{detach};
    attach(1);

    ASSERT_EQ(ops.ConnectInstrument(""), 1);
    EXPECT_TRUE(LinkConnected);
    EXPECT_EQ(ops.DeviceFamily(), DeviceFamilyInstrument);
    EXPECT_TRUE(ops.FirmwareRunning());
    EXPECT_EQ(ops.DeviceInfo().Manufacturer, "Veltrix");

    ops.ForceSettingsDownload();
    TBinaryMeasSettings s = RunSettings();
    ASSERT_EQ(ops.DownloadSettingsAndReadStatus(false, s), 1);
    // What comes back is what the instrument echoed in its status block.
    EXPECT_EQ(s.DecaySamplingRatio, 2);
    EXPECT_EQ(s.SetTemperature, 2000);
    EXPECT_FALSE(ops.ForceSettingsDownloadSet());

    ASSERT_EQ(ops.SelectCrystal(2, 10), 1);
    TInstrumentStatus status;
    ASSERT_GT(ops.RequestStatus(status, ops.StatusSize()), 0);
    EXPECT_EQ(ops.SelectedSettlingTime(), 10);
    EXPECT_EQ(ops.SelectedCrystal(), 2);
    EXPECT_EQ(ops.SelectCrystal(2, 10), 1);  // already selected: nothing to send

    // As the instrument measures: the image goes down (only what changed), then the decay.
    ASSERT_EQ(ops.DownloadChangedSettings(RunSettings()), 1);
    TKRSeriesMeasData data;
    data.DecayCurveY.assign(256, 0);
    EXPECT_EQ(ops.MeasureDecay(data), 256);
    EXPECT_GT(*std::max_element(data.DecayCurveY.begin(), data.DecayCurveY.end()), 0);
    EXPECT_LT(*std::min_element(data.DecayCurveY.begin(), data.DecayCurveY.end()), 0);
    EXPECT_EQ(ops.GetDecayStatus(status), 1);
}
