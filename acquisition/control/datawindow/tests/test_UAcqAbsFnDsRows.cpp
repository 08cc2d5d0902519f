#include "acquisition/control/datawindow/UAcqAbsFnDsRows.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

// Two sensors of three overtones; sensor 2 and overtones 1 and 3 of each included.
struct AbsRowsFixture {
    TXtals xtals{2, 3};
    AbsRowsFixture() {
        for (std::int32_t x = 0; x < 2; ++x) {
            for (std::int32_t r = 0; r < 3; ++r) {
                TResonance& res = xtals.Items(x).Resonances().Items(r);
                res.SetOvertone(2 * r + 1);
                res.SetInclude(r != 2);
            }
        }
        xtals.Items(1).SetInclude(true);
    }
    TResonance& Res(std::int32_t x, std::int32_t r) { return xtals.Items(x).Resonances().Items(r); }
};

} // namespace

TEST(AcqAbsFnDsRows, OneRowPerIncludedOvertoneOfAnIncludedSensor) {
    AbsRowsFixture f;
    std::vector<TAbsFnDsRow> rows = AbsFnDsRows(f.xtals, InvariantFormatSettings());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].XtalRes, "2 : 1st");
    EXPECT_EQ(rows[1].XtalRes, "2 : 3rd");
    f.xtals.Items(0).SetInclude(true);
    rows = AbsFnDsRows(f.xtals, InvariantFormatSettings());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].XtalRes, "1 : 3rd");
}

TEST(AcqAbsFnDsRows, ValidFitThenStoredValuesThenNotFound) {
    AbsRowsFixture f;
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    TResonance& res = f.Res(1, 1);

    // One stored value and no fit: nothing to show yet.
    res.Series().AddTimeFreqDis(1.0, 15000123.456, 2.5e-6);
    TAbsFnDsRow row = AbsFnDsRow(res, comma);
    EXPECT_EQ(row.F, "Not found");
    EXPECT_EQ(row.D, "Not found");

    // Two: the last stored F and D (stored x 1e6).
    res.Series().AddTimeFreqDis(1.001, 15000124.444, 3.125e-6);
    row = AbsFnDsRow(res, comma);
    EXPECT_EQ(row.XtalRes, "2 : 3rd");
    EXPECT_EQ(row.F, "15000124,44");
    EXPECT_EQ(row.D, "3,13");

    // A valid fit wins over the stored values.
    res.SetFittedFreq(15000200.004);
    res.SetFittedD(4.5e-6);
    res.SetFitParamsOK(true);
    row = AbsFnDsRow(res, comma);
    EXPECT_EQ(row.F, "15000200,00");
    EXPECT_EQ(row.D, "4,50");
}
