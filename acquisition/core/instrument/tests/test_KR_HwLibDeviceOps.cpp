/*
 * Exercises TLinkDeviceOps against a fake instrument and fake link source, with waits run on a
 * fake clock so timed retries finish at once. SetUp points TFakeInstrument::Current at the
 * fixture's device, so the fake link entries act on that object, and TearDown clears the pointer.
 * Tests check the result codes and also what the fake recorded: names tried, setting groups sent,
 * record calls and masks. Connecting and losing the device change the globals LinkConnected,
 * DeviceWasConnectedColdFlag and ConnectedDeviceHasImproperBootwareFlag. Tests reset these globals
 * before use so one case's state cannot decide the next.
 */
#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

#include "acquisition/core/instrument/tests/FakeLinkEntries.h"
#include "rtl/DelphiDateTime.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

#include <utime.h>

using namespace pellion;
using pellion::testing::RunOnFakeClock;
using pellion::testing::TFakeInstrument;
using pellion::testing::TFakeLinkSource;

namespace {

// Members are constructed in declaration order. ops is built from source and useClock from clock,
// so moving either of these below its argument would hand it a member that is not yet constructed.
class DeviceOps : public ::testing::Test {
protected:
    void SetUp() override {
        // Every fake link entry acts on the object behind this pointer, so it must be set before
        // any call on ops and cleared in TearDown before device is destroyed.
        TFakeInstrument::Current = &device;
        // LinkConnected is a global that connecting sets and a lost device clears; without this
        // reset it would keep the previous test's value.
        LinkConnected = false;
    }
    void TearDown() override { TFakeInstrument::Current = nullptr; }

    // Runs Call while RunOnFakeClock advances the fake clock, then keeps the total fake
    // milliseconds in lastElapsed for the timing checks.
    std::int32_t OnFakeClock(const std::function<std::int32_t()>& Call) {
        std::int64_t elapsed = 0;
        // The device operations pause 50 ms and longer: 50 ms steps keep the runs short.
        const std::int32_t result = RunOnFakeClock(clock, Call, elapsed, pellion::testing::TNoStep{}, 50);
        lastElapsed = elapsed;
        return result;
    }

    TFakeInstrument device;
    TFakeLinkSource source;
    TLinkDeviceOps ops{source};
    FakeClock clock;
    ScopedClock useClock{clock};
    // Zero until OnFakeClock has run at least once.
    std::int64_t lastElapsed = 0;
};

// Every field set here is nonzero, so a full download sends the DACs, Ratio and Freqs groups, plus
// Pots once a board version is known. Tests change single fields on a copy to see which group
// carries them.
TBinaryMeasSettings SomeSettings() {
    TBinaryMeasSettings s;
    s.SetTemperature = 2500;
    s.TemperatureControlOn = true;
    s.DecayAverage = 4;
    s.DecayType = 2;
    s.DecayLength = 8;
    s.DecaySamplingRatio = 3;
    s.DecayGain = 100;
    s.XtalDriveGain = 200;
    s.XtalDriveFreq = 123456;
    s.XtalDrivePhase = 1;
    s.XtalDriveTime = 40;
    s.AfterDecayDelay = 5;
    s.MixFreq = 654321;
    s.MixPhase = 2;
    s.HtcMaxCurrent = 9;
    s.OverheatThreshold = 11;
    return s;
}

} // namespace

// ---- connecting ---------------------------------------------------------------------------

TEST_F(DeviceOps, ConnectFindsTheInstrumentAtTheFirstNameThatAnswers) {
    // Names are tried in order and the search stops at the first one that answers; with the fake's
    // defaults that is the fourth, so no later name is tried.
    EXPECT_EQ(ops.ConnectDevice(), 1);
    EXPECT_EQ(device.Connects, (std::vector<std::string>{"KSUSB-0", "KSUSB-1", "KSUSB-2", "KSUSB-3"}));
    EXPECT_TRUE(LinkConnected);
    EXPECT_EQ(ops.DeviceFamily(), DeviceFamilyInstrument);
    EXPECT_TRUE(ops.FirmwareRunning());
    EXPECT_FALSE(ops.NeedsFirmware());
    EXPECT_EQ(ops.StatusSize(), 54);
    EXPECT_EQ(ops.DeviceInfo().Serial, "KS-1");
}

// AnswersAt -1 makes no name answer, so every name is tried and the last answer picks the result.
// 0 becomes hwNoDevice, the descriptor error becomes hwNoDescriptor, and any other value passes
// through, so -19 stays -19.
TEST_F(DeviceOps, WithoutADeviceTheLastNamesAnswerDecides) {
    struct Case {
        std::int32_t answer;
        std::int32_t result;
    };
    for (const Case c : {Case{0, hwNoDevice}, Case{KSLNK_ERR_NO_DESCRIPTOR, hwNoDescriptor}, Case{-19, -19}}) {
        SCOPED_TRACE(c.answer);
        // Connects is cleared at the start of each case, so the size check below counts only this
        // case's attempts.
        device.Connects.clear();
        device.AnswersAt = -1;
        device.OtherNamesAnswer = c.answer;
        EXPECT_EQ(ops.ConnectDevice(), c.result);
        // Twelve names in all are tried before the search gives up.
        EXPECT_EQ(device.Connects.size(), 12u);
        EXPECT_FALSE(LinkConnected);
        EXPECT_EQ(ops.DeviceFamily(), DeviceFamilyNone);
        EXPECT_EQ(ops.ProbeInstrumentFamily(), 0);
    }
}

// The device stays off the bus for 120 connect attempts after the download, which is ten full
// rounds of the twelve names, before it answers again.
TEST_F(DeviceOps, OldFirmwareIsReplacedAndTheInstrumentComesBack) {
    device.Bcd = 1400;
    device.OffBusAfterDownload = 10 * 12;  // ten rounds of the twelve names off the bus
    EXPECT_EQ(OnFakeClock([&] { return ops.ConnectInstrument("fw.hex"); }), 1);
    EXPECT_EQ(device.Downloads, 1);
    EXPECT_TRUE(LinkConnected);
    EXPECT_TRUE(ops.FirmwareRunning());
    EXPECT_TRUE(ops.ForceSettingsDownloadSet());  // the first download after firmware is complete
    EXPECT_EQ(ops.PcbVersion(), 2);
    EXPECT_EQ(ops.ChamberProbe(), 0x0102);
    // The lower bound follows from the expected values: one second after the download plus 200 ms
    // for each of the ten rounds gives 3000 ms. The upper bound shows the reconnect ended well
    // before the ten-second limit tested next.
    EXPECT_GE(lastElapsed, 1000 + 10 * 200);
    EXPECT_LT(lastElapsed, 10000);
}

// The device keeps reporting its old firmware after the download, so reconnecting retries until
// its limit; the 11 to 12 s window covers that limit plus the first second of waiting.
TEST_F(DeviceOps, AnInstrumentThatNeverComesBackEndsAfterTenSeconds) {
    device.Bcd = 1400;
    device.BcdAfterFirmware = 1400;  // still the old firmware after the download
    EXPECT_EQ(OnFakeClock([&] { return ops.ConnectInstrument("fw.hex"); }), 0);
    EXPECT_FALSE(LinkConnected);
    EXPECT_GE(lastElapsed, 11000);
    EXPECT_LT(lastElapsed, 12000);
    // Each round that fails to find new firmware disconnects, so ten seconds of rounds add up to
    // more than ten disconnects.
    EXPECT_GT(device.Disconnects, 10);
}

// A board that cannot tell its version (an older library answers -27 for the missing export)
// must not keep the previous instrument's: its temperature-controller limits would be sent to a
// board that has none.
TEST_F(DeviceOps, AReconnectForgetsTheBoardVersionAndProbeItCannotRead) {
    // The three cases are the stub result of a missing export, a zero result, and success with no
    // reply; each must leave the board version and probe at 0.
    struct Case {
        const char* what;
        std::int32_t result;
        bool replied;
    };
    for (const Case c : {Case{"missing export", LinkEntryStubResult, false}, Case{"failed read", 0, false},
                         Case{"empty reply", 1, false}}) {
        SCOPED_TRACE(c.what);
        // A default device and a fresh ops give a first connect that reads version 2 and probe
        // 0x0102, so the second connect has values it must clear.
        device = TFakeInstrument();
        TLinkDeviceOps fresh{source};
        ASSERT_EQ(fresh.ConnectInstrument("fw.hex"), 1);
        ASSERT_EQ(fresh.PcbVersion(), 2);
        ASSERT_EQ(fresh.ChamberProbe(), 0x0102);

        device.PcbVersionResult = device.ProbeResult = c.result;
        device.PcbVersionReplied = device.ProbeReplied = c.replied;
        ASSERT_EQ(fresh.ConnectInstrument("fw.hex"), 1);
        EXPECT_EQ(fresh.PcbVersion(), 0);
        EXPECT_EQ(fresh.ChamberProbe(), 0);
        // A forced full download shows the effect: with the version cleared, no Pots group is
        // sent.
        fresh.ForceSettingsDownload();
        ASSERT_EQ(fresh.DownloadChangedSettings(SomeSettings()), 1);
        EXPECT_EQ(device.Groups, (std::vector<std::string>{"DACs", "Ratio", "Freqs"}));
    }
}

// A connection tells whether the instrument needed its firmware and whether the device first
// answered as the bare controller chip (no boot image); an earlier connection's answer goes.
TEST_F(DeviceOps, TheConnectionTellsAColdStartAndAMissingBootImage) {
    struct Case {
        const char* what;
        std::uint16_t vendor, product, bcd;
        bool cold, improper;
    };
    for (const Case c : {Case{"bare chip", BlankControllerVendorId, BlankControllerProductId, 0, true, true},
                         Case{"old firmware", InstrumentVendorId, 4, 1400, true, false},
                         Case{"firmware running", InstrumentVendorId, 4, 1536, false, false}}) {
        SCOPED_TRACE(c.what);
        device = TFakeInstrument();
        device.Vendor = c.vendor;
        device.Product = c.product;
        device.Bcd = c.bcd;
        device.VendorAfterFirmware = InstrumentVendorId;
        device.ProductAfterFirmware = 4;
        // Each flag starts at the opposite of its expected value, so the checks prove the
        // connection writes both flags instead of leaving the old ones.
        DeviceWasConnectedColdFlag = !c.cold;
        ConnectedDeviceHasImproperBootwareFlag = !c.improper;
        EXPECT_EQ(OnFakeClock([&] { return ops.ConnectInstrument("fw.hex"); }), 1);
        EXPECT_EQ(DeviceWasConnectedColdFlag.load(), c.cold);
        EXPECT_EQ(ConnectedDeviceHasImproperBootwareFlag.load(), c.improper);
    }
    // Both flags are globals; setting them back to false keeps later tests from starting with this
    // loop's last values.
    DeviceWasConnectedColdFlag = ConnectedDeviceHasImproperBootwareFlag = false;
}

// The device sends its texts in the ANSI code page; the program keeps UTF-8.
TEST_F(DeviceOps, DeviceTextsArriveAsUtf8) {
    device.Manufacturer = "Veltrix\xAE";
    device.ProductName = "K-S\xE9rie";
    device.SerialNumber = "KS-\xB5\x80";
    // Each byte above 0x7F in the fake texts becomes a multi-byte UTF-8 sequence, while ASCII
    // bytes pass through unchanged.
    ASSERT_EQ(ops.ConnectDevice(), 1);
    EXPECT_EQ(ops.DeviceInfo().Manufacturer, "Veltrix\xC2\xAE");
    EXPECT_EQ(ops.DeviceInfo().Product, "K-S\xC3\xA9rie");
    EXPECT_EQ(ops.DeviceInfo().Serial, "KS-\xC2\xB5\xE2\x82\xAC");
    EXPECT_EQ(ops.DeviceFamily(), DeviceFamilyInstrument);
}

TEST_F(DeviceOps, FirmwareGoesOnlyToTheInstrumentOrTheBlankController) {
    struct Case {
        std::uint16_t vendor, product;
        const char* manufacturer;
        std::int32_t downloads;
        std::int32_t result;
    };
    // The blank controller's IDs, and the instrument vendor with product 5, get one download and
    // hwFirmwareLoaded. A foreign vendor, or the instrument IDs with an empty manufacturer, get no
    // download and hwNoDevice.
    for (const Case c : {Case{BlankControllerVendorId, BlankControllerProductId, "", 1, hwFirmwareLoaded},
                         Case{InstrumentVendorId, 5, "Veltrix", 1, hwFirmwareLoaded},
                         Case{0x1234, 4, "Other", 0, hwNoDevice},
                         Case{InstrumentVendorId, 4, "", 0, hwNoDevice}}) {
        SCOPED_TRACE(c.vendor);
        device.Vendor = c.vendor;
        device.Product = c.product;
        device.Manufacturer = c.manufacturer;
        device.Bcd = 1;
        // Downloads is reset in each case, so the check counts only this case's downloads.
        device.Downloads = 0;
        EXPECT_EQ(OnFakeClock([&] { return ops.ConnectAndLoadFirmware("fw.hex"); }), c.result);
        EXPECT_EQ(device.Downloads, c.downloads);
        // ConnectAndLoadFirmware leaves the link down in every case, including a loaded firmware.
        EXPECT_FALSE(LinkConnected);
    }
}

TEST_F(DeviceOps, FirmwareDownloadResultsBecomeTheProgramsCodes) {
    struct Case {
        std::int32_t library, result;
        bool disconnected;
    };
    // 0 becomes hwNoDevice, the missing-file code passes through, the not-Intel-HEX code becomes
    // hwInvalidHexFile, and any other failure becomes hwFirmwareFailed with exactly one
    // disconnect. Every case still waits at least 1000 fake ms.
    for (const Case c : {Case{0, hwNoDevice, false}, Case{KSLNK_ERR_FILE_MISSING, KSLNK_ERR_FILE_MISSING, false},
                         Case{KSLNK_ERR_NOT_INTEL_HEX, hwInvalidHexFile, false},
                         Case{-19, hwFirmwareFailed, true}}) {
        SCOPED_TRACE(c.library);
        device.DownloadResult = c.library;
        device.Disconnects = 0;
        EXPECT_EQ(OnFakeClock([&] { return ops.DownloadFirmware("fw.hex"); }), c.result);
        EXPECT_EQ(device.Disconnects, c.disconnected ? 1 : 0);
        EXPECT_GE(lastElapsed, 1000);
    }
}

// ---- settings -----------------------------------------------------------------------------

TEST_F(DeviceOps, IdenticalSettingsAreSentOnceAndTheForceFlagSendsThemAgain) {
    const TBinaryMeasSettings s = SomeSettings();
    ops.ConnectInstrument("fw.hex");  // reads the board version: limits can be set
    EXPECT_EQ(ops.DownloadChangedSettings(s), 1);
    EXPECT_EQ(device.Groups, (std::vector<std::string>{"DACs", "Ratio", "Freqs", "Pots"}));
    // The DAC values follow SomeSettings: DecayGain 100, XtalDriveGain 200, SetTemperature 2500,
    // and TemperatureControlOn sent as 1.
    EXPECT_EQ(device.LastDacs, (std::vector<std::int32_t>{100, 200, 2500, 1}));

    device.Groups.clear();
    // Settings equal to the last ones sent send no group and still return 1.
    EXPECT_EQ(ops.DownloadChangedSettings(s), 1);
    EXPECT_TRUE(device.Groups.empty());

    ops.ForceSettingsDownload();
    EXPECT_EQ(ops.DownloadChangedSettings(s), 1);
    EXPECT_EQ(device.Groups, (std::vector<std::string>{"DACs", "Ratio", "Freqs"}));  // limits unchanged
    // The force flag is consumed by the download it triggered.
    EXPECT_FALSE(ops.ForceSettingsDownloadSet());

    device.Groups.clear();
    TBinaryMeasSettings changed = s;
    // Changing only MixPhase resends only the Freqs group, so that group carries the mix phase.
    changed.MixPhase = 3;
    EXPECT_EQ(ops.DownloadChangedSettings(changed), 1);
    EXPECT_EQ(device.Groups, (std::vector<std::string>{"Freqs"}));
}

// This ops has never connected, so no board version was read, and even a forced download leaves
// out Pots.
TEST_F(DeviceOps, WithoutABoardVersionTheTemperatureLimitsAreNeverSent) {
    ops.ForceSettingsDownload();
    EXPECT_EQ(ops.DownloadChangedSettings(SomeSettings()), 1);
    EXPECT_EQ(device.Groups, (std::vector<std::string>{"DACs", "Ratio", "Freqs"}));
}

TEST_F(DeviceOps, AFailedGroupIsNotRecordedAsSent) {
    struct Case {
        const char* what;
        std::int32_t dacs, ratio;
        std::int32_t result;
    };
    // A zero from the DACs becomes hwDacsNotSet and a zero from the ratio becomes
    // hwSampleRatioNotSet. A lost device passes through. When both groups fail, the later group's
    // code is returned.
    for (const Case c : {Case{"zero from the DACs", 0, 1, hwDacsNotSet}, Case{"zero from the ratio", 1, 0, hwSampleRatioNotSet},
                         Case{"lost device", 1, KSLNK_ERR_LOST_DEVICE, KSLNK_ERR_LOST_DEVICE},
                         Case{"both fail, the last counts", 0, -19, -19}}) {
        SCOPED_TRACE(c.what);
        TFakeInstrument fresh;
        device = fresh;
        // A fresh ops per case makes the record of what was sent start empty each time.
        TLinkDeviceOps local(source);
        TBinaryMeasSettings before;
        local.GetLastDownloadedSettings(before);
        device.DacsResult = c.dacs;
        device.RatioResult = c.ratio;
        EXPECT_EQ(local.DownloadChangedSettings(SomeSettings()), c.result);
        EXPECT_EQ(device.Groups, (std::vector<std::string>{"DACs", "Ratio", "Freqs"}));  // later groups still go
        TBinaryMeasSettings after;
        local.GetLastDownloadedSettings(after);
        // Nothing is recorded as sent, not even the Freqs group that succeeded; that is why the
        // next download below sends all three groups again.
        EXPECT_EQ(after, before);

        // The next download sends the groups again.
        device.DacsResult = device.RatioResult = 1;
        device.Groups.clear();
        EXPECT_EQ(local.DownloadChangedSettings(SomeSettings()), 1);
        EXPECT_EQ(device.Groups, (std::vector<std::string>{"DACs", "Ratio", "Freqs"}));
    }
}

TEST_F(DeviceOps, ALostDeviceDuringASettingsUpdateDisconnects) {
    ASSERT_EQ(ops.ConnectDevice(), 1);
    device.FreqsResult = KSLNK_ERR_LOST_DEVICE;
    TBinaryMeasSettings s = SomeSettings();
    // A lost device during the update disconnects exactly once and clears LinkConnected.
    EXPECT_EQ(ops.DownloadSettingsAndReadStatus(false, s), KSLNK_ERR_LOST_DEVICE);
    EXPECT_FALSE(LinkConnected);
    EXPECT_EQ(device.Disconnects, 1);
}

TEST_F(DeviceOps, ASettingsUpdateGivesBackWhatTheInstrumentReports) {
    ASSERT_EQ(ops.ConnectDevice(), 1);
    // Multi-byte status fields are little-endian: byte 28 is the low byte and byte 29 the high
    // byte, giving 0x1234.
    device.StatusBytes[28] = 0x34;  // DAC_SetTempCtrl
    device.StatusBytes[29] = 0x12;
    device.StatusBytes[43] = 0;     // AverageNumber: 256
    // Byte 9 is the software type; 1 marks the instrument firmware, and 0 selects the boot status
    // further down.
    device.StatusBytes[9] = 1;
    TBinaryMeasSettings s = SomeSettings();
    EXPECT_EQ(ops.DownloadSettingsAndReadStatus(true, s), 1);
    EXPECT_EQ(s.SetTemperature, 0x1234);
    EXPECT_EQ(s.DecayAverage, 4);  // ours: the status tells only the device's last request
    EXPECT_EQ(s.DecayGain, 0);  // as reported, not as asked

    device.StatusCount = 20;    // a short status block is not success
    // The short byte count itself is returned, so callers cannot mistake it for the success code
    // 1.
    EXPECT_EQ(ops.DownloadSettingsAndReadStatus(false, s), 20);
}

TEST_F(DeviceOps, StatusBytesAreMirroredIntoTheSettingsAndSelection) {
    std::vector<std::uint8_t>& b = device.StatusBytes;
    b[5] = 7;                                        // AfterDecayDelay
    b[8] = 1;                                        // relay on
    b[9] = 0;                                        // boot firmware
    // A phase is stored in the upper bits of its byte, so 5 << 3 reads back as phase 5.
    b[10] = 0x78, b[11] = 0x56, b[12] = 0x34, b[13] = 0x12, b[14] = 5 << 3;  // excite word and phase
    b[15] = 0x01, b[16] = 0x02, b[17] = 0, b[18] = 0, b[19] = 3 << 3;       // measure word and phase
    b[25] = 0xF4;                                    // chamber answer: low bits 4 -> crystal 3
    b[26] = 9;                                       // sampling ratio
    b[28] = 0xE8, b[29] = 0x03;                      // set temperature 1000
    b[30] = 44;                                      // drive DAC
    b[32] = 33;                                      // decay DAC
    // Little-endian: 1 + 2 * 256 = 258.
    b[38] = 1, b[39] = 2;                            // data size 258
    b[42] = 60;                                      // excite time
    b[43] = 16;                                      // average
    b[45] = 25;                                      // settling time
    b[51] = 12, b[52] = 13;                          // current limit, overheat threshold
    TInstrumentStatus status;
    // RequestStatus returns the number of status bytes read.
    ASSERT_EQ(ops.RequestStatus(status, 54), 54);

    TBinaryMeasSettings m;
    ops.GetLastDownloadedSettings(m);
    EXPECT_EQ(m.SetTemperature, 1000);
    EXPECT_TRUE(m.TemperatureControlOn);
    EXPECT_EQ(m.DecayAverage, 0);  // ours, not the status's (nothing downloaded yet)
    EXPECT_EQ(m.DecayLength, 258);
    EXPECT_EQ(m.DecaySamplingRatio, 9);
    EXPECT_EQ(m.DecayGain, 33);
    EXPECT_EQ(m.XtalDriveGain, 44);
    EXPECT_EQ(m.XtalDriveFreq, 0x12345678u);
    EXPECT_EQ(m.XtalDrivePhase, 5);
    EXPECT_EQ(m.XtalDriveTime, 60);
    EXPECT_EQ(m.AfterDecayDelay, 7);
    EXPECT_EQ(m.MixFreq, 0x0201u);
    EXPECT_EQ(m.MixPhase, 3);
    EXPECT_EQ(m.HtcMaxCurrent, 12);
    EXPECT_EQ(m.OverheatThreshold, 13);
    EXPECT_EQ(ops.SelectedCrystal(), 3);
    EXPECT_EQ(ops.SelectedSettlingTime(), 25);
    EXPECT_EQ(ops.CurrentStatus(), status);
    EXPECT_EQ(ops.BootStatus(), status);  // software type 0: the boot firmware's status

    struct Case {
        std::uint8_t answer, crystal;
    };
    // The answer byte maps to a crystal: 0x01, 0x02 and 0x08 give 1, 2 and 4, 0x0C gives 12, and
    // 0x03 and 0x10 give 0. Byte 9 is set to 1 before each request.
    for (const Case c : {Case{0x01, 1}, Case{0x02, 2}, Case{0x08, 4}, Case{0x0C, 12}, Case{0x03, 0}, Case{0x10, 0}}) {
        SCOPED_TRACE(int(c.answer));
        b[25] = c.answer;
        b[9] = 1;
        ops.RequestStatus(status, 54);
        EXPECT_EQ(ops.SelectedCrystal(), c.crystal);
    }
}

TEST_F(DeviceOps, SelectCrystalSendsOnlyAChangeAndMapsTheCrystalToItsBit) {
    // The first request mirrors crystal 3 and settling time 10, so asking for exactly that sends
    // nothing.
    device.StatusBytes[25] = 0x04;  // crystal 3 selected
    device.StatusBytes[45] = 10;
    TInstrumentStatus status;
    ops.RequestStatus(status, 54);
    EXPECT_EQ(ops.SelectCrystal(3, 10), 1);
    EXPECT_TRUE(device.Groups.empty());
    EXPECT_EQ(ops.SelectCrystal(5, 10), 1);
    EXPECT_EQ(ops.SelectCrystal(12, 10), 1);
    EXPECT_EQ(ops.SelectCrystal(9, 10), 1);
    // Each change sends the crystal's bit value and the settling time: crystal 5 sends 16, crystal
    // 12 sends 12, and crystal 9 sends 0.
    EXPECT_EQ(device.Groups, (std::vector<std::string>{"Chamber 16 10", "Chamber 12 10", "Chamber 0 10"}));
    device.ChamberResult = 0;
    // A zero answer from the chamber becomes hwCrystalNotSelected, while a lost device code passes
    // through.
    EXPECT_EQ(ops.SelectCrystal(1, 10), hwCrystalNotSelected);
    device.ChamberResult = KSLNK_ERR_LOST_DEVICE;
    EXPECT_EQ(ops.SelectCrystal(1, 10), KSLNK_ERR_LOST_DEVICE);
}

// ---- decays -------------------------------------------------------------------------------

class Decays : public DeviceOps {
protected:
    // Downloads the settings, then queues four curves in which sample i of curve k is (k + 1) * 10
    // + i, together with four temperatures. The output is filled with -1 so any sample left
    // unwritten stands out.
    void Prepare(std::int32_t Type, std::int32_t Average, std::uint16_t Length) {
        TBinaryMeasSettings s = SomeSettings();
        s.DecayType = Type;
        s.DecayAverage = Average;
        s.DecayLength = Length;
        ASSERT_EQ(ops.DownloadChangedSettings(s), 1);
        for (std::int16_t k = 0; k < 4; ++k) {
            std::vector<std::int16_t> curve(Length);
            for (std::size_t i = 0; i < Length; ++i)
                curve[i] = std::int16_t((k + 1) * 10 + i);
            device.Curves.push_back(curve);
        }
        device.ActTemps = {1000, 1001, 1001, 1003};
        data.DecayCurveY.assign(4 * Length, -1);
    }
    TKRSeriesMeasData data;
};

TEST_F(Decays, AveragedDecaysGiveTheMeanCurveAndTheMeanTemperature) {
    Prepare(2, 4, 6);
    TInstrumentStatus status;
    // Before any decay has been measured, the decay status returns -4.
    EXPECT_EQ(ops.GetDecayStatus(status), -4);
    EXPECT_EQ(ops.MeasureDecay(data), 6);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(data.DecayCurveY[i], 25.0 + i) << i;  // (10 + 20 + 30 + 40) / 4 + i
    ASSERT_EQ(ops.GetDecayStatus(status), 1);
    // Integer mean: 1000 + 1001 + 1001 + 1003 = 4005, and 4005 / 4 = 1001.
    EXPECT_EQ(status.AD_ReadActTemp, 1001);  // 4005 div 4
    EXPECT_EQ(ops.ProgramTrace(), 121 + 650);
}

// Decays are requested one at a time, so each status reports an average of 1: the next
// measurement must still average what was downloaded.
TEST_F(Decays, TheDownloadedAverageOutlivesTheStatusOfEachDecay) {
    Prepare(2, 4, 6);
    // The same four curves and temperatures are queued a second time, so the second measurement
    // finds four more decays.
    const auto curves = device.Curves;  // the next four decays as the first four
    const auto temps = device.ActTemps;
    device.Curves.insert(device.Curves.end(), curves.begin(), curves.end());
    device.ActTemps.insert(device.ActTemps.end(), temps.begin(), temps.end());
    ASSERT_EQ(ops.MeasureDecay(data), 6);
    TInstrumentStatus status;
    ASSERT_EQ(ops.RequestStatus(status, 54), 54);
    EXPECT_EQ(status.AverageNumber, 1);
    TBinaryMeasSettings last;
    ops.GetLastDownloadedSettings(last);
    EXPECT_EQ(last.DecayAverage, 4);
    EXPECT_EQ(ops.MeasureDecay(data), 6);
    // Four decays per measurement, twice, gives 8, so the second measurement used the downloaded
    // average of 4 rather than the status's 1.
    EXPECT_EQ(device.DecaysTaken, 8);
    EXPECT_DOUBLE_EQ(data.DecayCurveY[0], 25.0);
}

TEST_F(Decays, SummedDecaysAreNotDivided) {
    // Type 0 sums two curves without dividing: 10 + 20 = 30, 11 + 21 = 32 and 12 + 22 = 34.
    Prepare(0, 2, 3);
    EXPECT_EQ(ops.MeasureDecay(data), 3);
    EXPECT_EQ(std::vector<double>(data.DecayCurveY.begin(), data.DecayCurveY.begin() + 3),
              (std::vector<double>{30, 32, 34}));
}

TEST_F(Decays, AShortDecayFailsTheMeasurement) {
    for (std::int32_t type : {0, 2}) {
        SCOPED_TRACE(type);
        device = TFakeInstrument();
        Prepare(type, 4, 6);
        // The third decay comes back short, and both types stop there with the wrong-length code.
        device.ShortAt = 3;
        EXPECT_EQ(ops.MeasureDecay(data), KSLNK_ERR_WRONG_LENGTH);
        EXPECT_EQ(device.DecaysTaken, 3);  // the loop ends at that decay
    }
}

TEST_F(Decays, AShortStatusAfterADecayFailsTheMeasurement) {
    Prepare(2, 4, 6);
    // A status shorter than expected after the first decay ends the loop, so only one decay is
    // taken.
    device.StatusCount = 10;
    EXPECT_EQ(ops.MeasureDecay(data), KSLNK_ERR_WRONG_LENGTH);
    EXPECT_EQ(device.DecaysTaken, 1);
}

TEST_F(Decays, RawDecaysComeInOneTransferOneAfterTheOther) {
    // Type 1 places the three raw curves end to end, 3 * 4 = 12 samples. Index 4 is curve 1's
    // first sample, 20, and index 11 is curve 2's last, 30 + 3 = 33.
    Prepare(1, 3, 4);
    EXPECT_EQ(ops.MeasureDecay(data), 12);
    EXPECT_EQ(data.DecayCurveY[0], 10);
    EXPECT_EQ(data.DecayCurveY[4], 20);
    EXPECT_EQ(data.DecayCurveY[11], 33);
    TInstrumentStatus status;
    EXPECT_EQ(ops.GetDecayStatus(status), 1);
}

TEST_F(Decays, ARequestLargerThanTheCurveOrTheSampleBufferIsRefused) {
    Prepare(1, 4, 6);
    // Four curves of six samples need 24 places; 23 is one too few, so the request is refused
    // before any transfer.
    data.DecayCurveY.resize(23);
    EXPECT_EQ(ops.MeasureDecay(data), -8);
    EXPECT_EQ(device.RawRequests, 0);
    EXPECT_EQ(data.DecayCurveY[0], -1);  // nothing written

    TBinaryMeasSettings s = SomeSettings();
    s.DecayType = 1;
    s.DecayAverage = 2;
    s.DecayLength = 2049;  // 4098 samples: one more than the library's buffer holds
    ASSERT_EQ(ops.DownloadChangedSettings(s), 1);
    data.DecayCurveY.assign(5000, 0);
    EXPECT_EQ(ops.MeasureDecay(data), -8);
    EXPECT_EQ(device.RawRequests, 0);
}

TEST_F(Decays, AnAverageOf256RunsNothing) {
    // An average of 256 takes no decay and returns hwDecayDidNothing.
    Prepare(2, 256, 6);
    EXPECT_EQ(ops.MeasureDecay(data), hwDecayDidNothing);
    EXPECT_EQ(device.DecaysTaken, 0);
}

TEST_F(Decays, ADeviceLostDuringADecayDisconnects) {
    Prepare(2, 4, 6);
    // Connecting first sets LinkConnected, so clearing it on the lost device can be checked.
    ASSERT_EQ(ops.ConnectDevice(), 1);
    device.DecayFailure = KSLNK_ERR_LOST_DEVICE;
    EXPECT_EQ(ops.MeasureDecay(data), KSLNK_ERR_LOST_DEVICE);
    EXPECT_FALSE(LinkConnected);
    EXPECT_EQ(device.Disconnects, 1);
}

// ---- parameter records --------------------------------------------------------------------

TEST_F(DeviceOps, RecordsAreReadFromTheChosenMemoryIntoTheCallersRecords) {
    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    TInstrumentParStatistic stat;
    TInstrumentParPrivate priv;
    TInstrumentParBootstat boot;
    // EepromParameterMemory reads through Get3 and EepromDataMemory through Get2, and both fill
    // the caller's records; a memory value of 3 throws EInstrumentError.
    EXPECT_EQ(ops.ReadEepromParameters(config, calib, stat, priv, boot, EepromParameterMemory), 1);
    EXPECT_EQ(ops.ReadEepromParameters(config, calib, stat, priv, boot, EepromDataMemory), 1);
    EXPECT_EQ(device.RecordCalls, (std::vector<std::string>{"Get3", "Get2"}));
    EXPECT_EQ(config.usMajor, 7);
    EXPECT_THROW(ops.ReadEepromParameters(config, calib, stat, priv, boot, 3), EInstrumentError);
}

TEST_F(DeviceOps, WritingBothMemoriesStopsAfterAFailureAndALostDeviceDisconnects) {
    TInstrumentParConfig config;
    config.usMajor = 1;
    const TInstrumentParCalibrate calib;
    const TInstrumentParStatistic stat;
    const TInstrumentParPrivate priv;
    const TInstrumentParBootstat boot;
    // EepromBothMemories writes memory 3 and then memory 2, passing the same mask to both.
    EXPECT_EQ(ops.WriteEepromParameters(config, calib, stat, priv, boot, 0x42, EepromBothMemories), 1);
    EXPECT_EQ(device.RecordCalls, (std::vector<std::string>{"Put3 major 1", "Put2 major 1"}));
    EXPECT_EQ(device.Masks, (std::vector<std::uint32_t>{0x42, 0x42}));

    device.RecordCalls.clear();
    device.RecordResult = KSLNK_ERR_LOST_DEVICE;
    // LinkConnected is set by hand, so the disconnect caused by the lost device can be seen.
    LinkConnected = true;
    EXPECT_EQ(ops.WriteEepromParameters(config, calib, stat, priv, boot, 0x42, EepromBothMemories),
              KSLNK_ERR_LOST_DEVICE);
    // The failure on memory 3 stops the sequence, so memory 2 is never written.
    EXPECT_EQ(device.RecordCalls, (std::vector<std::string>{"Put3 major 1"}));
    EXPECT_FALSE(LinkConnected);
    EXPECT_THROW(ops.WriteEepromParameters(config, calib, stat, priv, boot, 0, 2), EInstrumentError);
}

TEST_F(DeviceOps, FormatWritesTheFormattedRecordsBackWithoutThePrivateOne) {
    TInstrumentParConfig config;
    config.usMajor = 1;
    TInstrumentParCalibrate calib;
    TInstrumentParStatistic stat;
    TInstrumentParPrivate priv;
    TInstrumentParBootstat boot;
    // Both memories are formatted first, then the records are written back to each with every
    // record bit except the private one.
    EXPECT_EQ(ops.FormatEepromParameters(config, calib, stat, priv, boot, EepromBothMemories, true), 1);
    EXPECT_EQ(device.RecordCalls,
              (std::vector<std::string>{"Format3", "Format2", "Put3 major 1", "Put2 major 1"}));
    EXPECT_EQ(device.Masks.at(0), KSLNK_RECORD_ALL & ~KSLNK_RECORD_PRIVATE);
    EXPECT_EQ(config.usMajor, 1);  // the caller's records are not touched

    device.RecordCalls.clear();
    // For this memory value with false, the result is -19 and no record call is made.
    EXPECT_EQ(ops.FormatEepromParameters(config, calib, stat, priv, boot, 2, false), -19);
    EXPECT_TRUE(device.RecordCalls.empty());
}

// ---- boot image and diagnostics -----------------------------------------------------------

TEST(BootFileVersion, FromTheTrailerOrElseFromTheFileDate) {
    pellion::testing::TTempFolder folder;
    // Writes Size bytes: filler bytes followed by Tail at the very end, then returns the file's
    // path.
    auto write = [&](const std::string& Name, std::size_t Size, std::vector<std::uint8_t> Tail) {
        std::vector<std::uint8_t> bytes(Size - Tail.size(), 0x55);
        bytes.insert(bytes.end(), Tail.begin(), Tail.end());
        std::ofstream(folder.Path(Name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return folder.Path(Name);
    };
    // Turns a Delphi date at noon into Unix seconds (25569 days from the Delphi epoch to 1970,
    // 86400 s a day). gmtime_r splits those seconds into fields and mktime reads the fields back
    // as local time, so the file time lands at local noon. tm_isdst -1 lets mktime choose daylight
    // saving, and a one-hour shift from noon keeps the same date.
    auto dated = [](const std::string& Path, int Year, int Month, int Day) {
        const TDateTime noon = EncodeDate(Year, Month, Day) + 0.5;
        const std::time_t local = std::time_t((noon - 25569.0) * 86400.0);
        std::tm parts{};
        gmtime_r(&local, &parts);  // the local wall-clock fields of that noon
        parts.tm_isdst = -1;
        const std::time_t stamp = std::mktime(&parts);
        utimbuf times{stamp, stamp};
        ::utime(Path.c_str(), &times);
    };
    // The trailer starts with these bytes; in versioned, the two bytes after them are returned as
    // the major and minor version, here 2 and 7.
    const std::vector<std::uint8_t> mark = {0x80, 0x01, 0xE6, 0x00, 0x00};
    std::vector<std::uint8_t> versioned = mark;
    versioned.insert(versioned.end(), {2, 7});

    EXPECT_EQ(TLinkDeviceOps::ReadBootFileVersion(write("v.iic", 500, versioned)), (TBootFileVersion{true, 2, 7}));
    struct Case {
        int year, month, day;
        std::uint8_t minor;
    };
    // With the mark but no version bytes, the minor version comes from the file date: 13 Jun 2005
    // gives 3, 10 Jun 2005 gives 2, 4 May 2005 gives 1, and 13 Jun 2006 gives 0.
    for (const Case c : {Case{2005, 6, 13, 3}, Case{2005, 6, 10, 2}, Case{2005, 5, 4, 1}, Case{2006, 6, 13, 0}}) {
        SCOPED_TRACE(c.day);
        const std::string path = write("d.iic", 500, mark);
        dated(path, c.year, c.month, c.day);
        EXPECT_EQ(TLinkDeviceOps::ReadBootFileVersion(path), (TBootFileVersion{true, 0, c.minor}));
    }
    const std::string small = write("s.iic", 100, versioned);  // too small to carry a trailer
    EXPECT_EQ(TLinkDeviceOps::ReadBootFileVersion(small), (TBootFileVersion{true, 0, 0}));
    // Without the mark, the result is a version of 0.0 with the first field true; a missing file
    // gives a default-constructed value.
    EXPECT_EQ(TLinkDeviceOps::ReadBootFileVersion(write("n.iic", 500, {1, 2, 3})), (TBootFileVersion{true, 0, 0}));
    EXPECT_EQ(TLinkDeviceOps::ReadBootFileVersion(folder.Path("missing.iic")), TBootFileVersion{});
}

TEST_F(DeviceOps, TheDecayDiagnosticTextShowsTracesSettingsAndTheDecayStatus) {
    TBinaryMeasSettings s = SomeSettings();
    s.SpiCmdBuffer[0] = 5, s.SpiCmdBuffer[1] = 6;
    s.SpiCmdLength = 2;
    s.SpiAnswerLength = 99;  // more than the buffer: only the buffer is shown
    ASSERT_EQ(ops.DownloadChangedSettings(s), 1);
    const std::string text = ops.DecayDiagnosticText();
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // these lines.
    EXPECT_EQ(text.rfind("Decay Cmd returned after 999999999 ms\r\nDLL trace position : 13 12 11 10\r\n"
                         "DLL decay position : 1 2 3 4\r\n\r\nLocalMeasSettings:\r\nSetTemperature=2500\r\n",
                         0),
              0u);
    EXPECT_NE(text.find("\r\nXtalRlySettlingTime=0\r\nSpiCmd: 5, 6\r\nSpiAns: 0, 0"), std::string::npos);
    // No decay has been measured, so the text has no section for the status from a decay.
    EXPECT_EQ(text.find("InstrumentStatusFromDecay"), std::string::npos);
    std::int32_t commas = 0;
    for (char ch : text)
        commas += ch == ',';
    // One comma separates the two SpiCmd values, and 31 commas separate the SpiAns values, so the
    // answer line shows 32 buffer entries no matter what SpiAnswerLength says.
    EXPECT_EQ(commas, 1 + 31);
}

TEST(StatusText, OneLinePerFieldInTheOrderGiven) {
    TInstrumentStatus status;
    status.RecordLength = 54;
    status.GeneralStatus = 3;
    const std::string text = TLinkDeviceOps::StatusToText(status);
    EXPECT_EQ(text.rfind("RecordLength=54\r\nSoftwVerMajor=0\r\n", 0), 0u);
    // Lines are joined with CRLF and the last field has none after it, so the text ends with the
    // GeneralStatus line.
    EXPECT_EQ(text.substr(text.size() - 17), "\r\nGeneralStatus=3");
    // 31 line breaks separate 32 field lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 31);
}
