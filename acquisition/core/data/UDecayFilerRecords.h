#pragma once
// What the decay file's reader and its appender share: the head every decay file begins with,
// the record layout, and the walk over the records that steps over damaged stretches.
// Thread-safe: pure functions over the stream passed in.

#include "acquisition/core/data/UDecayFiler.h"
#include "common/UStreams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pellion::decayfile {

// The program's file header and block 2080: what precedes the first record.
constexpr std::int64_t HeadBytes = 20 + 4 + 4;
const std::vector<std::uint8_t>& Head();

// Raises the header check's texts and the parser's for block 2080; positioned behind the head.
void ReadHead(TStream& Stream, const std::string& FileName);

void WriteRecord(const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults, double LastFitPar1,
                 double LastFitPar0, TStream& Stream);

struct TRecordWalk {
    TDecayFileDamages Damages;  // in file order
    std::int64_t Count = 0;     // whole records
    std::int64_t First = 0;     // where the first whole record begins; the stream's size when none
};

// Reads the whole records from the position to the end, as WalkWholeRecords finds them: what a
// damaged count makes run on over whole records is none, so an append of a record that holds
// no other changes none of the records before it. Decays (when given) receives the records
// read; without it no value is read, only the records' shapes.
TRecordWalk WalkRecords(TStream& Stream, TResDecays* Decays);

} // namespace pellion::decayfile
