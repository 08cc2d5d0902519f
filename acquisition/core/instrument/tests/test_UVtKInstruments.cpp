/*
 * Tests the common K-series instrument class against a scripted link. Plain entry functions answer
 * connect, abort and FIFO reset from a global script. A test instrument subclass answers download,
 * status and parameter reads from queues kept in a record that outlives it. The fixture installs a
 * fake clock, then builds the link, the device ops on it and the instrument, and points the global
 * script at its own script for the test's life. A clock pump thread moves fake time on whenever
 * something waits on the clock, so retry delays pass at once, and a recorder collects posted debug
 * messages.
 */
#include "acquisition/core/instrument/UVtKInstruments.h"

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/tests/FakeCommonInstr.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "platform/SpecialFolders.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <deque>
#include <thread>

#include <unistd.h>

using namespace pellion;

namespace {

// ---- the scripted device: an entry table whose functions answer from a script ----------------

struct TDeviceScript {
    // Each connect attempt passes a device name, which is compared with this one; clearing it
    // makes every attempt answer 0.
    std::string PresentName = "KSUSB-2";  // empty: no device
    std::int32_t AbortResult = 1;
    std::int32_t FifoResult = 1;
    // Counters the tests read through load() to learn how often each entry was reached.
    std::atomic<int> ConnectCalls{0};
    std::atomic<int> AbortCalls{0};
};
// The entry functions are plain function pointers with no context argument, so they reach the
// script through this global. The fixture sets it in its constructor and clears it in its
// destructor, so they may only run while a fixture is alive.
TDeviceScript* Script = nullptr;

std::int32_t FakeConnect(const char* Name) {
    ++Script->ConnectCalls;
    // Answers 1 only for an exact name match. The connect test counts three calls before the
    // default name is reached.
    return Script->PresentName == Name ? 1 : 0;
}
// Copies a fixed 18-byte descriptor and a manufacturer string into the caller's buffers and leaves
// the other outputs untouched. The descriptor buffer must hold at least 18 bytes.
std::int32_t FakeGetInfo(std::uint8_t* Descriptor, std::uint8_t*, char* Manufacturer, char*, char*) {
    const std::uint8_t descriptor[18] = {18, 1, 0, 2, 0, 0, 0, 64, 0x10, 0x16, 4, 0, 0xDC, 0x05};  // bcd 1500
    std::memcpy(Descriptor, descriptor, sizeof(descriptor));
    std::strcpy(Manufacturer, "Veltrix");
    return 1;
}
// Counted so tests can tell whether an abort reached the device. An idle abort never calls it, and
// a stuck transaction calls it once.
std::int32_t FakeAbort() {
    ++Script->AbortCalls;
    return Script->AbortResult;
}
std::int32_t FakeFifoReset() { return Script->FifoResult; }
std::int32_t FakeOk() { return 1; }

// Bound reports true only after a Bind that returned 1. The entry table carries the five fake
// functions set in the constructor.
class TFakeLink : public ILinkEntrySource {
public:
    TFakeLink() {
        FEntries.DeviceConnect = &FakeConnect;
        FEntries.DeviceGetInfo = &FakeGetInfo;
        FEntries.DeviceAbortDecay = &FakeAbort;
        FEntries.DeviceFifoReset = &FakeFifoReset;
        FEntries.DeviceDisconnect = &FakeOk;
    }
    // BindResult is set by a test before an instrument is made. BindingFailureRaises uses -15, and
    // construction then throws.
    std::int32_t Bind() override {
        ++BindCalls;
        FBound = BindResult == 1;
        return BindResult;
    }
    bool Bound() const override { return FBound; }
    const TLinkEntries& Entries() const override { return FEntries; }

    std::int32_t BindResult = 1;
    int BindCalls = 0;

private:
    bool FBound = false;
    TLinkEntries FEntries;
};

// What the instrument did, kept beyond its life.
struct TInstrRecord {
    // Read by the shutdown tests to see whether destruction downloaded an image with heating
    // switched off.
    std::vector<bool> Downloads;  // TemperatureControlOn of each image downloaded
    // Each queue is popped from the front once per call. An empty queue answers 1, so a test
    // scripts only the failures it needs.
    std::deque<std::int32_t> DownloadResults;
    std::deque<std::int32_t> StatusResults;
    std::deque<std::int32_t> ParameterResults;
    int StatusCalls = 0;
    int ParameterCalls = 0;
};

// The shared fake instrument with the connect, status and parameter answers scripted per test.
class TTestInstr : public pellion::testing::TFakeCommonInstr {
public:
    // Keeps a reference to a record owned by the fixture. The fixture declares FRecord before
    // FInstr, so the record is destroyed after the instrument and can still be read once FInstr is
    // reset.
    TTestInstr(TLinkDeviceOps& Ops, ILinkEntrySource& Link, TInstrRecord& Record)
        : TFakeCommonInstr(Ops, Link), FRecord(Record) {}

    // Takes the transaction guard as a real download would, so a download waits behind a held
    // transaction lock. It then records the temperature control flag of the image as it stands.
    std::int32_t DevDownloadMeasSettings(bool) override {
        TTransactionGuard transaction(*this);
        FRecord.Downloads.push_back(BinaryMeasSettings().TemperatureControlOn);
        return Next(FRecord.DownloadResults);
    }
    // The sampling and drive frequencies pass through the base class's conversions, so any error
    // those conversions raise comes out of here as well.
    void ApplyDecayMeasSettingsToBinaryMeasSettings(const TDecayMeasSettings& S, TBinaryMeasSettings& Image) override {
        Image.DecayLength = std::uint16_t(S.Wavelength);
        Image.DecaySamplingRatio = SamplingFreqToSamplingRatio(S.DecaySamplingFreq);
        Image.XtalDriveFreq = FreqToDdsInt(S.XtalDriveFreq);
    }
    // The set word is hundredths of a degree, rounded: 23.0 gives 2300, as ConstructionDefaults
    // expects.
    std::uint16_t CelsiusToSetWord(double Celsius) override { return std::uint16_t(Round(Celsius * 100)); }
    double TsetWordToCelsius(std::uint16_t Word) override { return Word / 100.0; }
    // Called by Connect's status step. A queue of {-2, -12, 1} takes three calls to succeed.
    std::int32_t DoUpdateInstrStatusAndSpiStatus() override {
        ++FRecord.StatusCalls;
        return Next(FRecord.StatusResults);
    }
    std::int32_t DevUpdateSettingsAndStatus(bool) override { return 1; }
    std::int32_t DevGetDecay(TKRSeriesMeasData&) override { return 0; }
    std::int32_t DevReadStatus(TInstrumentStatus&) override { return 1; }
    std::int32_t DevGetLastStatus(TInstrumentStatus&) override { return 0; }
    void DoDecayMeasurement(std::int32_t& ErrorCode, std::uint32_t&, TKRSeriesMeasData&,
                            const TDecayMeasSettings&) override {
        ErrorCode = 0;
    }
    // Any result other than 1 adds a fixed text. When every attempt fails, the connect error
    // callback receives this text as its last entry.
    std::int32_t GetParametersFromEEPROM(TStringArray& Errors) override {
        ++FRecord.ParameterCalls;
        const std::int32_t result = Next(FRecord.ParameterResults);
        if (result != 1)
            Errors.push_back("Parameter records unreadable");
        return result;
    }
    // A nonzero usMinor makes the configuration count as valid. The shutdown tests show that
    // destruction then downloads nothing.
    void SetValidConfiguration() {
        FConfigEEPROM.usMinor = 3;
    }
    // Takes the settings lock before the transaction lock, the order the debug lock check rejects.
    // If the acquire throws, the settings guard is still released during unwinding, and the
    // release below is skipped.
    void TakeSettingsThenTransaction() {
        TSettingsGuard guard(*this);
        AcquireTransactionLock();
        ReleaseTransactionLock();
    }

private:
    static std::int32_t Next(std::deque<std::int32_t>& Results) {
        if (Results.empty())
            return 1;
        const std::int32_t result = Results.front();
        Results.pop_front();
        return result;
    }
    TInstrRecord& FRecord;
};

// Keeps advancing the fake clock while anyone waits on it, so that waits of 100 ms pass at once.
class TClockPump {
public:
    // The jthread requests stop and joins when the pump is destroyed, so the pump's scope bounds
    // when fake time moves. The lambda captures the clock by reference, so the clock must outlive
    // the pump. Time only advances while waiterCount is above zero, in steps of 100 ms.
    explicit TClockPump(FakeClock& Fake)
        : FThread([&Fake](std::stop_token Stop) {
              while (!Stop.stop_requested()) {
                  if (Fake.waiterCount() > 0)
                      Fake.advance(100);
                  std::this_thread::yield();
              }
          }) {}

private:
    std::jthread FThread;
};

// Keeps the id and WParam of each handled message in arrival order and returns 0 for each.
class TRecorder : public MessageTarget {
public:
    using MessageTarget::MessageTarget;
    LRESULT handleMessage(const TMessage& Message) override {
        Received.push_back({Message.Msg, Message.WParam});
        return 0;
    }
    std::vector<std::pair<std::uint32_t, WPARAM>> Received;
};

class KCommonInstr : public ::testing::Test {
protected:
    // Members are built in declaration order. FUseFake installs the fake clock before the
    // instrument exists, FOps is built on FLink, and FInstr is made from the ops, the link and the
    // record. Script is pointed at FScript only in the body, after the instrument is made.
    KCommonInstr() : FUseFake(FFake), FOps(FLink), FInstr(MakeInstrument<TTestInstr>(FOps, FLink, FRecord)) {
        FScript.ConnectCalls = 0;
        Script = &FScript;
    }
    // Script is cleared here, before the members, the instrument included, are destroyed.
    ~KCommonInstr() override { Script = nullptr; }

    pellion::testing::TTempHome FHome;
    FakeClock FFake;
    ScopedClock FUseFake;
    TDeviceScript FScript;
    TFakeLink FLink;
    TLinkDeviceOps FOps;
    TInstrRecord FRecord;
    // Declared last so it is destroyed first, while the record, ops, link and clock still exist.
    TDevicePtr<TTestInstr> FInstr;
};

} // namespace

// ---- conversions ----------------------------------------------------------------------------

TEST_F(KCommonInstr, ConversionTable) {
    // A frequency at or above the 180 MHz reference saturates the DDS word at 0xFFFFFFFF.
    TTestInstr& instr = *FInstr;
    EXPECT_EQ(instr.FreqToDdsInt(180e6), 0xFFFFFFFFu);
    EXPECT_EQ(instr.FreqToDdsInt(250e6), 0xFFFFFFFFu);
    const std::uint32_t word = instr.FreqToDdsInt(4950000);
    EXPECT_EQ(word, 118111600u);  // 4.95e6 / 180e6 * 2^32 = 118111600.64, truncated
    EXPECT_DOUBLE_EQ(instr.DdsIntToFreq(word), 118111600.0 * 180e6 / 4294967296.0);
    // The word is truncated, so the frequency it produces lies below the request by less than one
    // step of 180e6 / 2^32, about 0.042 Hz.
    EXPECT_LT(instr.ActualDDSFrequency(4950000), 4950000.0);
    EXPECT_GT(instr.ActualDDSFrequency(4950000), 4950000.0 - 180e6 / 4294967296.0);

    // Gains map to DAC levels. Drive gain 100 gives 550 and 7.0 gives 425, whose actual gain is
    // 7.0224. A decay gain of 0.5 gives level 0, and level 0 reads back as gain 1.0.
    EXPECT_EQ(instr.GainToDacLevel(TAmplificationDAC::adDrive, 100), 550);
    EXPECT_EQ(instr.GainToDacLevel(TAmplificationDAC::adDecay, 0.5), 0);
    EXPECT_DOUBLE_EQ(instr.DacLevelToGain(0, TAmplificationDAC::adDecay), 1.0);
    EXPECT_EQ(instr.GainToDacLevel(TAmplificationDAC::adDrive, 7.0), 425);
    EXPECT_NEAR(instr.ActualXtalDriveGain(7.0), 7.0224, 5e-5);
    // Casting 7 to the enum gives no known DAC, so the conversion throws.
    EXPECT_THROW(instr.GainToDacLevel(static_cast<TAmplificationDAC>(7), 1.0), EInstrumentError);

    // The ratio is 15 MHz divided by the frequency: 15e6 gives 1 and 250e3 gives 60. The table's
    // maximum and minimum frequencies give ratios 1 and 60, and a zero ratio or a zero frequency
    // throws.
    EXPECT_EQ(instr.SamplingFreqToSamplingRatio(15e6), 1);
    EXPECT_EQ(instr.SamplingFreqToSamplingRatio(250e3), 60);
    EXPECT_EQ(instr.SamplingFreqToSamplingRatio(instr.DecaySamplingFreqMax()), 1);
    EXPECT_EQ(instr.SamplingFreqToSamplingRatio(instr.DecaySamplingFreqMin()), 60);
    EXPECT_THROW(instr.SamplingRatioToSamplingFreq(0), EInstrumentError);
    EXPECT_THROW(instr.SamplingFreqToSamplingRatio(0), EInstrumentError);
    EXPECT_THROW(instr.FreqToDdsInt(-1), EInstrumentError);

    // Overtone 1 returns the fundamental unchanged. Overtone 3 with a zero third argument gives
    // exactly three times the fundamental.
    EXPECT_EQ(TKCommonInstr::EstimateOvertoneFrequency(1, 4.95e6, 1e-6), 4.95e6);
    EXPECT_EQ(TKCommonInstr::EstimateOvertoneFrequency(3, 4.95e6, 0), 3 * 4.95e6);
    EXPECT_EQ(instr.FirstGoodDecayIndex(15e6 / 57), 11);  // 4e-5 s x 263157.9 Hz = 10.53
}

TEST_F(KCommonInstr, ConstructionDefaults) {
    // The default sampling frequency, 15e6 / 57, is the one whose ratio 57 appears in the binary
    // image. ForceSettingsDownloadSet is already true after construction.
    TTestInstr& instr = *FInstr;
    EXPECT_EQ(instr.DecayLengths().size(), 16u);
    EXPECT_EQ(instr.DecayLengthMax(), 4096);
    EXPECT_EQ(instr.DecayAverageMax(), 64);
    EXPECT_EQ(instr.DecaySamplingFreqIndexMax(), 59);
    const TDecayMeasSettings last = instr.LastMeasSettings();
    EXPECT_EQ(last.Wavelength, 1024);
    EXPECT_DOUBLE_EQ(last.DecaySamplingFreq, 15e6 / 57);
    const TBinaryMeasSettings image = instr.BinaryMeasSettings();
    EXPECT_EQ(image.DecaySamplingRatio, 57);
    EXPECT_EQ(image.SetTemperature, 2300);  // 23.0 degrees through the model's own word
    EXPECT_TRUE(image.TemperatureControlOn);
    EXPECT_EQ(image.XtalRlySettlingTime, 5);
    EXPECT_TRUE(instr.DllLoaded());
    EXPECT_TRUE(FOps.ForceSettingsDownloadSet());
}

TEST_F(KCommonInstr, BindingFailureRaises) {
    // The fixture's instrument was built before this change. Only the new instrument sees the
    // failing bind.
    FLink.BindResult = -15;
    EXPECT_THROW(MakeInstrument<TTestInstr>(FOps, FLink, FRecord), EInstrumentError);
}

// The ring holds 200 positions. Writing 200 of them brings the index full circle, so it points at
// the newest entry, 1200. The entry before it, 1199, sits at (start + 199) % 200: with start 0
// that is slot 199.
TEST_F(KCommonInstr, PositionRingWraps) {
    TTestInstr& instr = *FInstr;
    const std::int32_t start = instr.LastInstrPosIndex();  // initialisation traced already
    for (std::int32_t i = 1; i <= 200; ++i)
        instr.SetCurrentInstrPos(1000 + i);
    EXPECT_EQ(instr.LastInstrPosIndex(), start);  // once round the ring of 200
    EXPECT_EQ(instr.LastInstrPos()[std::size_t(start)], 1200);
    EXPECT_EQ(instr.LastInstrPos()[std::size_t((start + 199) % 200)], 1199);
    EXPECT_EQ(instr.LastInstrPos().size(), 200u);
}

// ---- connect --------------------------------------------------------------------------------

TEST_F(KCommonInstr, ConnectRetriesStatusAndParameters) {
    // Two status failures then success give three status calls. One parameter failure then success
    // gives two parameter calls. Each step ends well, so nothing is reported, and the settings are
    // downloaded only once.
    TClockPump pump(FFake);
    FRecord.StatusResults = {-2, -12, 1};
    FRecord.ParameterResults = {0, 1};
    TStringArray reported;
    FInstr->SetOnConnectionErrorCallback([&](const TStringArray& Errors) { reported = Errors; });
    EXPECT_EQ(FInstr->Connect(), 1);
    EXPECT_TRUE(FInstr->Connected());
    EXPECT_EQ(FScript.ConnectCalls.load(), 3);  // KSUSB-0 and -1 answer 0 before KSUSB-2
    EXPECT_EQ(FRecord.Downloads.size(), 1u);
    EXPECT_EQ(FRecord.StatusCalls, 3);
    EXPECT_EQ(FRecord.ParameterCalls, 2);
    EXPECT_TRUE(reported.empty());
}

// With every answer a failure, the status step stops after five calls and the parameter step after
// three. Connect still answers 1 and stays connected. The callback receives the status text first
// and the parameter text last.
TEST_F(KCommonInstr, ConnectReportsStepsThatNeverSucceedButStaysConnected) {
    TClockPump pump(FFake);
    FRecord.StatusResults = {-2, -2, -2, -2, -2};
    FRecord.ParameterResults = {0, 0, 0};
    TStringArray reported;
    FInstr->SetOnConnectionErrorCallback([&](const TStringArray& Errors) { reported = Errors; });
    EXPECT_EQ(FInstr->Connect(), 1);
    EXPECT_TRUE(FInstr->Connected());
    EXPECT_EQ(FRecord.StatusCalls, 5);
    EXPECT_EQ(FRecord.ParameterCalls, 3);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), "Failed to DoUpdateInstrStatusAndSpiStatus. Error code : -2");
    EXPECT_EQ(reported.back(), "Parameter records unreadable");
}

// With no name matching, Connect answers hwNoDevice and downloads nothing.
TEST_F(KCommonInstr, ConnectFailures) {
    TClockPump pump(FFake);
    FScript.PresentName.clear();
    EXPECT_EQ(FInstr->Connect(), hwNoDevice);
    EXPECT_FALSE(FInstr->Connected());
    EXPECT_TRUE(FRecord.Downloads.empty());

    // The device is found on the first name, but the download fails. Connect answers the
    // download's code, stays disconnected, never reads status, and leaves no transaction held.
    FScript.PresentName = "KSUSB-0";
    FRecord.DownloadResults = {-2};
    EXPECT_EQ(FInstr->Connect(), -2);
    EXPECT_FALSE(FInstr->Connected());
    EXPECT_EQ(FRecord.StatusCalls, 0);
    EXPECT_FALSE(FInstr->Busy());
}

// ---- abort, stuck transactions, reset ---------------------------------------------------------

TEST_F(KCommonInstr, IdleAbortAnswersOneAndPostsRequestAndDone) {
    // An idle abort answers 1 without calling the device's abort entry. With debug messages on, it
    // posts two messages, which arrive only once processPending runs the loop.
    EventLoop loop(FFake);
    auto recorder = std::make_shared<TRecorder>(loop);
    FInstr->SetMessageHandler(recorder);
    FInstr->SetSendDebugMessages(true);
    EXPECT_EQ(FInstr->AbortPendingMeasurement(), 1);
    loop.processPending();
    const std::vector<std::pair<std::uint32_t, WPARAM>> expected = {{WM_INSTRUMENT_DEBUG, 108},
                                                                    {WM_INSTRUMENT_DEBUG, 105}};
    EXPECT_EQ(recorder->Received, expected);
    EXPECT_EQ(FScript.AbortCalls.load(), 0);

    // Without the debug switch, and with the window gone, nothing arrives and nothing fails.
    FInstr->SetSendDebugMessages(false);
    EXPECT_EQ(FInstr->AbortPendingMeasurement(), 1);
    loop.processPending();
    EXPECT_EQ(recorder->Received.size(), 2u);
    FInstr->SetSendDebugMessages(true);
    recorder.reset();
    EXPECT_EQ(FInstr->AbortPendingMeasurement(), 1);
}

TEST_F(KCommonInstr, StuckTransactionGivesMinus30AndTheNextTransactionWaitsForIt) {
    EventLoop loop(FFake);
    auto recorder = std::make_shared<TRecorder>(loop);
    FInstr->SetMessageHandler(recorder);
    FInstr->SetSendDebugMessages(true);
    // These events run on the system clock, so their 10 s waits are real time and the fake clock
    // does not move them.
    Event holding(true, false, SystemClock()), letGo(true, false, SystemClock());
    std::atomic<int> sequence{0};
    int stuckLeft = -1, nextEntered = -1;
    // Holds the transaction lock until letGo, standing in for a transaction that never returns.
    std::thread stuck([&] {
        FInstr->AcquireTransactionLock();
        holding.set();
        letGo.wait(10000);
        stuckLeft = ++sequence;
        FInstr->ReleaseTransactionLock();
    });
    ASSERT_TRUE(holding.wait(10000));
    {
        // The pump lives only for the abort call. Afterwards fake time stands still, so the next
        // transaction's wait cannot time out.
        TClockPump pump(FFake);
        EXPECT_EQ(FInstr->AbortPendingMeasurement(), AbortStuckResult);
    }
    // A stuck abort reaches the device once, clears Busy and forces a fresh settings download.
    EXPECT_EQ(FScript.AbortCalls.load(), 1);
    EXPECT_FALSE(FInstr->Busy());
    EXPECT_TRUE(FOps.ForceSettingsDownloadSet());
    loop.processPending();
    const std::vector<std::pair<std::uint32_t, WPARAM>> expected = {{WM_INSTRUMENT_DEBUG, 108},
                                                                    {WM_INSTRUMENT_DEBUG, 106}};
    EXPECT_EQ(recorder->Received, expected);

    // This download needs the transaction lock the stuck thread still holds. waitForWaiters shows
    // it blocked on the clock, and the sequence numbers show it entered only after the stuck
    // thread left.
    std::thread next([&] {
        std::uint32_t transaction = 0;
        EXPECT_EQ(FInstr->DoDownloadDecayMeasSettings(transaction, FInstr->LastMeasSettings()), 1);
        nextEntered = ++sequence;
    });
    ASSERT_TRUE(FFake.waitForWaiters(1));  // held back until the stuck one returns
    EXPECT_EQ(nextEntered, -1);
    letGo.set();
    stuck.join();
    next.join();
    EXPECT_LT(stuckLeft, nextEntered);
}

// ---- shutdown -------------------------------------------------------------------------------

TEST_F(KCommonInstr, ShutdownWithBlankConfigurationSwitchesHeatingOff) {
    // No valid configuration was set, so destruction downloads one image with temperature control
    // off.
    FInstr.reset();
    ASSERT_EQ(FRecord.Downloads.size(), 1u);
    EXPECT_FALSE(FRecord.Downloads.front());
}

TEST_F(KCommonInstr, ShutdownWithValidConfigurationLeavesTheDeviceAlone) {
    FInstr->SetValidConfiguration();
    FInstr.reset();
    EXPECT_TRUE(FRecord.Downloads.empty());
}

TEST_F(KCommonInstr, LockOrderIsCheckedInDebugBuilds) {
    // Skipped when InstrLockOrderChecked is false. Otherwise the wrong order throws
    // EAssertionFailed and leaves no lock held.
    if (!InstrLockOrderChecked)
        GTEST_SKIP() << "lock order is checked in debug builds";
    EXPECT_THROW(FInstr->TakeSettingsThenTransaction(), EAssertionFailed);
    EXPECT_FALSE(FInstr->Busy());
}

namespace {

// PELLION_FIRMWARE_FOLDER set for the life of the object, restored afterwards.
class TFirmwareFolderNamed {
public:
    // Saves any previous value. A null folder unsets the variable rather than setting it empty.
    explicit TFirmwareFolderNamed(const char* Folder) {
        if (const char* was = std::getenv("PELLION_FIRMWARE_FOLDER"))
            FWas = was;
        if (Folder)
            ::setenv("PELLION_FIRMWARE_FOLDER", Folder, 1);
        else
            ::unsetenv("PELLION_FIRMWARE_FOLDER");
    }
    // Restores the saved value, or unsets the variable if there was none.
    ~TFirmwareFolderNamed() {
        if (FWas)
            ::setenv("PELLION_FIRMWARE_FOLDER", FWas->c_str(), 1);
        else
            ::unsetenv("PELLION_FIRMWARE_FOLDER");
    }

private:
    std::optional<std::string> FWas;
};

} // namespace

// The firmware set is looked for in its own folder first, outside the package's files, then
// beside the program (a build tree); a set found nowhere names both folders in the error.
TEST(FirmwareSet, TheFirmwareFolderComesBeforeTheProgramsFolderAndTheErrorNamesBoth) {
    {
        TFirmwareFolderNamed none(nullptr);
        // With the variable unset, the first folder searched is a fixed default.
        EXPECT_EQ(TKCommonInstr::FirmwareSetFolders().front(), "/usr/local/lib/pellion/firmware");
    }
    pellion::testing::TTempFolder temp;
    const std::string firmware = temp.Path("firmware");
    std::filesystem::create_directories(firmware);
    TFirmwareFolderNamed named(firmware.c_str());
    // The second folder is the executable's parent directory.
    const std::string program = std::filesystem::path(GetExePath()).parent_path().string();
    EXPECT_EQ(TKCommonInstr::FirmwareSetFolders(), (TStringArray{firmware, program}));

    // The process id keeps the name unique, since this file is written beside the shared program.
    const std::string name = "FirmwareSetTest-" + std::to_string(::getpid()) + ".hex";
    EXPECT_EQ(TKCommonInstr::FirmwareSetFile(name), firmware + "/" + name);  // nowhere: the first folder
    EXPECT_EQ(TKCommonInstr::FirmwareFileMissingText(name),
              "Could not find firmware file. Make sure the file \"" + name +
                  "\" is in the Pellion application folder. Folders searched: " + firmware + ", " + program + ".");

    const std::string besideProgram = program + "/" + name;
    pellion::testing::WriteBytes(besideProgram, {1});
    EXPECT_EQ(TKCommonInstr::FirmwareSetFile(name), besideProgram);  // a build tree's set
    pellion::testing::WriteBytes(firmware + "/" + name, {2});
    EXPECT_EQ(TKCommonInstr::FirmwareSetFile(name), firmware + "/" + name);  // the administrator's set first
    // Only the file beside the program is removed here, because it lies outside the temporary
    // folder. The other copy lies inside that folder.
    std::filesystem::remove(besideProgram);
}
