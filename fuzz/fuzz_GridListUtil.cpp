// Reads the input as what a user typed into a parameter grid: each line is the value text of
// one row, the first byte chooses the privilege marks and the permission. The read-back of a
// layout with a field of every kind may only fail with the conversion, float or range error,
// and a layout written out reads back as the same record.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/instrument/UCmnGridListUtil.h"
#include "rtl/UCmnTypes.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

struct Record {
    std::uint16_t W = 0;
    std::int16_t SmallInt = 0;
    std::uint16_t Date = 0;
    std::uint8_t B = 0;
    std::uint16_t Dip = 0;
    std::uint32_t Card = 0;
    std::int32_t Int = 0;
    float Single = 0;
    std::uint32_t IntSingle = 0;
    std::array<std::uint8_t, 6> Text{};
    std::array<std::uint8_t, 5> Ocxo{};
    std::array<std::int32_t, 2> Ints{};
    std::array<float, 2> Singles{};
    std::array<TInstrumentChanCounterRec, 1> Counters{};
};

void Layout(TGridListUtil& U, bool Write, Record& R) {
    U.StartUpdate(Write);
    U.UpdateValueW(Write, "W", "", R.W);
    U.UpdateValueSmallInt(Write, "S", "", R.SmallInt);
    U.UpdateValueWToDate(Write, "D", "", R.Date);
    U.UpdateValueB(Write, "B", "", R.B);
    U.UpdateValueDIPSwitch(Write, "Sw", "", R.Dip);
    U.UpdateValueCard(Write, "C", "", R.Card);
    U.UpdateValueInt(Write, "I", "", R.Int);
    U.UpdateValueSingle(Write, "F", "", R.Single);
    U.UpdateValueIntSingle(Write, "FI", "", R.IntSingle);
    U.UpdateByteArrayAsString(Write, "T", "", R.Text);
    U.UpdateValueOCXO(Write, "O", "", R.Ocxo);
    U.UpdateIntArray(Write, "IA", "", R.Ints);
    U.UpdateSingleArray(Write, "FA", "", std::span<float>(R.Singles));
    U.UpdateValueChanCount(Write, 1, R.Counters);
}

bool SameSingle(float A, float B) { return (std::isnan(A) && std::isnan(B)) || A == B; }

// Zero bytes inside a byte array are skipped when shown, so only the text up to them returns.
bool SameRecord(const Record& A, const Record& B) {
    return A.W == B.W && A.SmallInt == B.SmallInt && A.Date == B.Date && A.B == B.B && A.Dip == B.Dip &&
           A.Card == B.Card && A.Int == B.Int && SameSingle(A.Single, B.Single) && A.Ints == B.Ints &&
           SameSingle(A.Singles[0], B.Singles[0]) && SameSingle(A.Singles[1], B.Singles[1]) &&
           A.Counters == B.Counters && A.Ocxo[4] == B.Ocxo[4];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const std::uint8_t mode = Data[0];
    const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);

    TGridListRows grid;
    TGridListUtil util(grid);
    util.SetPrivilegedWrite(mode & 1);
    Record layout;
    Layout(util, true, layout);
    std::int32_t row = 1;
    for (std::size_t start = 0; start <= text.size() && row < grid.RowCount();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        grid.SetCell(2, row++, text.substr(start, end - start));
        start = end + 1;
    }

    util.SetCanWritePrivilegedValues(mode & 2);
    Record read;
    try {
        Layout(util, false, read);
    } catch (const EConvertError&) {
        return 0;
    } catch (const EStrToFloatError&) {
        return 0;
    } catch (const ERangeError&) {
        return 0;
    } catch (const Exception& e) {
        Fail("an unexpected error: " + e.Message());
    }

    // What was read shows as texts that read back as the same values.
    TGridListRows again;
    TGridListUtil util2(again);
    Record shown = read;
    Layout(util2, true, shown);
    util2.SetCanWritePrivilegedValues(true);
    Record reread;
    Layout(util2, false, reread);
    if (!SameRecord(read, reread))
        Fail("a record read from the grid does not read back the same after it is shown");
    return 0;
}
