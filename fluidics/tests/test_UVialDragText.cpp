// The text of a dragged vial, which any program may drop on the window.

#include "fluidics/UVialDragText.h"

#include <gtest/gtest.h>

using namespace pellion;

// The table walks the edges the parser keeps: rack 5 and row 999 are taken. Rack 6 or 0, row 0 or
// 1000, a sign, a space, a third field, no colon, an empty text and a rack past 32 bits are not.
TEST(VialDragText, TakesOnlyAVialThatCanExist) {
    struct Case {
        const char* text;
        bool taken;
        std::int32_t rack, row;
    };
    const Case cases[] = {
        {"1:2", true, 1, 2},    {"5:999", true, 5, 999}, {"6:1", false, 0, 0},  {"0:1", false, 0, 0},
        {"1:0", false, 0, 0},   {"1:1000", false, 0, 0}, {"-1:2", false, 0, 0}, {"1:+2", false, 0, 0},
        {"1:2:3", false, 0, 0}, {"1 :2", false, 0, 0},   {"", false, 0, 0},     {"12", false, 0, 0},
        {"99999999999:1", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start at -1, so a refused text is seen to leave them unwritten.
        std::int32_t rack = -1, row = -1;
        EXPECT_EQ(ParseVialDragText(c.text, rack, row), c.taken);
        EXPECT_EQ(rack, c.taken ? c.rack : -1);
        EXPECT_EQ(row, c.taken ? c.row : -1);
    }
    std::int32_t rack = 0, row = 0;
    ASSERT_TRUE(ParseVialDragText(VialDragText(3, 14), rack, row));
    EXPECT_EQ(rack, 3);
    EXPECT_EQ(row, 14);
}
