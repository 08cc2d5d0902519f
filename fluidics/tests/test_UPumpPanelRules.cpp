/*
 * Tests the rules the pump panel applies before a typed value reaches a pump, plus the panel's
 * button enables, captions and criterion index mapping. The main test is table-driven: each row
 * makes a fresh Ismatec and Univentor pump, sets the Univentor's syringe, and reads a watched
 * value before and after the entry. A refused entry must leave that value unchanged. A taken entry
 * must land on the row's expected number.
 */
#include "fluidics/UPumpPanelRules.h"

#include "fluidics/UVolumeStrUtils.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

// The grids' checks as one table: each row types a text into a fresh pump's cell and says
// whether the entry is taken, and what the pump then holds.
struct TEntryCase {
    const char* Name;
    // Returns whether the entry was taken. Only one of the two pumps is used by each row.
    std::function<bool(TIsmatecIPC_N&, TUniventorPump&)> Enter;
    bool Taken;
    std::function<double(TIsmatecIPC_N&, TUniventorPump&)> Held;  // null: only the verdict counts
    // Compared only when the entry is taken and Held is set. Refused rows are checked against the
    // value read before the entry instead.
    double Expected;
    std::int32_t Syringe = 0;  // the Univentor's syringe model before the entry
};

double CalibMax(TIsmatecIPC_N& I, TUniventorPump&) { return I.CalibratedMaxSpeed(); }
double StrokeLength(TIsmatecIPC_N&, TUniventorPump& U) { return U.StrokeLengthInMm(); }
double StrokeVolume(TIsmatecIPC_N&, TUniventorPump& U) { return U.StrokeVolumeInUl(); }
double IsmatecSpeed(TIsmatecIPC_N& I, TUniventorPump&) { return I.SpeedMLPerMin(); }
// Stands in for a null Held, so before and after are both 0 and the unchanged check passes
// trivially.
double NoValue(TIsmatecIPC_N&, TUniventorPump&) { return 0; }

std::string Ml(double Value) { return VolumeToStr(true, Value); }

} // namespace

TEST(PumpPanelRules, GridEntriesAreCheckedBeforeTheyReachThePump) {
    TTempHome home;
    // Read from its own fresh pump to give the default maximum. The 1.2 row expects 1.2 times this
    // because its entry is 1.2 times MaxSpeedMLPerMin, so the default calibrated maximum and the
    // tubing's maximum are taken to be equal.
    const double tubingMax = MakePump<TIsmatecIPC_N>()->CalibratedMaxSpeed();
    const std::vector<TEntryCase> cases{
        {"speed at the calibrated maximum",
         [](TIsmatecIPC_N& I, TUniventorPump&) { return ApplySpeedEntry(I, Ml(I.CalibratedMaxSpeed())); }, true,
         nullptr, 0},
        {"speed above the calibrated maximum",
         [](TIsmatecIPC_N& I, TUniventorPump&) { return ApplySpeedEntry(I, Ml(2 * I.CalibratedMaxSpeed())); }, false,
         IsmatecSpeed, 0},
        {"speed that is no number", [](TIsmatecIPC_N& I, TUniventorPump&) { return ApplySpeedEntry(I, "fast"); },
         false, IsmatecSpeed, 0},
        {"calibrated maximum 1.2 times", [](TIsmatecIPC_N& I, TUniventorPump&) {
             // The value carries a " ml" suffix. With 1.3 and 0.7 refused, the accepted band
             // includes 1.2 times the tubing maximum but neither of those.
             return ApplyCalibratedMaxSpeedEntry(I, FloatToStr(1.2 * I.MaxSpeedMLPerMin()) + " ml"); },
         true, CalibMax, 1.2 * tubingMax},
        {"calibrated maximum 1.3 times", [](TIsmatecIPC_N& I, TUniventorPump&) {
             return ApplyCalibratedMaxSpeedEntry(I, FloatToStr(1.3 * I.MaxSpeedMLPerMin()) + " ml"); },
         false, CalibMax, tubingMax},
        {"calibrated maximum 0.7 times", [](TIsmatecIPC_N& I, TUniventorPump&) {
             return ApplyCalibratedMaxSpeedEntry(I, FloatToStr(0.7 * I.MaxSpeedMLPerMin()) + " ml"); },
         false, CalibMax, tubingMax},
        {"stroke 40 mm, custom syringe", [](TIsmatecIPC_N&, TUniventorPump& U) {
             return ApplyStrokeLengthEntry(U, "40"); },
         true, StrokeLength, 40},
        {"stroke 90,5 mm, custom syringe", [](TIsmatecIPC_N&, TUniventorPump& U) {
             // A comma as decimal separator is refused, while "60.5" with a point is taken.
             return ApplyStrokeLengthEntry(U, "90,5"); },
         false, StrokeLength, -1},
        {"stroke 60.5 mm typed with a point", [](TIsmatecIPC_N&, TUniventorPump& U) {
             return ApplyStrokeLengthEntry(U, "60.5"); },
         true, StrokeLength, 60.5},
        {"stroke 60 mm, a listed syringe", [](TIsmatecIPC_N&, TUniventorPump& U) { return ApplyStrokeLengthEntry(U, "60"); },
         false, StrokeLength, -1, 1},
        {"volume 1000 ul, custom syringe", [](TIsmatecIPC_N&, TUniventorPump& U) {
             return ApplyStrokeVolumeEntry(U, "1000"); },
         true, StrokeVolume, 1000},
        {"volume 50001 ul, custom syringe", [](TIsmatecIPC_N&, TUniventorPump& U) {
             return ApplyStrokeVolumeEntry(U, "50001"); },
         false, StrokeVolume, -1},
        {"volume 999 ul, custom syringe", [](TIsmatecIPC_N&, TUniventorPump& U) {
             return ApplyStrokeVolumeEntry(U, "999"); },
         false, StrokeVolume, -1},
        {"volume 0x2710 ul (hexadecimal 10000), custom syringe", [](TIsmatecIPC_N&, TUniventorPump& U) {
             // Refused although 10000 lies between the accepted 1000 and the refused 50001, so
             // only decimal text is read.
             return ApplyStrokeVolumeEntry(U, "0x2710"); },
         false, StrokeVolume, -1},
        {"volume 20000 ul, a listed syringe", [](TIsmatecIPC_N&, TUniventorPump& U) { return ApplyStrokeVolumeEntry(U, "20000"); },
         false, StrokeVolume, -1, 1},
    };
    for (const TEntryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto ismatec = MakePump<TIsmatecIPC_N>();
        auto univentor = MakePump<TUniventorPump>();
        // Set before the first read, so "before" already reflects the row's syringe.
        univentor->SetSyringeIndex(c.Syringe);
        const auto held = c.Held ? c.Held : NoValue;
        const double before = held(*ismatec, *univentor);
        EXPECT_EQ(c.Enter(*ismatec, *univentor), c.Taken);
        const double after = held(*ismatec, *univentor);
        // A taken row without Held, such as the speed at the maximum, checks only the verdict.
        if (c.Taken && c.Held)
            EXPECT_NEAR(after, c.Expected, 1e-9);
        else
            EXPECT_EQ(after, before);  // a refused entry changes nothing
    }
}

TEST(PumpPanelRules, StrokeGridsAreEditableOnlyForTheCustomSyringe) {
    TTempHome home;
    auto pump = MakePump<TUniventorPump>();
    // Syringe model 0 is the only one whose stroke grids are editable; every other index must
    // report false.
    for (std::int32_t i = 0; i < pump->SyringeModelCount(); ++i) {
        pump->SetSyringeIndex(i);
        EXPECT_EQ(StrokeEditable(*pump), i == 0) << pump->SyringeModelString(i);
    }
}

TEST(PumpPanelRules, ButtonsFollowThePumpsState) {
    TTempHome home;
    // With no pump at all, every control is off and the not-connected hint shows.
    const TPumpCtrlEnables none = PumpCtrlEnables(nullptr);
    EXPECT_FALSE(none.Start || none.Stop || none.ChangeDirection || none.Empty);
    EXPECT_TRUE(none.NotConnectedHint);
    auto pump = MakePump<TIsmatecIPC_N>();
    // The pump is made but never connected, so it behaves like no pump except that it exists.
    const TPumpCtrlEnables idle = PumpCtrlEnables(pump.get());
    EXPECT_FALSE(idle.Start || idle.Stop || idle.Empty);
    EXPECT_TRUE(idle.NotConnectedHint);
    EXPECT_FALSE(idle.ChangeDirection);  // a pump is operational only while connected
}

TEST(PumpPanelRules, TextsOfDirectionAndEmptyingCriterion) {
    EXPECT_EQ(DirectionCaption(pdInfuse), "Direction : Infuse");
    EXPECT_EQ(DirectionCaption(OtherDirection(pdInfuse)), "Direction : Withdraw");
    EXPECT_EQ(EmptyCriterionOfIndex(0), TUniventorPump::escEachStop);
    EXPECT_EQ(IndexOfEmptyCriterion(TUniventorPump::escWhenFull), 1);
    // If EmptyCriterionOfIndex(2) does not throw, FAIL marks the test failed; only indices 0 and 1
    // map to criteria.
    try {
        EmptyCriterionOfIndex(2);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unknown Empty Syringe Criterion");
    }
}
