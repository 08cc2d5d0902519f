// Reads the sensors' blocks 2020 and 2030 from arbitrary bytes. The first byte picks the
// reader (its value mod 3: 0 the data block, 1 a backup header followed by backup records, 2
// backup records behind a first record already read) and the shape of the collection (its
// value / 3 mod 3: 2 x 3, 1 x 9 or 4 x 2 resonances); the rest is the input.
// A data read either raises one of our exceptions, leaving no resonance with sections
// without their points, or gives sensors whose sections count their points, that are
// included exactly when a resonance is, and whose block reads back the same. A backup record
// that fails changes nothing; what the records built is consistent and its laps are the
// largest section end.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UResonancesXtals.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"
#include "testing/StreamBytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;
using pellion::testing::BytesOf;

namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr std::pair<std::int32_t, std::int32_t> Shapes[] = {{2, 3}, {1, 9}, {4, 2}};
// A backup file holds one record per period; more than this many tries means no progress.
constexpr int MaxRecords = 64;

// Sections, points and inclusion of every resonance, and every sensor's inclusion.
struct TXtalsState {
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> Sections;
    std::vector<TBytes> Values;
    std::vector<bool> Included;
    bool operator==(const TXtalsState&) const = default;
};

TXtalsState StateOf(const TXtals& Xtals) {
    TXtalsState s;
    for (const auto& r : Xtals.Resonances()) {
        s.Sections.emplace_back();
        for (const TAcqSection& a : r->AcqSections())
            s.Sections.back().emplace_back(a.Start, a.Length);
        s.Values.push_back(BytesOf([&](TStream& st) { r->Series().WriteAllValuesToStream(st); }));
        s.Included.push_back(r->Include());
    }
    for (std::int32_t j = 0; j < Xtals.Count(); ++j)
        s.Included.push_back(Xtals.Items(j).Include());
    return s;
}

std::int64_t SectionPoints(const TResonance& Res) {
    std::int64_t points = 0;
    for (const TAcqSection& a : Res.AcqSections())
        points += a.Length;
    return points;
}

void CheckSectionsCountPoints(const TXtals& Xtals) {
    for (const auto& r : Xtals.Resonances())
        if (SectionPoints(*r) != r->Series().Count() || r->AcqSectionCount() != std::int32_t(r->AcqSections().size()))
            Fail("the sections do not count the points");
}

// What was read writes a data block that a fresh collection reads back the same.
void CheckDataRoundTrip(TXtals& Xtals) {
    const auto [count, perXtal] = std::make_pair(Xtals.Count(), Xtals.NumOfResPerXtal());
    const TBytes block = BytesOf([&](TStream& s) { Xtals.WriteAcqDataToStream(s); });
    TXtals again(count, perXtal);
    TMemoryStream stream(block);
    again.ReadAcqDataFromStream(stream);
    if (stream.BytesLeft() != 0 || again.AcqResLaps() != Xtals.AcqResLaps())
        Fail("a data block as written does not read back whole");
    const TXtalsState a = StateOf(again), b = StateOf(Xtals);
    if (a.Sections != b.Sections || a.Values != b.Values)
        Fail("a data block as written does not read back the same");
}

void FuzzData(const TBytes& Input, std::int32_t Count, std::int32_t PerXtal) {
    TXtals xtals(Count, PerXtal);
    try {
        TMemoryStream stream(Input);
        xtals.ReadAcqDataFromStream(stream);
    } catch (const Exception&) {
        for (const auto& r : xtals.Resonances())
            if (SectionPoints(*r) != 0 && SectionPoints(*r) != r->Series().Count())
                Fail("a failed data block left sections without their points");
        return;
    }
    CheckSectionsCountPoints(xtals);
    // Fresh sensors start excluded: after a read, a sensor is included exactly when one of
    // its resonances is.
    for (std::int32_t j = 0; j < xtals.Count(); ++j)
        if (xtals.Items(j).Include() != (xtals.Items(j).IncludedResCount() > 0))
            Fail("a sensor's inclusion does not follow its resonances");
    if (xtals.AcqResLaps() < 0)
        Fail("negative laps");
    CheckDataRoundTrip(xtals);
}

// As the backup reader does: record after record while bytes remain, a failed one skipped.
void ReadRecords(TXtals& Xtals, TMemoryStream& Stream) {
    for (int i = 0; i < MaxRecords && Stream.BytesLeft() >= 2; ++i) {
        const TXtalsState before = StateOf(Xtals);
        const std::int64_t position = Stream.Position();
        try {
            Xtals.ReadBackupDataFromStream(Stream);
        } catch (const Exception&) {
            if (!(StateOf(Xtals) == before))
                Fail("a failed backup record changed the sensors");
            if (Stream.Position() == position)
                return;
        }
    }
    CheckSectionsCountPoints(Xtals);
    Xtals.EstimateAcqResLapsForBackupData();
    std::int32_t lapEnd = 0;
    for (const auto& r : Xtals.Resonances())
        if (!r->AcqSections().empty())
            lapEnd = std::max(lapEnd, r->AcqSections().back().Start + r->AcqSections().back().Length);
    if (Xtals.AcqResLaps() != lapEnd)
        Fail("the estimated laps are not the largest section end");
    CheckDataRoundTrip(Xtals);
}

void FuzzBackup(const TBytes& Input, std::int32_t Count, std::int32_t PerXtal) {
    TXtals xtals(Count, PerXtal);
    TMemoryStream stream(Input);
    try {
        xtals.ReadBackupDataHeaderFromStream(stream);
    } catch (const Exception&) {
        return;
    }
    ReadRecords(xtals, stream);
}

void FuzzBackupAfterFirst(const TBytes& Input, std::int32_t Count, std::int32_t PerXtal) {
    TXtals source(Count, PerXtal);
    TResonanceSettings fit;
    for (const auto& r : source.Resonances())
        for (std::int32_t lap : {0, 1, 3}) {
            if (!r->Include())
                continue;
            fit.SetOvertone(r->Overtone());
            fit.SetFitParamsOK(true);
            fit.SetAcqTime(46000.0 + lap / 86400.0);
            fit.SetFittedFreq(4950000.0 * r->Overtone() + lap);
            fit.SetFittedD(1.37e-6 * (lap + 1));
            r->AddCheckedFitResult(fit, {});
            r->CommitCollectedFitResults(lap);
        }
    TMemoryStream first;
    source.WriteBackupDataToStream(first);
    first.SetPosition(0);
    TXtals xtals(Count, PerXtal);
    xtals.ReadBackupDataFromStream(first);
    TMemoryStream stream(Input);
    ReadRecords(xtals, stream);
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
    const auto [count, perXtal] = Shapes[(Data[0] / 3) % 3];
    switch (Data[0] % 3) {
    case 0: FuzzData(input, count, perXtal); break;
    case 1: FuzzBackup(input, count, perXtal); break;
    default: FuzzBackupAfterFirst(input, count, perXtal); break;
    }
    return 0;
}
