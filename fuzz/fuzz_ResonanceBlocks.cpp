// Reads block 2050 of a resonance from arbitrary bytes: the first byte picks the reader (0 the
// data block, 1 a backup record into an empty resonance, 2 a backup record behind points
// already read from a backup), the rest is the input. A read must either raise one of our
// exceptions and keep its promise (a backup record changes nothing; a data block never leaves
// sections without their points), or give a resonance whose sections count its points and
// whose lap-indexed export and blocks work.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UResonances.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"
#include "testing/StreamBytes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;
using pellion::testing::BytesOf;

namespace {

using TBytes = std::vector<std::uint8_t>;

struct TState {
    std::vector<std::pair<std::int32_t, std::int32_t>> Sections;
    TBytes Values;
    bool Include;
    bool operator==(const TState&) const = default;
};

TState StateOf(TResonance& Res) {
    TState s{{}, BytesOf([&](TStream& st) { Res.Series().WriteAllValuesToStream(st); }), Res.Include()};
    for (const TAcqSection& a : Res.AcqSections())
        s.Sections.emplace_back(a.Start, a.Length);
    return s;
}

void CheckConsistent(TResonance& Res) {
    std::int64_t points = 0, lapEnd = 0;
    for (const TAcqSection& a : Res.AcqSections()) {
        points += a.Length;
        lapEnd = std::max<std::int64_t>(lapEnd, std::int64_t(a.Start) + a.Length);
    }
    if (points != Res.Series().Count() || Res.AcqSectionCount() != std::int32_t(Res.AcqSections().size()))
        Fail("the sections do not count the points");
    // The export either fills its arrays or refuses laps that overlap (stitched files of old
    // may hold them); it never runs over them.
    if (lapEnd <= 100000) {
        TDoubleArray ts(std::size_t(lapEnd), std::numeric_limits<double>::quiet_NaN()), fs = ts, ds = ts;
        try {
            Res.CopyValuesToArrays(ts, fs, ds);
        } catch (const ERangeError&) {
        } catch (const EAssertionFailed&) {
        }
    }
    // What was read writes a data block that reads back the same.
    const TBytes block = BytesOf([&](TStream& s) { Res.WriteAcqDataToStream(s); });
    TResonance again(nullptr, Res.IndexInXtal());
    TMemoryStream stream(block);
    again.ReadAcqDataFromStream(stream);
    if (StateOf(again).Values != StateOf(Res).Values || StateOf(again).Sections != StateOf(Res).Sections ||
        stream.BytesLeft() != 0)
        Fail("a data block as written does not read back the same");
}

void FuzzDataBlock(const TBytes& Input) {
    TResonance res(nullptr, 1);
    res.Series().AddTimeFreqDis(46000.5, 14850000.0, 2e-6);  // a point without its section, as
    try {                                                     // stitched data could leave
        TMemoryStream stream(Input);
        res.ReadAcqDataFromStream(stream);
    } catch (const Exception&) {
        std::int64_t points = 0;
        for (const TAcqSection& a : res.AcqSections())
            points += a.Length;
        if (points != 0 && points != res.Series().Count())
            Fail("a failed data block left sections without their points");
        return;
    }
    CheckConsistent(res);
}

void FuzzBackupRecord(const TBytes& Input, bool AfterFirst) {
    TResonance res(nullptr, 0);
    res.SetResIndex(0);
    res.SetInclude(false);
    if (AfterFirst) {
        TResonance source(nullptr, 0);
        source.SetResIndex(0);
        TResonanceSettings fit;
        for (std::int32_t lap : {0, 1, 3}) {
            fit.SetFitParamsOK(true);
            fit.SetAcqTime(46000.0 + lap / 86400.0);
            fit.SetFittedFreq(4950000.0 + lap);
            fit.SetFittedD(1.37e-6 * (lap + 1));
            source.AddCheckedFitResult(fit, {});
            source.CommitCollectedFitResults(lap);
        }
        TMemoryStream first;
        source.WriteBackupDataToStream(first);
        first.SetPosition(0);
        res.ReadBackupDataFromStream(first);
    }
    const TState before = StateOf(res);
    try {
        TMemoryStream stream(Input);
        res.ReadBackupDataFromStream(stream);
    } catch (const Exception&) {
        if (!(StateOf(res) == before))
            Fail("a failed backup record changed the resonance");
        return;
    }
    CheckConsistent(res);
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
    switch (Data[0] % 3) {
    case 0: FuzzDataBlock(input); break;
    case 1: FuzzBackupRecord(input, false); break;
    default: FuzzBackupRecord(input, true); break;
    }
    return 0;
}
