/*
 * Checks which (sensor, resonance) the container's background schedule picks next, in a
 * four-sensor chamber whose first two resonances are included on every sensor. Each test marks
 * resonances as quick-searched, full-searched, found at some age, or out of the instrument's
 * reach, then calls Next. Next returns the position from the container's current background
 * indices and checks that the returned resonance is that same item.
 */
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

using TPos = std::pair<std::int32_t, std::int32_t>;  // (sensor, resonance)

// A four-sensor chamber with overtones 1 and 3 included on every sensor.
class AcqDataCntnrSchedule : public AcqDataCntnrTest {
protected:
    AcqDataCntnrSchedule() : FKt(MakeAcqDataCntnr<TAcqDataContainerKt>(4)) {
        SetNominalCentres(FKt->Xtals());
        IncludeAll(FKt->Xtals(), 2);
        AdvanceSeconds(3600);
    }

    TResonance& Res(std::int32_t X, std::int32_t R) { return FKt->Xtals().Items(X).Resonances().Items(R); }

    TPos Next() {
        std::shared_ptr<TResonance> res = FKt->GetNextBackgroundResonance();
        const TPos pos{FKt->CurrentBackgroundXtalIndex(), FKt->CurrentBackgroundResIndex()};
        EXPECT_EQ(res.get(), &Res(pos.first, pos.second));
        return pos;
    }

    // Found and measured Seconds ago.
    void Found(std::int32_t X, std::int32_t R, double SecondsAgo) {
        Res(X, R).SetFitParamsOK(true);
        // Acquisition times are in days, so seconds are divided by SecsPerDay: 39 s ago becomes
        // now minus 39/86400.
        Res(X, R).SetAcqTime(ClockNow() - SecondsAgo / SecsPerDay);
    }

    std::unique_ptr<TAcqDataContainerKt> FKt;
};

} // namespace

TEST_F(AcqDataCntnrSchedule, UnsearchedIncludedResonancesComeFirstOneSensorAfterTheOther) {
    std::vector<TPos> order;
    for (int i = 0; i < 8; ++i) {
        order.push_back(Next());
        Res(order.back().first, order.back().second).SetQuickSearched(true);
    }
    EXPECT_EQ(order, (std::vector<TPos>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    // Quick-searched but neither found nor full-searched: searched in full next.
    EXPECT_EQ(Next(), TPos(0, 0));
}

TEST_F(AcqDataCntnrSchedule, FoundResonancesAreRecheckedAfterFiveSecondsPerIncludedResonance) {
    // 8 included resonances: a result older than 40 s is overdue.
    for (std::int32_t x = 0; x < 4; ++x)
        for (std::int32_t r = 0; r < 2; ++r)
            Found(x, r, 39);
    // Both (2,1) at 41 s and (3,0) at 45 s are past the 40 s limit; the pick follows scan order,
    // not age.
    Found(2, 1, 41);
    Found(3, 0, 45);
    EXPECT_EQ(Next(), TPos(2, 1));  // the first overdue one in sensor order
    // Refreshing (2,1) leaves (3,0) as the only overdue resonance.
    Found(2, 1, 0);
    EXPECT_EQ(Next(), TPos(3, 0));
}

TEST_F(AcqDataCntnrSchedule, WhenAllIncludedAreFreshExcludedResonancesAreExplored) {
    for (std::int32_t x = 0; x < 4; ++x)
        for (std::int32_t r = 0; r < 2; ++r)
            Found(x, r, 10);
    // Index 2 is the first excluded resonance of sensor 0; once it is quick-searched, the next
    // pick moves to index 3.
    EXPECT_EQ(Next(), TPos(0, 2));
    Res(0, 2).SetQuickSearched(true);
    EXPECT_EQ(Next(), TPos(0, 3));
}

TEST_F(AcqDataCntnrSchedule, AnUnsearchedExcludedSensorGetsItsFirstReachableResonance) {
    FKt->Xtals().Items(3).SetInclude(false);
    for (std::int32_t x = 0; x < 3; ++x)
        for (std::int32_t r = 0; r < 2; ++r)
            Found(x, r, 1);
    // A centre above the instrument's range makes resonance 0 unreachable, so sensor 3 falls back
    // to resonance 1.
    Res(3, 0).SetSearchCenterFreq(2e9);  // beyond the instrument
    EXPECT_EQ(Next(), TPos(3, 1));
}

TEST_F(AcqDataCntnrSchedule, NoReachableCentreIsAnError) {
    // A 1 MHz ceiling leaves no resonance centre within reach.
    FInstr->MaxHz = 1e6;
    try {
        FKt->GetNextBackgroundResonance();
        ADD_FAILURE() << "no error";
    } catch (const EAcqDataCntnrError& E) {
        EXPECT_STREQ(E.what(), "Could not find a valid resonance to measure.");
    }
    // With no current instrument, the call still throws even after the ceiling is raised back.
    CurrentInstrument = nullptr;
    FInstr->MaxHz = 1e9;
    EXPECT_THROW(FKt->GetNextBackgroundResonance(), EAcqDataCntnrError);
}

TEST_F(AcqDataCntnrSchedule, OnlyReachableResonancesAreChosen) {
    FInstr->MaxHz = 10e6;  // overtone 1 only
    std::vector<TPos> order;
    for (int i = 0; i < 5; ++i) {
        order.push_back(Next());
        // Setting both flags retires each pick, so five calls visit five different overtone-1
        // resonances.
        Res(order.back().first, order.back().second).SetFullSearched(true);
        Res(order.back().first, order.back().second).SetQuickSearched(true);
    }
    for (const TPos& p : order)
        EXPECT_EQ(p.second, 0);
}

TEST_F(AcqDataCntnrSchedule, ResetStartsFromTheFirstSensorAgain) {
    Next();
    Next();
    FKt->ResetBackgroundXtalAndResIndex();
    EXPECT_EQ(FKt->CurrentBackgroundXtalIndex(), 0);
    // A reset leaves no resonance chosen yet: sensor 0 with resonance index -1.
    EXPECT_EQ(FKt->CurrentBackgroundResIndex(), -1);
}
