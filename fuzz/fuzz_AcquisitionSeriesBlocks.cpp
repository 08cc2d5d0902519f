// Reads the blocks of the acquisition series from arbitrary bytes: the first byte picks the
// reader (0 the set temperatures, block 2013; 1 a chunk of actual temperatures, 2014; 2 a
// chunk of pressure, 2015; 3 the value arrays of block 2050, the next four bytes giving their
// count), the rest is the input. A read must either raise one of our exceptions and leave the
// series exactly as it was, or give a series that writes a block that reads back the same.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/series/UPellionFastVtSeries.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"
#include "testing/StreamBytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;
using pellion::testing::BytesOf;

namespace {

using TBytes = std::vector<std::uint8_t>;

void FuzzSetTemperatures(const TBytes& Input) {
    TSetTemperatureSeries series;
    series.AddSetTemperature(46000.5, 25.0, true);
    series.AddSetTemperature(46000.6, 30.0, false);
    const TBytes before = BytesOf([&](TStream& s) { series.SaveToStream(s); });
    try {
        TMemoryStream stream(Input);
        series.ReadFromStream(stream);
    } catch (const Exception&) {
        if (BytesOf([&](TStream& s) { series.SaveToStream(s); }) != before)
            Fail("a failed read of block 2013 changed the set temperatures");
        return;
    }
    // The replay may merge points again, but never adds any.
    const TBytes written = BytesOf([&](TStream& s) { series.SaveToStream(s); });
    TSetTemperatureSeries again;
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    if (again.Count() > series.Count() || stream.BytesLeft() != 0)
        Fail("block 2013 as written does not read back");
}

// Blocks 2014 and 2015 share their layout and their rules.
template <typename TSeries>
void FuzzValueChunk(const TBytes& Input) {
    TSeries series(2);
    const TDoubleArray held = {20.5, 21.5};
    for (int k = 0; k < 3; ++k) {
        if constexpr (std::is_same_v<TSeries, TActPressureSeries>)
            series.AddActPressure(46000.5 + k, held[0] + k);
        else
            series.AddActTemperatures(46000.5 + k, held);
    }
    const TBytes before = BytesOf([&](TStream& s) { series.WriteToStream(s); });
    try {
        TMemoryStream stream(Input);
        series.ReadBackupDataFromStream(stream);
    } catch (const Exception&) {
        if (BytesOf([&](TStream& s) { series.WriteToStream(s); }) != before)
            Fail("a failed read of a value chunk changed the series");
        return;
    }
    const TBytes written = BytesOf([&](TStream& s) { series.WriteToStream(s); });
    TSeries again(1);
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    if (BytesOf([&](TStream& s) { again.WriteToStream(s); }) != written)
        Fail("a value block as written does not read back the same");
}

void FuzzResonanceValues(const TBytes& Input) {
    if (Input.size() < 4)
        return;
    std::int32_t count = 0;
    std::memcpy(&count, Input.data(), 4);
    TMemoryStream stream(TBytes(Input.begin() + 4, Input.end()));
    TResSeries series(nullptr);
    try {
        series.ReadAllValuesFromStream(stream, count);
    } catch (const Exception&) {
        if (series.Count() != 0)
            Fail("a failed read of the 2050 arrays left values behind");
        return;
    }
    // Arrays of exactly the count were read: writing gives the bytes read.
    const TBytes written = BytesOf([&](TStream& s) { series.WriteAllValuesToStream(s); });
    if (written.size() != std::size_t(stream.Position()) ||
        std::memcmp(written.data(), stream.Bytes().data(), written.size()) != 0)
        Fail("the 2050 arrays do not write back as read");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const TBytes input(Data + 1, Data + Size);
    switch (Data[0] % 4) {
    case 0: FuzzSetTemperatures(input); break;
    case 1: FuzzValueChunk<TActTemperatureSeries>(input); break;
    case 2: FuzzValueChunk<TActPressureSeries>(input); break;
    default: FuzzResonanceValues(input); break;
    }
    return 0;
}
