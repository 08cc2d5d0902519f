/*
 * Checks the pure mapping functions that turn instrument family and chamber model numbers into
 * what the system manager uses. First come the alias maps, then the controller class chosen for a
 * model, then the fall-back chain. CompatibleChamberModel walks that chain until a compatibility
 * predicate accepts a model. In the listed cases unmapped numbers pass through unchanged, and a
 * model with no fall-back raises ESysMngrError.
 */
#include "acquisition/control/controllers/UAcqCtrlrClasses.h"

#include "acquisition/control/controllers/FAcqCtrlrKm.h"

#include "testing/AcqCtrlrViewRecorder.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace pellion {
namespace {

TEST(AcqCtrlrClasses, FamilyAliasesMapToTheRealOrSimulatedInstrument) {
    // Families -1 and 7 become 4, and 8 becomes 5. 4 and 5 map to themselves, and any other listed
    // value passes through as it is.
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {-1, 4}, {7, 4}, {8, 5}, {4, 4}, {5, 5}, {9, 9}, {0, 0}, {-2, -2}};
    for (const auto& [family, mapped] : cases)
        EXPECT_EQ(MapInstrumentFamily(family), mapped) << family;
}

TEST(AcqCtrlrClasses, ChamberAliasesMapBeforeTheClassIsChosen) {
    // Only 7 and 8 are rewritten here, to 5 and 3. The class and the fall-back are then looked up
    // on the mapped value.
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {{7, 5}, {8, 3}, {3, 3}, {5, 5}, {21, 21}, {0, 0}};
    for (const auto& [model, mapped] : cases)
        EXPECT_EQ(MapChamberModel(model), mapped) << model;
}

TEST(AcqCtrlrClasses, EachModelHasItsClassAndEveryOtherIsTheOneSensorController) {
    // Models 0, 9 and -4 have no class of their own and all get the Km class.
    const std::vector<std::pair<std::int32_t, std::string>> cases = {
        {3, "TfrmAcqCtrlrKt"},  {5, "TfrmAcqCtrlrKtWithHtcTemps"}, {6, "TfrmAcqCtrlrXTR"},
        {11, "TfrmAcqCtrlrwithHP"}, {100, "TfrmAcqCtrlrKz"},       {0, "TfrmAcqCtrlrKm"},
        {9, "TfrmAcqCtrlrKm"},  {-4, "TfrmAcqCtrlrKm"}};
    for (const auto& [model, name] : cases)
        EXPECT_EQ(AcqCtrlrClassName(AcqCtrlrClassOfModel(model)), name) << model;
}

TEST(AcqCtrlrClasses, FallbacksLeadTowardsTheEntryChamberAndEndThere) {
    // The chain runs 5 → 0 → 100 and 3 → 0 → 100, while 6 and 11 jump straight to 100.
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {{0, 100}, {6, 100}, {11, 100}, {3, 0}, {5, 0}};
    for (const auto& [model, next] : cases)
        EXPECT_EQ(FallbackChamberModel(model), next) << model;
    // 100 ends the chain, and 7 and 8 raise here because their aliases are applied only through
    // MapChamberModel.
    for (std::int32_t model : {100, 7, 8, 21, 1, -1}) {
        try {
            FallbackChamberModel(model);
            ADD_FAILURE() << model << " has a fall-back";
        } catch (const ESysMngrError& E) {
            EXPECT_EQ(E.Message(), "Unknown ParsedControlerType");
        }
    }
}

TEST(AcqCtrlrClasses, TheFallbackLoopStopsAtTheFirstCompatibleModel) {
    struct TCase {
        std::int32_t Model;
        std::set<std::int32_t> Compatible;
        std::int32_t Expected;
    };
    // Model 5 with only 100 accepted asks 5, then 0, then 100, and returns 100.
    const std::vector<TCase> cases = {
        {3, {3, 0, 100}, 3},  // compatible as it is
        {3, {0, 100}, 0},     // a four-sensor chamber on a one-sensor instrument
        {5, {100}, 100},      // through 0 to the entry chamber
        {6, {0, 100}, 100},   // 6 goes to 100 directly, not through 0
        {100, {100}, 100},
    };
    for (const TCase& c : cases) {
        std::vector<std::int32_t> asked;
        const std::int32_t model = CompatibleChamberModel(c.Model, [&](std::int32_t M) {
            asked.push_back(M);
            return c.Compatible.count(M) > 0;
        });
        EXPECT_EQ(model, c.Expected) << c.Model;
        // The model returned is the last one asked, so the loop stops at the first accepted model.
        EXPECT_EQ(asked.back(), c.Expected);
    }
    // With nothing accepted, the chain reaches 100, then its missing fall-back raises.
    EXPECT_THROW(CompatibleChamberModel(3, [](std::int32_t) { return false; }), ESysMngrError);
    // 9 is refused and has no fall-back, so it raises before 100 is ever reached.
    EXPECT_THROW(CompatibleChamberModel(9, [](std::int32_t M) { return M == 100; }), ESysMngrError);
}

// Every chamber class is made (the controller tests make each one); a value outside the
// classes is a clear error rather than a controller of some other model.
TEST(AcqCtrlrClasses, AClassOutsideTheKnownOnesIsAClearError) {
    testing::TAcqCtrlrViewRecorder view;
    EventLoop loop;
    // 99 lies outside the enumerated classes.
    const auto unknown = static_cast<TAcqCtrlrClass>(99);
    try {
        MakeAcqCtrlrOfClass(unknown, view, nullptr, loop);
        ADD_FAILURE() << "a controller was made";
    } catch (const ESysMngrError& E) {
        EXPECT_NE(E.Message().find("is not available"), std::string::npos) << E.Message();
    }
}

} // namespace
} // namespace pellion
