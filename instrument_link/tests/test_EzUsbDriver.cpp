/*
 * Unit tests for three EzUsbDriver helpers: ParseDeviceIndex on device-name strings, the byte
 * layout that EncodeInterfaceInfo produces, and the vendor/product check in IsLinkDevice.
 */
#include "instrument_link/driver/EzUsbDriver.h"

#include <gtest/gtest.h>

using namespace pellion::kslnk;

TEST(EzUsbDriver, DeviceNamesAreKsusbAndAnIndex) {
    struct Case { const char* name; int index; };
    // Only "KSUSB-" followed by digits that fit the index gives an index. An empty index, trailing
    // text, lowercase, a sign, a path prefix or an overlong number each give -1.
    for (const Case& c : {Case{"KSUSB-0", 0}, Case{"KSUSB-11", 11}, Case{"KSUSB-", -1}, Case{"KSUSB-1x", -1},
                          Case{"ksusb-1", -1}, Case{"KSUSB--1", -1}, Case{"\\\\.\\KSUSB-0", -1},
                          Case{"KSUSB-99999999999", -1}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseDeviceIndex(c.name), c.index);
    }
}

TEST(EzUsbDriver, InterfaceInformationHasTheDriversLayout) {
    TInterfaceDescription interface;
    interface.InterfaceNumber = 1;
    interface.Class = 0xFF;
    interface.Pipes = {TPipeDescription{512, 0x86, 0, 2, 0x10000}};
    std::vector<std::uint8_t> bytes = EncodeInterfaceInfo(interface);
    // One pipe gives 36 bytes: a 16-byte header plus one 20-byte pipe entry. Byte 0 holds the
    // total length and byte 12 the pipe count.
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ(bytes[0], 36);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[4], 0xFF);
    EXPECT_EQ(bytes[12], 1);
    EXPECT_EQ(bytes[16], 0x00);   // 512 little-endian
    EXPECT_EQ(bytes[17], 0x02);
    EXPECT_EQ(bytes[18], 0x86);
    EXPECT_EQ(bytes[20], 2);
    EXPECT_EQ(bytes[30], 1);      // 0x10000 at offset 12 of the pipe

    // Sixty pipes are capped at 50 entries: 16 + 50 * 20 = 1016 bytes, and the count byte reads
    // 50.
    interface.Pipes.resize(60);
    bytes = EncodeInterfaceInfo(interface);
    EXPECT_EQ(bytes.size(), 16u + 50 * 20);
    EXPECT_EQ(bytes[12], 50);
}

TEST(EzUsbDriver, TheInstrumentsIdsAndTheBlankControllersAreLinkDevices) {
    EXPECT_TRUE(IsLinkDevice(0x1610, 4));
    EXPECT_TRUE(IsLinkDevice(0x1610, 5));
    EXPECT_TRUE(IsLinkDevice(0x1610, 160));
    EXPECT_TRUE(IsLinkDevice(0x04B4, 0x8613));
    // Product 6 under the first vendor and product 4 under the second are both refused, so the
    // match is made on the pair of ids, not on either id alone.
    EXPECT_FALSE(IsLinkDevice(0x1610, 6));
    EXPECT_FALSE(IsLinkDevice(0x04B4, 4));
}
