/*
 * Tests the model behind the instrument and chamber dialog. It is built from whether the library
 * is loaded and an instrument family, and the family decides which chamber items are listed.
 * SetInstrAndChamberType turns a chamber model into an item index, and GetInstrAndChamberType
 * turns the chosen index back into a model. Only without the library does the dialog also offer
 * and return an instrument.
 */
#include "acquisition/control/setup/UChooseInstrAndChmbrModel.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"

#include <gtest/gtest.h>

using namespace pellion;

TEST(ChooseInstrAndChmbrModel, EachFamilyOffersItsChambers) {
    const TStringArray six{"Novix", "Scout (Km)", "KHX Extreme temperature", "Surveyor (Kt)",
                           "Surveyor in service mode", "KHX High pressure"};
    // Families 0 and 1 list one chamber, family 2 four, families 3 and 4 all six.
    const struct {
        std::int32_t family;
        TStringArray items;
    } cases[] = {
        {0, {"Novix"}},
        {1, {"Novix"}},
        {2, {"Novix", "Scout (Km)", "KHX Extreme temperature", "KHX High pressure"}},
        {3, six},
        {4, six},
    };
    for (const auto& c : cases) {
        TChooseInstrAndChmbrModel model(true, c.family);
        EXPECT_EQ(model.ChamberItems(), c.items) << c.family;
        EXPECT_FALSE(model.AllowChangeInstr());
        EXPECT_EQ(model.Caption(), "Select chamber");
    }
    // Without the library the family 1 given reads back as 3, with all six chambers listed.
    TChooseInstrAndChmbrModel free(false, 1);  // no library: the full list
    EXPECT_EQ(free.Family(), 3);
    EXPECT_EQ(free.ChamberItems(), six);
    EXPECT_EQ(free.InstrItems(), (TStringArray{"K-Series", "K-Series Simulation"}));
    EXPECT_EQ(free.Caption(), "Instrument and chamber objects");
}

// Set then Get: the chamber the dialog gives back for the one it was shown with.
TEST(ChooseInstrAndChmbrModel, SetThenGetGivesTheChamberBackOrTheFirstItemsModel) {
    // A chamber not in the family's list lands on item 0, and Get then returns that item's model,
    // 100, rather than the one passed in.
    const struct {
        std::int32_t family, chamberIn, index, chamberOut;
    } cases[] = {
        {2, 11, 3, 11},    // the pressure chamber stored as default
        {2, 3, 0, 100},    // a four-sensor chamber is not offered: the first item, not the pressure one
        {2, 6, 2, 6},
        {2, 0, 1, 0},
        {2, 5, 0, 100},
        {4, 3, 3, 3},
        {4, 11, 5, 11},
        {4, 5, 4, 5},
        {4, 100, 0, 100},
        {4, 42, 0, 100},   // an unknown model
        {1, 100, 0, 100},
        {1, 3, 0, 100},
        {0, 0, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + ": " + std::to_string(c.chamberIn));
        TChooseInstrAndChmbrModel model(true, c.family);
        model.SetInstrAndChamberType(4, c.chamberIn, true);
        EXPECT_EQ(model.ChamberIndex, c.index);
        // Starting values that Get must overwrite for the chamber but, with the library loaded,
        // keep for the instrument.
        std::int32_t instr = 77, chamber = -5;
        bool useDefault = false;
        model.GetInstrAndChamberType(instr, chamber, useDefault);
        EXPECT_EQ(chamber, c.chamberOut);
        EXPECT_TRUE(useDefault);
        EXPECT_EQ(instr, 77);  // a loaded library leaves the instrument as passed
    }
}

TEST(ChooseInstrAndChmbrModel, ItemsMapToChamberModelsByTheListsLength) {
    TChooseInstrAndChmbrModel four(true, 2), six(true, 4);
    // Item-to-model table of the six-item list; the four-item list maps its index 3 to 11, so the
    // same index means another model depending on the list's length.
    const std::int32_t sixModels[] = {100, 0, 6, 3, 5, 11};
    for (std::int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(six.ChamberOfIndex(i), sixModels[i]) << i;
    EXPECT_EQ(four.ChamberOfIndex(3), 11);
    // An index below the list gives -1 back, as Get does below when nothing is chosen.
    EXPECT_EQ(six.ChamberOfIndex(-1), -1);
    // Family 4: index 3 gives 3, index 5 gives 11.
    std::int32_t instr = 0, chamber = 0;
    bool useDefault = true;
    six.ChamberIndex = 3;
    six.UseAsDefault = false;
    six.GetInstrAndChamberType(instr, chamber, useDefault);
    EXPECT_EQ(chamber, 3);
    EXPECT_FALSE(useDefault);
    six.ChamberIndex = 5;
    six.GetInstrAndChamberType(instr, chamber, useDefault);
    EXPECT_EQ(chamber, 11);
    six.ChamberIndex = -1;  // nothing chosen
    six.GetInstrAndChamberType(instr, chamber, useDefault);
    EXPECT_EQ(chamber, -1);
}

TEST(ChooseInstrAndChmbrModel, WithoutTheLibraryTheInstrumentIsChosenToo) {
    TChooseInstrAndChmbrModel model(false, 0);
    const struct {
        std::int32_t in, index, out;
    } cases[] = {{4, 0, 4}, {5, 1, 5}, {0, 1, 5}};
    for (const auto& c : cases) {
        model.SetInstrAndChamberType(c.in, 3, false);
        EXPECT_EQ(model.InstrIndex, c.index);
        std::int32_t instr = -1, chamber = -1;
        bool useDefault = true;
        model.GetInstrAndChamberType(instr, chamber, useDefault);
        EXPECT_EQ(instr, c.out) << c.in;
        EXPECT_EQ(chamber, 3);
    }
    model.InstrIndex = 2;  // outside the two items
    std::int32_t instr = -1, chamber = -1;
    bool useDefault = true;
    model.GetInstrAndChamberType(instr, chamber, useDefault);
    EXPECT_EQ(instr, 0);
}

TEST(ChooseInstrAndChmbrModel, WithoutAnInstrumentTheCurrentChoiceOffersEverything) {
    // Depends on no instrument being current in the test process.
    ASSERT_EQ(CurrentInstrument.load(), nullptr);
    const TChooseInstrAndChmbrModel model = TChooseInstrAndChmbrModel::FromCurrentInstrument();
    EXPECT_TRUE(model.AllowChangeInstr());
    EXPECT_EQ(model.ChamberItems().size(), 6u);
}
