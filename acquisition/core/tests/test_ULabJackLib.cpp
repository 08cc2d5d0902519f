/*
 * Checks that loading the LabJack library fails without raising when the file is missing. A
 * loadable library marks the library loaded, but functions it does not export, such as AISample,
 * still resolve to null.
 */
#include "acquisition/core/ULabJackLib.h"

#include "testing/TestPaths.h"

#include <gtest/gtest.h>

using namespace pellion;

TEST(LabJackLibrary, AbsentLibraryIsSilentAndAPresentOneIsBound) {
    EXPECT_FALSE(LoadLabJackLibrary("/nonexistent/libljackuw.so"));
    EXPECT_FALSE(LabJackLibraryLoaded());
    EXPECT_EQ(LabJackFunction("AISample"), nullptr);
    // Any library stands in: the LabJack functions it lacks stay unbound.
    EXPECT_TRUE(LoadLabJackLibrary(std::string(pellion::testing::TestPath("FakeLibraries")) + "/complete/libkslnk01.so"));
    EXPECT_TRUE(LabJackLibraryLoaded());
    EXPECT_EQ(LabJackFunction("AISample"), nullptr);
}
