/*
 * Tests the program-file format: a created file begins with a fixed text header followed by its
 * file id and reads its block header back. Opening refuses a file whose id differs, with a message
 * naming the file, or whose header is cut short.
 */
#include "acquisition/core/UVtTypes.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pellion;

TEST(VtTypes, ProgramFileStartsWithItsHeaderAndOpensAgain) {
    pellion::testing::TTempFolder folder;
    std::string name = folder.Path("prog.pld");
    auto out = CreateProgramFile(name);
    WriteBlockHeader(2010, 1, *out);
    out->Commit();
    std::ifstream raw(name, std::ios::binary);
    std::string head(24, '\0');
    raw.read(head.data(), 24);
    EXPECT_EQ(head, std::string("Created by Pellion\r\n\x40\x9C\0\0", 24));
    auto in = OpenProgramFile(name);
    EXPECT_EQ(ReadBlockHeader(2010, 1, *in), 1);
}

TEST(VtTypes, OpenProgramFileRefusesOtherIdsAndShortFiles) {
    pellion::testing::TTempFolder folder;
    std::string name = folder.Path("other.bin");
    WriteDoubleArrayToSorvexFile({1.0}, name);
    EXPECT_THROW(OpenProgramFile(name), Exception);
    // The same file opens through the general OpenHeaderedFile with its own magic and id, so only
    // the id check refused it.
    auto in = OpenHeaderedFile(name, SorvexFileHeader.Magic, SorvexFileHeader.FileID);
    TDoubleArray v;
    ReadDoubleArray(v, *in);
    EXPECT_EQ(v, TDoubleArray{1.0});

    std::string shortName = folder.Path("short.pld");
    auto out = CreateDataFile(shortName);
    WriteFileHeader(ProgramFileHeader.Magic, 40001, *out);
    out->Commit();
    try {
        OpenProgramFile(shortName);
        FAIL() << "a wrong id was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "\"" + shortName + "\" does not have the proper FileID");
    }
    // Cut inside the id field, the file fails with EReadError rather than the id message.
    std::ofstream(shortName, std::ios::binary | std::ios::trunc) << "Created by Pellion\r\n\x40";
    EXPECT_THROW(OpenProgramFile(shortName), EReadError);
}
