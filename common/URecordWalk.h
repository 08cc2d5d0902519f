#pragma once
// Records of the tagged stream that carry no length (backup and decay records), read back
// behind damage: where the whole records lie and the damaged stretches between them.
// Not thread-safe: the stream passed in belongs to the calling thread.

#include "common/UFileStreamParser.h"
#include "common/UStreams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

// Where a record begins and ends in a stream.
struct TRecordPlace {
    std::int64_t Start = 0, End = 0;
    std::size_t Read = 0;  // which read found it: the count of reads that returned before it
};

// A stretch of a stream that holds no whole record, from Start up to (not including) End.
struct TStreamDamage {
    std::int64_t Start = 0;
    std::int64_t End = 0;    // where the next whole record begins, or the end of the stream
    std::string Error;       // what reading a record at Start raised
};
using TStreamDamages = std::vector<TStreamDamage>;

struct TWholeRecordWalk {
    std::vector<TRecordPlace> Records;  // in stream order, back to back with the damaged stretches
    TStreamDamages Damages;             // in stream order
};

// The whole records of blocks BID (versions up to MaxVersion) from the position to the end.
// ReadRecord reads one record at the stream's position and raises an Exception when none is
// there; it is called at every place a header may begin, in order, and afterwards once at the
// start of each damaged stretch for what it raises there. A whole record is one that reads and
// has no whole record beginning inside it: one that a damaged count, or bytes that only look
// like a record's start, make run on over whole records is none. So a place that reads only
// with bytes behind the last whole record never becomes a record by an append (the appended
// record begins inside it), and an append changes none of the records before it. Between whole
// records lie damaged stretches. Leaves the stream at its end.
TWholeRecordWalk WalkWholeRecords(TStream& Stream, std::int16_t BID, std::uint16_t MaxVersion,
                               const std::function<void(TStream&)>& ReadRecord);

} // namespace pellion
