/*
 * Tests the pump controller settings file. Saving writes the byte layout built by Golden, and
 * loading reads the model back. Loading throws an Exception for a changed header text or an
 * unknown model index, and saving an unassigned model throws without touching the existing file.
 * The helpers read and write whole files as raw bytes.
 */
#include "fluidics/UPumpCtrlrSettings.h"

#include "common/UStreams.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Reads the whole file in binary mode, so the "\r\n" bytes are compared exactly.
std::vector<std::uint8_t> CtrlrFileBytes(const std::string& Name) {
    std::ifstream in(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteCtrlrFile(const std::string& Name, const std::vector<std::uint8_t>& Bytes) {
    // Truncation makes the given bytes the file's entire content.
    std::ofstream(Name, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(Bytes.data()),
                                                                   std::streamsize(Bytes.size()));
}

// The layout is six leading bytes (the third holds the header length), then the 30-character
// header, then an eight-byte block whose fifth byte is the model index. That comes to 44 bytes in
// all.
std::vector<std::uint8_t> Golden(std::uint8_t ModelIndex) {
    const std::string header = "Manual Pump control settings\r\n";
    std::vector<std::uint8_t> bytes{0x0A, 0x00, std::uint8_t(header.size()), 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), header.begin(), header.end());
    const std::vector<std::uint8_t> block{0x8B, 0x10, 0x00, 0x00,  // block 4235, version 0
                                          ModelIndex, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

} // namespace

TEST(PumpCtrlrSettings, WritesTheHeaderTextTheBlockAndTheModelIndex) {
    TTempHome home;
    const std::string name = home.Path("Flowdeck settings.bin");
    SavePumpCtrlrSettingsToFile(name, pmUniventor846);
    EXPECT_EQ(CtrlrFileBytes(name), Golden(1));
    SavePumpCtrlrSettingsToFile(name, pmIsmatecIPC_N);
    EXPECT_EQ(CtrlrFileBytes(name), Golden(0));
    EXPECT_EQ(LoadPumpCtrlrSettingsFromFile(name), pmIsmatecIPC_N);
}

TEST(PumpCtrlrSettings, RefusesAnotherKindOfFileAndAnUnknownModelIndex) {
    TTempHome home;
    const std::string name = home.Path("Flowdeck settings.bin");
    std::vector<std::uint8_t> other = Golden(1);
    // Index 6 is the header's first character, because the header follows the six leading bytes.
    other[6] = 'X';  // another first text
    WriteCtrlrFile(name, other);
    try {
        LoadPumpCtrlrSettingsFromFile(name);
        FAIL() << "another first text was read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "\"" + name + "\" does not have the proper format!");
    }
    // The framing is correct but the model index is 2, so only the index check can refuse this
    // file.
    WriteCtrlrFile(name, Golden(2));
    try {
        LoadPumpCtrlrSettingsFromFile(name);
        FAIL() << "model index 2 was read";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unknown pump model");
    }
}

TEST(PumpCtrlrSettings, AnUnknownModelIsNeverWrittenAndLeavesTheFileAlone) {
    TTempHome home;
    const std::string name = home.Path("Flowdeck settings.bin");
    SavePumpCtrlrSettingsToFile(name, pmUniventor846);
    EXPECT_THROW(SavePumpCtrlrSettingsToFile(name, pmNotAssigned), Exception);
    EXPECT_EQ(CtrlrFileBytes(name), Golden(1));
}
