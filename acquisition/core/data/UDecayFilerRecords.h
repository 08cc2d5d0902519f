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

// What a walk keeps: every record's values, or only its shape (the arrays are stepped over),
// to find where the whole records of a file end without reading their values.
enum class TRecordRead { rrValues, rrShape };

struct TRecordWalk {
    TDecayFileDamages Damages;  // in file order
    std::int64_t Count = 0;     // whole records
};

// Reads records from the position to the end. A record that does not read (damaged, or torn at
// the end by a kill during an append) begins a damaged stretch, which ends where the next whole
// record does. Decays (when given) receives the records read.
TRecordWalk WalkRecords(TStream& Stream, TRecordRead Mode, TResDecays* Decays);

// Where the next whole record begins after From (from 0 with From -1), or the end of the stream.
std::int64_t NextWholeRecord(TStream& Stream, std::int64_t From);

} // namespace pellion::decayfile
