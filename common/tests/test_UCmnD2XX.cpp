#include "common/UCmnD2XX.h"

#include "testing/PtySerialDevice.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

std::span<const std::uint8_t> AsBytes(const std::string& S) {
    return {reinterpret_cast<const std::uint8_t*>(S.data()), S.size()};
}

// A device on the bus that answers "ID" with its name, as the pumps' probes expect.
TPtySerialDevice::TProtocol Named(std::string Name) {
    return [Name](std::string& Input) {
        const std::size_t end = Input.find('\r');
        if (end == std::string::npos)
            return std::string();
        Input.erase(0, end + 1);
        return Name + "\r";
    };
}

FT_PortSettings Settings(std::uint32_t BaudRate) {
    FT_PortSettings s;
    s.BaudRate = BaudRate;
    s.DataBits = FT_BITS_8;
    s.StopBits = FT_STOP_BITS_1;
    s.Parity = FT_PARITY_NONE;
    s.Flow = FT_FLOW_NONE;
    s.XOn = 0x11;
    s.XOff = 0x13;
    s.TimeOutRead = 2000;  // the devices here answer at once, or not at all when gone
    s.TimeOutWrite = 2000;
    s.UseRTS = true;
    s.UseDTR = false;
    return s;
}

// What a pump driver does: its handle, its lock, and a probe that asks for the device's name
// through the handle.
struct TDriver {
    explicit TDriver(std::string Expected) : Expected(std::move(Expected)) {}

    bool Probe() {
        ++Probes;
        if (DuringProbe)
            DuringProbe();
        const std::string command = "ID\r";
        if (D2xxWrite(Handle, AsBytes(command)) != command.size())
            return false;
        std::string reply;
        std::uint8_t byte = 0;
        while (reply.size() < 64 && reply.find('\r') == std::string::npos) {
            if (D2xxRead(Handle, {&byte, 1}) != 1)
                return false;
            reply += char(byte);
        }
        return reply == Expected + "\r";
    }

    bool Claim(const FT_PortSettings& S) {
        return FindAndClaimFTDevice(Handle, S, Lock, [this] { return Probe(); });
    }

    std::string Expected;
    FT_HANDLE Handle = 0;
    std::shared_ptr<TCmnCriticalSection> Lock = std::make_shared<TCmnCriticalSection>();
    int Probes = 0;
    std::function<void()> DuringProbe;
};

class UCmnD2XX : public ::testing::Test {
protected:
    void SetUp() override {
        LoadD2xxLibrary();
        SetD2xxErrorBox([this](const std::string& Text) {
            std::lock_guard<std::mutex> lock(FBoxLock);
            FBoxes.push_back(Text);
        });
    }

    void TearDown() override {
        SetD2xxErrorDialogs(false);
        for (FT_HANDLE h : FOpened)
            FT_Close(h);
        SetD2xxErrorBox({});
        UnloadD2xxLibrary();
    }

    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> lock(FBoxLock);
        return FBoxes;
    }

    void Keep(FT_HANDLE Handle) { FOpened.push_back(Handle); }

    const TFT_Descriptor* Row(const TFT_Descriptors& Table, const std::string& Serial) {
        for (const TFT_Descriptor& row : Table)
            if (row.SerNumbers == Serial)
                return &row;
        return nullptr;
    }

    TTempHome FHome;  // the log, when no box is attached
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>();
    TScopedD2xxListSource FUse{FAdapters};
    std::mutex FBoxLock;
    std::vector<std::string> FBoxes;
    std::vector<FT_HANDLE> FOpened;
};

} // namespace

TEST_F(UCmnD2XX, WithoutAdaptersTheSearchFailsWithoutProbing) {
    TDriver pump("PUMP-A");
    EXPECT_FALSE(pump.Claim(Settings(9600)));
    EXPECT_EQ(pump.Probes, 0);
    EXPECT_EQ(pump.Handle, 0u);
    EXPECT_TRUE(FTDescriptors().empty());
}

// Without the library nothing is listed, opened or shown, whatever the flag says.
TEST_F(UCmnD2XX, WithoutTheLibraryEveryPathAnswersNotLoaded) {
    TPtySerialDevice& device = FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    UnloadD2xxLibrary();
    SetD2xxErrorDialogs(true);
    EXPECT_FALSE(D2xxLoaded());
    TDriver pump("PUMP-A");
    EXPECT_FALSE(pump.Claim(Settings(9600)));
    EXPECT_EQ(pump.Probes, 0);
    FT_HANDLE handle = 0;
    EXPECT_EQ(Open_USB_Device_By_Serial_Number(handle, "S1"), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(GetFTDeviceCount(), FT_DEVICE_NOT_FOUND);
    TFT_Descriptors table;
    std::int32_t count = 7;
    EXPECT_NE(GetFTDeviceList(table, count), FT_OK);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(ApplyPortSettings(1, Settings(9600)));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(device.Received().empty());
    LoadD2xxLibrary();
    EXPECT_EQ(GetFTDeviceCount(), FT_OK);
    EXPECT_EQ(FTDeviceCount(), 1u);
}

// The driver's device answers on the second adapter: the first is probed, closed again, and
// left free; the second stays open at the driver's settings.
TEST_F(UCmnD2XX, ClaimsTheAdapterWhereTheDeviceAnswersAndClosesTheOthers) {
    TPtySerialDevice& other = FAdapters->Plug("S1", "Valve", Named("VALVE"));
    TPtySerialDevice& mine = FAdapters->Plug("S2", "Pump", Named("PUMP-A"));
    TDriver pump("PUMP-A");
    ASSERT_TRUE(pump.Claim(Settings(19200)));
    Keep(pump.Handle);
    EXPECT_EQ(pump.Probes, 2);
    EXPECT_EQ(other.Received(), "ID\r");
    EXPECT_EQ(mine.Received(), "ID\r");
    EXPECT_EQ(mine.BaudRate(), 19200u);

    const TFT_Descriptors table = FTDescriptors();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(Row(table, "S1")->Handle, 0u);
    EXPECT_EQ(Row(table, "S2")->Handle, pump.Handle);
    EXPECT_TRUE(SamePortSettings(Row(table, "S2")->PortSettings, Settings(19200)));
    EXPECT_EQ(Row(table, "S2")->TransactionLock.lock(), pump.Lock);

    FT_HANDLE free = 0;
    EXPECT_EQ(Open_USB_Device_By_Serial_Number(free, "S1"), FT_OK);  // really closed again
    Keep(free);
}

TEST_F(UCmnD2XX, AnAdapterHeldAtAnotherBaudRateIsNotProbed) {
    FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    TDriver first("PUMP-A");
    ASSERT_TRUE(first.Claim(Settings(9600)));
    Keep(first.Handle);
    TDriver second("PUMP-A");  // its device would answer at any rate: a pty has none
    EXPECT_FALSE(second.Claim(Settings(19200)));
    EXPECT_EQ(second.Probes, 0);
    EXPECT_EQ(second.Handle, 0u);
}

TEST_F(UCmnD2XX, AStoredHandleThatStillAnswersIsKeptWithoutListing) {
    FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    TDriver pump("PUMP-A");
    ASSERT_TRUE(pump.Claim(Settings(9600)));
    Keep(pump.Handle);
    const FT_HANDLE claimed = pump.Handle;
    const int listings = FAdapters->ListCount();
    EXPECT_TRUE(pump.Claim(Settings(9600)));
    EXPECT_EQ(pump.Handle, claimed);
    EXPECT_EQ(FAdapters->ListCount(), listings);
}

// Both hold identical settings: the second probes the first one's port under the first
// one's lock, and from then on both serialise their exchanges on it.
TEST_F(UCmnD2XX, TwoDriversWithEqualSettingsShareAPortOnTheFirstOnesLock) {
    FAdapters->Plug("S1", "Bus", Named("GSIOC"));
    TDriver first("GSIOC");
    ASSERT_TRUE(first.Claim(Settings(19200)));
    Keep(first.Handle);
    TDriver second("GSIOC");
    bool firstLockHeld = false;
    second.DuringProbe = [&] {
        firstLockHeld = !std::async(std::launch::async, [&] {
                             const bool entered = first.Lock->TryEnter();
                             if (entered)
                                 first.Lock->Leave();
                             return entered;
                         }).get();
    };
    ASSERT_TRUE(second.Claim(Settings(19200)));
    EXPECT_EQ(second.Handle, first.Handle);
    EXPECT_TRUE(firstLockHeld);
    const TFT_Descriptors table = FTDescriptors();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].TransactionLock.lock(), first.Lock);
}

// A port that shifted to another row keeps what its claimer set: after the first adapter is
// unplugged, the second is row 0, and a driver with equal settings still finds it shared.
TEST_F(UCmnD2XX, SettingsAndLockFollowTheAdapterWhenRowsShift) {
    TPtySerialDevice& gone = FAdapters->Plug("S1", "Valve", Named("VALVE"));
    FAdapters->Plug("S2", "Bus", Named("GSIOC"));
    TDriver first("GSIOC");
    ASSERT_TRUE(first.Claim(Settings(19200)));
    Keep(first.Handle);
    gone.Unplug();
    TDriver second("GSIOC");
    ASSERT_TRUE(second.Claim(Settings(19200)));
    EXPECT_EQ(second.Handle, first.Handle);
    const TFT_Descriptors table = FTDescriptors();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].SerNumbers, "S2");
    EXPECT_EQ(table[0].TransactionLock.lock(), first.Lock);
}

TEST_F(UCmnD2XX, AnUnpluggedAdapterIsClaimedAgainWhenItComesBack) {
    TPtySerialDevice& device = FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    TDriver pump("PUMP-A");
    ASSERT_TRUE(pump.Claim(Settings(9600)));
    const FT_HANDLE before = pump.Handle;
    Keep(before);
    device.Unplug();
    EXPECT_FALSE(pump.Claim(Settings(9600)));
    EXPECT_EQ(pump.Handle, before);  // the driver keeps what it had

    TPtySerialDevice& back = FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    ASSERT_TRUE(pump.Claim(Settings(9600)));
    Keep(pump.Handle);
    EXPECT_NE(pump.Handle, before);
    EXPECT_EQ(back.Received(), "ID\r");
}

// Drivers search at once for their own devices. An adapter that another search has open for
// its probe looks busy, so a search may come back empty; but none ever ends on another's
// device, the table's rows stay whole, and a search after that finds its adapter.
TEST_F(UCmnD2XX, DriversSearchingAtOnceNeverTakeAnotherOnesAdapter) {
    const char* const serials[] = {"S1", "S2", "S3"};
    std::vector<std::unique_ptr<TDriver>> drivers;
    for (const char* name : {"PUMP-A", "PUMP-B", "PUMP-C"}) {
        FAdapters->Plug(serials[drivers.size()], "Pump", Named(name));
        drivers.push_back(std::make_unique<TDriver>(name));
    }
    {
        std::vector<std::future<bool>> searches;
        for (auto& d : drivers)
            searches.push_back(std::async(std::launch::async, [&d] { return d->Claim(Settings(9600)); }));
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            SCOPED_TRACE(i);
            const bool found = searches[i].get();
            EXPECT_EQ(drivers[i]->Handle != 0, found);
        }
    }
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(drivers[i]->Claim(Settings(9600)));
        Keep(drivers[i]->Handle);
    }
    const TFT_Descriptors table = FTDescriptors();
    ASSERT_EQ(table.size(), 3u);
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(Row(table, serials[i]), nullptr);
        EXPECT_EQ(Row(table, serials[i])->Handle, drivers[i]->Handle);
        EXPECT_EQ(Row(table, serials[i])->TransactionLock.lock(), drivers[i]->Lock);
    }
}

// A search whose probe failed closes the adapter again; another search may open it right
// after that close. The row then names the second search's handle, whatever order the two
// finish in. Here the other search runs inside the failed close's error box, the last thing
// the first search does with the adapter.
TEST_F(UCmnD2XX, AnAdapterOpenedRightAfterAFailedProbeClosedItKeepsItsNewHandleInTheTable) {
    TPtySerialDevice& first = FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    TDriver wrong("PUMP-B");
    TDriver right("PUMP-A");
    wrong.DuringProbe = [&] {
        first.Unplug();
        std::uint32_t waiting = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (FT_GetQueueStatus(wrong.Handle, waiting) != FT_IO_ERROR && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bool claimedInTheBox = false;
    SetD2xxErrorBox([&](const std::string& Text) {
        if (Text.rfind("FT_Close", 0) != 0 || claimedInTheBox)
            return;
        claimedInTheBox = true;
        FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
        ASSERT_TRUE(right.Claim(Settings(9600)));
        Keep(right.Handle);
    });
    SetD2xxErrorDialogs(true);

    EXPECT_FALSE(wrong.Claim(Settings(9600)));
    EXPECT_EQ(wrong.Handle, FT_HANDLE(0));
    ASSERT_TRUE(claimedInTheBox);
    ASSERT_NE(right.Handle, FT_HANDLE(0));
    const TFT_Descriptors table = FTDescriptors();
    ASSERT_NE(Row(table, "S1"), nullptr);
    EXPECT_EQ(Row(table, "S1")->Handle, right.Handle);
    EXPECT_EQ(Row(table, "S1")->TransactionLock.lock(), right.Lock);
}

TEST_F(UCmnD2XX, ErrorBoxesShowTheCallAndTheStatusTextWhileTheFlagIsOn) {
    struct Case {
        bool dialogs;
        FT_STATUS status;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {true, FT_IO_ERROR, {"FT_ResetDevice - General IO Error..."}},
        {true, FT_INVALID_HANDLE, {"FT_ResetDevice - Invalid Handle..."}},
        {true, FT_DEVICE_NOT_FOUND, {"FT_ResetDevice - Device not Found...."}},
        {true, FT_DEVICE_NOT_OPENED, {"FT_ResetDevice - Device not Opened..."}},
        {true, FT_INSUFFICIENT_RESOURCES, {"FT_ResetDevice - Insufficient Resources..."}},
        {true, FT_INVALID_PARAMETER, {"FT_ResetDevice - Invalid Parameter ..."}},
        {true, FT_INVALID_BAUD_RATE, {""}},
        {true, FT_OK, {}},
        {false, FT_IO_ERROR, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dialogs) + " " + std::to_string(c.status));
        FBoxes.clear();
        SetD2xxErrorDialogs(c.dialogs);
        D2xxErrorReport("FT_ResetDevice", c.status);
        EXPECT_EQ(Boxes(), c.boxes);
    }
}

// The box comes from the failing call itself: a reset of an unplugged adapter.
TEST_F(UCmnD2XX, AFailingWrapperShowsItsBox) {
    TPtySerialDevice& device = FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    FT_HANDLE handle = 0;
    ASSERT_EQ(Open_USB_Device_By_Serial_Number(handle, "S1"), FT_OK);
    Keep(handle);
    SetD2xxErrorDialogs(true);
    FT_HANDLE second = 0;
    EXPECT_EQ(Open_USB_Device_By_Serial_Number(second, "S1"), FT_DEVICE_NOT_OPENED);
    device.Unplug();
    std::uint32_t waiting = 0;
    // The unplug reaches the adapter through the pty on the kernel's time: bounded only by
    // what a stuck program reaches, a loaded machine's slow steps included.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FT_GetQueueStatus(handle, waiting) != FT_IO_ERROR && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(D2xxResetDevice(handle), FT_IO_ERROR);
    const std::vector<std::string> expected = {"Open_USB_Device_By_Serial_Number - Device not Opened...",
                                               "FT_ResetDevice - General IO Error..."};
    EXPECT_EQ(Boxes(), expected);
}

// The open call carries at most 49 characters of a serial number; the rows hold 65.
TEST_F(UCmnD2XX, SerialNumbersAreCutToWhatTheCallsCarry) {
    const std::string serial49(49, 'S');
    FAdapters->Plug(serial49, "Pump", Named("PUMP-A"));
    FAdapters->Plug(std::string(70, 'L'), std::string(80, 'D'), Named("PUMP-B"));
    FT_HANDLE handle = 0;
    EXPECT_EQ(Open_USB_Device_By_Serial_Number(handle, serial49 + "0123456789X"), FT_OK);
    Keep(handle);

    TFT_Descriptors table;
    std::int32_t count = 0;
    ASSERT_EQ(GetFTDeviceList(table, count), FT_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(table[0].SerNumbers, serial49);
    EXPECT_EQ(table[0].Handle, handle);
    EXPECT_EQ(table[0].lpdwFlags, FT_FLAGS_OPENED);
    EXPECT_EQ(table[1].SerNumbers, std::string(65, 'L'));
    EXPECT_EQ(table[1].Description, std::string(65, 'D'));
}

// Applied in order and stopped at the first refusal: the data characteristics come after the
// flow control, so a refused flow leaves the stop bits as they were.
TEST_F(UCmnD2XX, ApplyingPortSettingsStopsAtTheFirstRefusal) {
    struct Case {
        const char* name;
        std::uint32_t baud;
        std::uint32_t flow;
        bool applied;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"valid", 38400, FT_FLOW_NONE, true, {}},
        {"flow refused", 38400, 0x0800, false, {"FT_SetFlowControl - Invalid Parameter ..."}},
        {"baud refused", 12345, FT_FLOW_NONE, false, {""}},
    };
    TPtySerialDevice& device = FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    FT_HANDLE handle = 0;
    ASSERT_EQ(Open_USB_Device_By_Serial_Number(handle, "S1"), FT_OK);
    Keep(handle);
    SetD2xxErrorDialogs(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
        FBoxes.clear();
        FT_PortSettings s = Settings(c.baud);
        s.Flow = c.flow;
        s.StopBits = FT_STOP_BITS_2;
        EXPECT_EQ(ApplyPortSettings(handle, s), c.applied);
        EXPECT_EQ((device.Termios().c_cflag & CSTOPB) != 0, c.applied);
        EXPECT_EQ(Boxes(), c.boxes);
    }
}

TEST_F(UCmnD2XX, SamePortSettingsComparesEveryField) {
    const FT_PortSettings base = Settings(9600);
    const std::function<void(FT_PortSettings&)> changes[] = {
        [](FT_PortSettings& S) { S.BaudRate = 19200; },    [](FT_PortSettings& S) { S.DataBits = 7; },
        [](FT_PortSettings& S) { S.StopBits = 2; },        [](FT_PortSettings& S) { S.Parity = 2; },
        [](FT_PortSettings& S) { S.Flow = 0x100; },        [](FT_PortSettings& S) { S.XOn = 1; },
        [](FT_PortSettings& S) { S.XOff = 1; },            [](FT_PortSettings& S) { S.TimeOutRead = 1; },
        [](FT_PortSettings& S) { S.TimeOutWrite = 1; },    [](FT_PortSettings& S) { S.UseRTS = !S.UseRTS; },
        [](FT_PortSettings& S) { S.UseDTR = !S.UseDTR; },
    };
    EXPECT_TRUE(SamePortSettings(base, Settings(9600)));
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        FT_PortSettings changed = base;
        changes[i](changed);
        EXPECT_FALSE(SamePortSettings(base, changed));
    }
}

TEST_F(UCmnD2XX, ReadAndWriteKeepTheirStatusForTheCaller) {
    FAdapters->Plug("S1", "Pump", Named("PUMP-A"));
    TDriver pump("PUMP-A");
    ASSERT_TRUE(pump.Claim(Settings(9600)));
    Keep(pump.Handle);
    EXPECT_EQ(D2xxWrite(pump.Handle, AsBytes("ID\r")), 3u);
    EXPECT_EQ(D2xxLastIOStatus(), FT_OK);
    std::uint8_t reply[7] = {};
    EXPECT_EQ(D2xxRead(pump.Handle, reply), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 7), "PUMP-A\r");
    EXPECT_EQ(D2xxRead(pump.Handle + 1000, reply), 0u);
    EXPECT_EQ(D2xxLastIOStatus(), FT_INVALID_HANDLE);
    EXPECT_EQ(D2xxWrite(pump.Handle, AsBytes("ID\r")), 3u);
    EXPECT_EQ(D2xxLastIOStatus(), FT_OK);
}
