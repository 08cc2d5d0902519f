/*
 * Tests connecting to a simulated instrument by name, reading its identity through DeviceGetInfo,
 * and disconnecting. The tests cover a failed descriptor read, failed text and interface reads, an
 * oversized pipe count and a reconnect.
 */
#include "instrument_link/tests/DeviceInfoBuffers.h"
#include "instrument_link/tests/LinkTestFixture.h"

#include <cstring>

using namespace pellion::kslnk;
using namespace pellion::kslnk::testing;

namespace {

TDeviceInfoBuffers ReadInfo(std::int32_t& Result) {
    TDeviceInfoBuffers info;
    // Filling with 0xA5 lets a test see which bytes DeviceGetInfo left unwritten.
    std::memset(&info, 0xA5, sizeof info);
    Result = DeviceGetInfo(info.Descriptor, info.Interface, info.Manufacturer, info.Product, info.Serial);
    return info;
}

} // namespace

class Connect : public TLinkTest {};

TEST_F(Connect, ReadsTheIdentityOfAnInstrumentWithFirmware) {
    Attach();
    ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    std::int32_t result = 0;
    TDeviceInfoBuffers info = ReadInfo(result);
    ASSERT_EQ(result, 1);
    // Offsets 8, 10 and 12 of a standard USB device descriptor are idVendor, idProduct and
    // bcdDevice. These tests take a bcdDevice of 1500 or more to mean running firmware, and below
    // 1500 the bare controller.
    EXPECT_EQ(LeWord(info.Descriptor + 8), 0x1610);
    EXPECT_EQ(LeWord(info.Descriptor + 10), 4);
    EXPECT_GE(LeWord(info.Descriptor + 12), 1500);
    EXPECT_STREQ(info.Manufacturer, "Veltrix");
    EXPECT_STREQ(info.Product, "K-Series QCM-D \xB5"
                               "Balance");   // the micro sign in the ANSI code page
    EXPECT_STREQ(info.Serial, "KS-000123");
    // Two pipes: 16 + 2 x 20 bytes copied, the bulk IN pipe first; nothing after them.
    EXPECT_EQ(LeWord(info.Interface + 12), 2);
    EXPECT_EQ(info.Interface[16 + 2], 0x86);
    EXPECT_EQ(info.Interface[16 + 4], 2);   // bulk
    // 16 + 2 x 20 = 56 is the first byte past the copy, still the fill value.
    EXPECT_EQ(info.Interface[56], 0xA5);
}

TEST_F(Connect, AControllerWithoutFirmwareShowsOnlyItsMaker) {
    Attach(false);
    ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    std::int32_t result = 0;
    TDeviceInfoBuffers info = ReadInfo(result);
    ASSERT_EQ(result, 1);
    EXPECT_LT(LeWord(info.Descriptor + 12), 1500);
    EXPECT_STREQ(info.Manufacturer, "Veltrix");
    EXPECT_STREQ(info.Product, "");
    EXPECT_STREQ(info.Serial, "");
    EXPECT_EQ(LeWord(info.Interface + 12), 0);
}

TEST_F(Connect, NamesCountTheAttachedDevicesInOrder) {
    auto first = Attach(false);
    auto second = Attach(true);
    // Only two devices exist, so index 2 finds none. "USB-1" also fails, so the prefix matters as
    // well as the number.
    EXPECT_EQ(DeviceConnect("KSUSB-2"), 0);
    EXPECT_FALSE(State().DeviceOpen);
    EXPECT_EQ(DeviceConnect("USB-1"), 0);
    ASSERT_EQ(DeviceConnect("KSUSB-1"), 1);
    // Only the named device is ever asked for its descriptor.
    EXPECT_EQ(second->CallCount(ioGetDeviceDescriptor), 1);
    EXPECT_EQ(first->CallCount(ioGetDeviceDescriptor), 0);
}

TEST_F(Connect, AnUnreadableDescriptorClosesTheLinkAgain) {
    auto device = Attach();
    device->ScriptFault(ioGetDeviceDescriptor, TSimFault::sfFail);
    // -15 is KSLNK_ERR_NO_DESCRIPTOR.
    EXPECT_EQ(DeviceConnect("KSUSB-0"), -15);
    EXPECT_FALSE(State().DeviceOpen);
    // With no link open, DeviceGetInfo returns 0 before touching any buffer, so null pointers are
    // accepted.
    EXPECT_EQ(DeviceGetInfo(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Connect, FailedTextAndInterfaceReadsDoNotFailTheConnect) {
    auto device = Attach();
    // Three failures cover the manufacturer, product and serial reads.
    device->ScriptFault(ioGetStringDescriptor, TSimFault::sfFail, 3);
    device->ScriptFault(ioGetPipeInfo, TSimFault::sfFail);
    EXPECT_EQ(DeviceConnect("KSUSB-0"), 1);
    std::int32_t result = 0;
    TDeviceInfoBuffers info = ReadInfo(result);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(info.Manufacturer, "");
    EXPECT_EQ(LeWord(info.Interface + 12), 0);
}

TEST_F(Connect, ADevicesPipeCountNeverMakesTheCopyOutgrowTheBuffer) {
    auto device = Attach();
    std::vector<std::uint8_t> bogus(1024, 0x11);
    // Bytes 12..15 hold the pipe count, here 0xFFFFFFFF.
    bogus[12] = bogus[13] = bogus[14] = bogus[15] = 0xFF;   // four thousand million pipes
    device->SetInterfaceInfoBytes(bogus);
    ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    std::int32_t result = 0;
    TDeviceInfoBuffers info = ReadInfo(result);
    ASSERT_EQ(result, 1);
    // The copy stops at 50 pipes: 16 + 50 x 20 = 1016 bytes, which fits the 1024-byte interface
    // size; 51 pipes would need 1036.
    EXPECT_EQ(info.Interface[1015], 0x11);   // 16 + 50 x 20 bytes copied
    EXPECT_EQ(info.Interface[1016], 0xA5);   // and not one more
}

TEST_F(Connect, DisconnectResetsTheDeviceAndClosesTheLink) {
    auto device = Attach();
    ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    EXPECT_EQ(DeviceDisconnect(), 1);
    // Disconnect resets the port once; a second disconnect with nothing open returns 0 and makes
    // no further reset.
    EXPECT_EQ(device->ResetCount(), 1);
    EXPECT_FALSE(State().DeviceOpen);
    EXPECT_EQ(DeviceSetMode(1), 0);
    EXPECT_EQ(DeviceDisconnect(), 0);
    EXPECT_EQ(device->ResetCount(), 1);
}

TEST_F(Connect, AReconnectForgetsTheTextsOfThePreviousDevice) {
    Attach(true);
    auto blank = Attach(false);
    ASSERT_EQ(DeviceConnect("KSUSB-0"), 1);
    ASSERT_EQ(DeviceConnect("KSUSB-1"), 1);
    std::int32_t result = 0;
    TDeviceInfoBuffers info = ReadInfo(result);
    // The blank controller has no serial, so an empty string shows the first device's serial was
    // dropped.
    EXPECT_STREQ(info.Serial, "");
}
