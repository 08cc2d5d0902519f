/*
 * Tests firmware download from Intel HEX files and boot-image writes, against a simulated EzUsb
 * device whose controller records each load step and whose I2C memories record each write. The
 * Firmware fixture connects with a 1000 ms re-enumeration delay under a fake clock, and its
 * Download helper runs DeviceDownload on a second thread and moves the clock forward only while
 * that thread waits. The tests compare the recorded hold-CPU, anchor, loader and release steps and
 * the resulting RAM. The BootImage fixture writes pattern files and checks the size limit, the
 * guard value, the chunking and the order of the writes.
 */
#include "instrument_link/driver/sim/SimFirmware.h"
#include "instrument_link/driver/sim/SimI2cMemory.h"
#include "instrument_link/tests/HexText.h"
#include "instrument_link/tests/LinkTestFixture.h"

#include "platform/Clock.h"
#include "testing/TempHome.h"

#include <atomic>
#include <fstream>
#include <thread>

using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

namespace {

using TStep = TSimLoadStep;

void WriteFile(const std::string& Path, const std::string& Bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the test uses its path.
    std::ofstream(Path, std::ios::binary) << Bytes;
}

} // namespace

class Firmware : public TLinkTest {
protected:
    void SetUp() override {
        TLinkTest::SetUp();
        Device = Attach(false);
        // After each release the device stays off the bus for 1000 fake milliseconds; the tests
        // that reconnect rely on this.
        Device->SetRenumerationDelay(1000);
        ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    }
    std::string Hex(const std::string& Text) {
        const std::string path = Folder.Path("R-SeriesDevice.hex");
        WriteFile(path, Text);
        return path;
    }
    // The download lets the core run for a millisecond after each release. The fake clock
    // moves one millisecond at a time, and only once the previous step has been taken up,
    // so the download costs about the fake time it asks for.
    std::int32_t Download(const std::string& File) {
        // done is atomic because the download thread sets it while this thread polls it. result is
        // written before done, so once the loop sees done the value is ready; the jthread joins
        // when it goes out of scope.
        std::atomic<bool> done{false};
        std::int32_t result = 0;
        std::jthread caller([&] {
            result = DeviceDownload(File.c_str());
            done = true;
        });
        while (!done) {
            // Time moves only while a thread is blocked on the fake clock; otherwise the loop
            // polls again, so fake time never runs ahead of the download.
            if (!Fake.waitForWaiters(1, 20))
                continue;
            Fake.advance(1);
            // A new wait may begin just as the woken one ends: the spin is bounded.
            for (int spin = 0; spin < 10000 && !done && Fake.waiterCount() > 0; ++spin)
                std::this_thread::yield();
        }
        return result;
    }
    // The loader file is built from the simulator's own loader image as one HEX block plus an end
    // record, and is written into the same temporary folder as the image under test.
    void SupplyLoader() { WriteFile(Folder.Path(KSLNK_LOADER_FILE_NAME), HexBlock(0, TSimController::LoaderImage()) + EndLine); }

    pellion::testing::TTempFolder Folder;
    std::shared_ptr<TSimulatedEzUsbDevice> Device;
    pellion::FakeClock Fake;
    // Fake is declared before UseFake, so it is constructed first and destroyed last, and it
    // outlives the scope that installs it as the clock.
    pellion::ScopedClock UseFake{Fake};
};

TEST_F(Firmware, AnAllLowImageGoesByAnchorDownloadInOneResetCycle) {
    // Both segments, 40 bytes at 0 and 2 bytes at 0x1000, need no loader, so one hold, anchor,
    // release cycle carries them, with one anchor step per segment.
    const auto code = Pattern(40, 9);
    const std::string file = Hex(HexBlock(0, code) + HexLine(0x1000, {7, 8}) + EndLine);
    ASSERT_EQ(Download(file), 1);
    EXPECT_EQ(Device->Controller().Steps(),
              (std::vector<TStep>{{TStep::lsHoldCpu, 0xE600, 1}, {TStep::lsAnchor, 0, 40}, {TStep::lsAnchor, 0x1000, 2},
                                  {TStep::lsReleaseCpu, 0xE600, 1}}));
    EXPECT_EQ(Device->Controller().Ram(0, 40), code);
    EXPECT_FALSE(State().DeviceOpen);   // the device re-enumerates

    // Off the bus for a while, then back with the instrument firmware's identity.
    EXPECT_EQ(DeviceConnect("KSUSB-0"), 0);
    // Connecting fails until the 1000 ms re-enumeration delay has passed on the fake clock.
    Fake.advance(1000);
    ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    std::uint8_t descriptor[18];
    ASSERT_EQ(DeviceGetInfo(descriptor, nullptr, nullptr, nullptr, nullptr), 1);
    // Bytes 12 and 13 of the 18-byte USB device descriptor form the little-endian release number,
    // which must now read at least 1500.
    EXPECT_GE(descriptor[12] | descriptor[13] << 8, 1500);
}

TEST_F(Firmware, HighSegmentsGoThroughTheLoaderFirst) {
    SupplyLoader();
    // 0x1FF0 and 0x2000: 16 bytes by anchor download, 16 through the loader.
    const std::string file = Hex(HexLine(0x1FF0, Pattern(16, 1)) + HexLine(0x2000, Pattern(16, 2)) + HexBlock(0x3000, Pattern(300, 3)) + EndLine);
    ASSERT_EQ(Download(file), 1);
    EXPECT_EQ(Device->Controller().Steps(),
              (std::vector<TStep>{{TStep::lsHoldCpu, 0xE600, 1},
                                  {TStep::lsAnchor, 0, 3456},   // the loader's 16-byte records as one block
                                  {TStep::lsReleaseCpu, 0xE600, 1},
                                  {TStep::lsLoader, 0x2000, 16},
                                  {TStep::lsLoader, 0x3000, 300},
                                  {TStep::lsHoldCpu, 0xE600, 1},
                                  {TStep::lsAnchor, 0x1FF0, 16},
                                  {TStep::lsReleaseCpu, 0xE600, 1}}));
    EXPECT_EQ(Device->Controller().Ram(0x3000, 300), Pattern(300, 3));
    EXPECT_EQ(Device->Controller().Ram(0x1FF0, 16), Pattern(16, 1));
}

TEST_F(Firmware, AnImageThatNeedsTheLoaderFailsWithoutItAndSendsNothing) {
    // A segment that needs the loader, with no loader file present, fails before any step, so the
    // CPU is never held and the device stays open.
    const std::string file = Hex(HexLine(0x2000, {1}) + EndLine);
    EXPECT_EQ(Download(file), KSLNK_ERR_FILE_MISSING);
    EXPECT_TRUE(Device->Controller().Steps().empty());
    EXPECT_TRUE(State().DeviceOpen);
}

TEST_F(Firmware, FileErrorsAndEmptyImagesSendNothing) {
    EXPECT_EQ(Download(Folder.Path("absent.hex")), KSLNK_ERR_FILE_MISSING);
    // A file without an end record is refused as not Intel HEX, while a file with only an end
    // record returns 0, not 1, and sends nothing.
    EXPECT_EQ(Download(Hex(HexLine(0, {1}))), KSLNK_ERR_NOT_INTEL_HEX);
    EXPECT_EQ(Download(Hex(EndLine)), 0);
    EXPECT_TRUE(Device->Controller().Steps().empty());
    EXPECT_TRUE(State().DeviceOpen);
}

TEST_F(Firmware, AFailedRamWriteEndsTheDownloadWithItsCode) {
    // The scripted failure on the anchor write makes the download return the I/O error code.
    Device->ScriptFault(ioAnchorDownload, TSimFault::sfFail);
    EXPECT_EQ(Download(Hex(HexLine(0, {1}) + EndLine)), KSLNK_ERR_IOCTL_FAILED);
    EXPECT_TRUE(State().DeviceOpen);
    EXPECT_TRUE(Device->Controller().CpuHeld());   // never released into a half-loaded RAM
}

TEST_F(Firmware, TheLastFileNameIsKeptForTheNextDownload) {
    const std::string file = Hex(HexLine(0, {1}) + EndLine);
    ASSERT_EQ(Download(file), 1);
    Fake.advance(1000);
    ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    // An empty name reuses the stored path, and steps build up across downloads: two cycles of
    // hold, anchor and release make 6.
    EXPECT_EQ(Download(""), 1);
    EXPECT_EQ(Device->Controller().Steps().size(), 6u);
}

class BootImage : public TLinkTest {
protected:
    void SetUp() override {
        TLinkTest::SetUp();
        Device = Attach();
        ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    }
    std::string Image(std::size_t Size) {
        const std::string path = Folder.Path("boot.iic");
        auto bytes = Pattern(Size, 0xC2);
        WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    pellion::testing::TTempFolder Folder;
    std::shared_ptr<TSimulatedEzUsbDevice> Device;
};

TEST_F(BootImage, AnImageOf8191BytesIsWrittenWithByteZeroLast) {
    // The return value is the byte count. 8191 = 127 * 64 + 63, so the chunks end with 63 bytes at
    // 8128, and a one-byte write at offset 0 comes last.
    const std::string file = Image(8191);
    ASSERT_EQ(DeviceWriteBootImage(file.c_str(), KSLNK_BOOT_IMAGE_WRITE_GUARD), 8191);
    EXPECT_EQ(Device->Memories().Peek(KSLNK_MEMORY_BOOT, 0, 8191), Pattern(8191, 0xC2));
    const auto writes = Device->Memories().Writes(KSLNK_MEMORY_BOOT);
    ASSERT_EQ(writes.size(), 128u + 1);   // 127 chunks of 64 and one of 63, then byte 0
    EXPECT_EQ(writes.back(), (TSimI2cMemories::TWrite{0, 1}));
    EXPECT_EQ(writes[127], (TSimI2cMemories::TWrite{127 * 64, 63}));
}

TEST_F(BootImage, RefusesTooLargeImagesWrongGuardsAndMissingFiles) {
    // 8192 bytes is refused, so 8191 is the largest image. The guard is checked before the file: a
    // wrong guard with a missing file gives UNAUTHORIZED_WRITE, not FILE_MISSING.
    EXPECT_EQ(DeviceWriteBootImage(Image(8192).c_str(), KSLNK_BOOT_IMAGE_WRITE_GUARD), KSLNK_ERR_SIZE);
    EXPECT_EQ(DeviceWriteBootImage(Folder.Path("absent.iic").c_str(), KSLNK_BOOT_IMAGE_WRITE_GUARD), KSLNK_ERR_FILE_MISSING);
    EXPECT_EQ(DeviceWriteBootImage(Folder.Path("absent.iic").c_str(), KSLNK_BOOT_IMAGE_WRITE_GUARD + 1),
              KSLNK_ERR_UNAUTHORIZED_WRITE);
    EXPECT_TRUE(Device->Memories().Writes(KSLNK_MEMORY_BOOT).empty());
}

TEST_F(BootImage, AChunkThatNeverWritesLeavesTheHeaderByteUnwritten) {
    Device->Memories().ScriptFault(KSLNK_MEMORY_BOOT, TSimI2cFault::ifFailWrite, 3);
    // With the scripted write fault the call returns the I/O error, no write is recorded, and byte
    // 0 still reads 0xFF, so the header byte was never written.
    EXPECT_EQ(DeviceWriteBootImage(Image(300).c_str(), KSLNK_BOOT_IMAGE_WRITE_GUARD), KSLNK_ERR_IOCTL_FAILED);
    EXPECT_TRUE(Device->Memories().Writes(KSLNK_MEMORY_BOOT).empty());
    EXPECT_EQ(Device->Memories().Peek(KSLNK_MEMORY_BOOT, 0, 1), std::vector<std::uint8_t>{0xFF});
}
