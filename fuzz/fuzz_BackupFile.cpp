// Reads the input as a backup file (.~pd). The reader never raises (a file it cannot read
// gives false), never loops, never crashes or allocates by a damaged count; whatever it
// recovers has sections that count the points of every resonance. Behind the header, the
// records it took and the damaged stretches it skipped lie in order inside the file, the
// records back to back between the stretches: each run of records between two stretches,
// behind the input's own header, reads alone without damage as the same records, so that no
// record it took holds bytes of another. The points of the runs read alone, one run after the
// other, are the points of the whole read, and notes that the last run brings are the notes.

#include "fuzz/AcqDataContainerChecks.h"
#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/UBackupRecovery.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::CheckContainer;
using pellion::fuzz::Fail;

namespace {

void CheckStretches(const TBackupRecordsRead& Read, std::int64_t Size) {
    std::int64_t after = Read.RecordsStart;
    for (const TStreamDamage& d : Read.Damages) {
        if (d.Start < after || d.End <= d.Start || d.End > Size)
            Fail("damaged stretches out of order or outside the records");
        after = d.End;
    }
}

// Bit for bit: a damaged file's values may be NaNs.
bool SameValues(const TDoubleArray& Whole, std::int32_t From, const TDoubleArray& Alone, std::int32_t Count) {
    return Count == 0 || std::memcmp(Whole.data() + From, Alone.data(), std::size_t(Count) * sizeof(double)) == 0;
}

// The points of Run follow those of the runs before it (Taken per resonance) in Whole.
void CheckRunPoints(TAcqDataContainer& Whole, TAcqDataContainer& Run, std::vector<std::int32_t>& Taken) {
    for (std::int32_t r = 0; r < Whole.Xtals().Resonances().Count(); ++r) {
        TResSeries& whole = Whole.Xtals().Resonances().Items(r).Series();
        TResSeries& alone = Run.Xtals().Resonances().Items(r).Series();
        const std::int32_t from = Taken[std::size_t(r)], count = alone.Count();
        if (std::int64_t(from) + count > whole.Count())
            Fail("a run read alone holds more points than the whole read");
        if (!SameValues(whole.GetXValues(), from, alone.GetXValues(), count) ||
            !SameValues(whole.GetY1Values(0), from, alone.GetY1Values(0), count) ||
            !SameValues(whole.GetY2Values(0), from, alone.GetY2Values(0), count))
            Fail("a run read alone holds other points than the whole read");
        Taken[std::size_t(r)] = from + count;
    }
}

void CheckRunsReadAlone(const std::uint8_t* Data, std::size_t Size, TAcqDataContainer& Whole) {
    const TBackupRecordsRead& read = Whole.BackupRecordsRead();
    std::vector<std::int32_t> taken(std::size_t(Whole.Xtals().Resonances().Count()), 0);
    std::int64_t records = 0;
    TStringArray lastNotes;
    std::size_t at = std::size_t(read.RecordsStart);
    const auto run = [&](std::size_t End) {
        if (at >= End)
            return;
        std::vector<std::uint8_t> bytes(Data, Data + read.RecordsStart);
        bytes.insert(bytes.end(), Data + at, Data + End);
        const std::string file = pellion::fuzz::WriteInputFile("run.~pd", bytes.data(), bytes.size());
        std::unique_ptr<TAcqDataContainer> alone;
        if (!ReadBackupFile(file, alone))
            Fail("a run between damaged stretches does not read alone");
        if (!alone->BackupRecordsRead().Damages.empty() || alone->BackupRecordsRead().Records == 0)
            Fail("a run between damaged stretches reads alone with damage");
        CheckContainer(*alone);
        records += alone->BackupRecordsRead().Records;
        CheckRunPoints(Whole, *alone, taken);
        lastNotes = alone->Notes().Strings();
    };
    for (const TStreamDamage& d : read.Damages) {
        run(std::size_t(d.Start));
        at = std::size_t(d.End);
    }
    run(Size);
    if (records != read.Records)
        Fail("records read outside the runs between damaged stretches");
    for (std::int32_t r = 0; r < Whole.Xtals().Resonances().Count(); ++r)
        if (taken[std::size_t(r)] != Whole.Xtals().Resonances().Items(r).Series().Count())
            Fail("points read outside the runs between damaged stretches");
    // Records of the oldest versions carry no notes: only notes that the last run brings tell.
    if (!lastNotes.empty() && lastNotes != Whole.Notes().Strings())
        Fail("the notes are not those of the last run");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string file = pellion::fuzz::WriteInputFile("input.~pd", Data, Size);
    std::unique_ptr<TAcqDataContainer> container;
    bool read = false;
    try {
        read = ReadBackupFile(file, container);
    } catch (const std::exception& E) {
        Fail(std::string("the backup reader raised: ") + E.what());
    }
    if (!container)
        return 0;
    CheckContainer(*container);
    if (!read)
        return 0;
    // A save must never go over the backup itself.
    if (container->FileName().empty() || container->FileName() == file)
        Fail("a read backup proposes no data file of its own");
    CheckStretches(container->BackupRecordsRead(), std::int64_t(Size));
    CheckRunsReadAlone(Data, Size, *container);
    return 0;
}
