// One run of the device operations through the test stand's libkslnk01.so, bound as the
// program binds it, against its simulated instrument.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

#include "rtl/DelphiRtl.h"
#include "testing/TestStandLink.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace pellion;

namespace {

using pellion::testing::TTestStandLink;
using pellion::testing::WriteFirmwareFile;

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
    ASSERT_TRUE(link.Attach(true));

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
    EXPECT_EQ(status.AverageNumber, 1);  // the device counts the decays of its last request
    TBinaryMeasSettings after;
    ops.GetLastDownloadedSettings(after);
    EXPECT_EQ(after.DecayAverage, 4);    // what the next measurement averages
}

// Real waits: the library re-enumerates the device on its own clock, which a fake clock of
// this program does not reach (about 1.5 s).
TEST(SimulatedRun, OldFirmwareIsReplacedAndTheParameterRecordsRoundTrip) {
    pellion::testing::TTempFolder folder;
    TTestStandLink link;
    TLinkDeviceOps ops(link);
    ASSERT_EQ(link.Bind(), 1);
    ASSERT_TRUE(link.Attach(false));

    ASSERT_EQ(ops.ConnectDevice(), 1);
    EXPECT_TRUE(ops.NeedsFirmware());
    ASSERT_EQ(ops.ConnectInstrument(WriteFirmwareFile(folder.Path("fw.hex"))), 1);
    EXPECT_TRUE(ops.FirmwareRunning());
    EXPECT_TRUE(LinkConnected);
    EXPECT_TRUE(ops.ForceSettingsDownloadSet());

    TInstrumentParConfig config;
    config.usMajor = TInstrumentParConfig::FormatMajor;
    config.usMinor = TInstrumentParConfig::FormatMinor;
    TInstrumentParCalibrate calib;
    TInstrumentParStatistic stat;
    TInstrumentParPrivate priv;
    TInstrumentParBootstat boot;
    ASSERT_EQ(ops.FormatEepromParameters(config, calib, stat, priv, boot, EepromParameterMemory, true), 1);

    TInstrumentParConfig readConfig;
    TInstrumentParCalibrate readCalib;
    EXPECT_EQ(ops.ReadEepromParameters(readConfig, readCalib, stat, priv, boot, EepromParameterMemory), 1);
    EXPECT_EQ(readConfig.usLength, TInstrumentParConfig::Size);
    EXPECT_EQ(readConfig.usMajor, TInstrumentParConfig::FormatMajor);
    EXPECT_EQ(readConfig.usMinor, TInstrumentParConfig::FormatMinor);
    EXPECT_EQ(readCalib.usLength, TInstrumentParCalibrate::Size);

    // A boot image with its version trailer goes into the controller's boot memory.
    std::vector<char> image(300, 0x11);
    const char trailer[] = {char(0x80), 0x01, char(0xE6), 0x00, 0x00, 1, 4};
    std::copy(std::begin(trailer), std::end(trailer), image.end() - 7);
    const std::string bootFile = folder.Path("boot.iic");
    std::ofstream(bootFile, std::ios::binary).write(image.data(), std::streamsize(image.size()));
    EXPECT_EQ(TLinkDeviceOps::ReadBootFileVersion(bootFile), (TBootFileVersion{true, 1, 4}));
    EXPECT_EQ(ops.WriteBootImage(bootFile), 300);
    TInstrumentStatus bootStatus;
    EXPECT_EQ(ops.GetBootStatus(bootStatus), 0);  // cleared until the controller boots it
}
