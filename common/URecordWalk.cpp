#include "common/URecordWalk.h"

#include <cstddef>
#include <limits>

namespace pellion {

namespace {

// Every place that reads, in stream order; then, from the last to the first, a place is whole
// when the nearest whole record behind its start begins at or after its end.
std::vector<TRecordPlace> WholeRecordPlaces(TStream& Stream, std::int16_t BID, std::uint16_t MaxVersion,
                                            const std::function<void(TStream&)>& ReadRecord) {
    std::vector<TRecordPlace> places;
    TBlockHeaderScan headers(Stream, BID, MaxVersion);
    for (std::int64_t at = headers.Next(Stream.Position()); at < Stream.Size(); at = headers.Next(at + 1)) {
        Stream.SetPosition(at);
        try {
            ReadRecord(Stream);
            places.push_back({at, Stream.Position(), places.size()});
        } catch (const Exception&) {
        }
    }
    std::size_t whole = places.size();
    std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = places.size(); i-- > 0;)
        if (places[i].End <= nearest) {
            nearest = places[i].Start;
            places[--whole] = places[i];
        }
    places.erase(places.begin(), places.begin() + std::ptrdiff_t(whole));
    return places;
}

// What reading a record at the start of a damaged stretch raises; a record that reads there
// runs on over a whole one.
std::string WhyNoRecordAt(TStream& Stream, std::int64_t At, const std::function<void(TStream&)>& ReadRecord) {
    Stream.SetPosition(At);
    try {
        ReadRecord(Stream);
    } catch (const Exception& E) {
        return E.Message();
    }
    return "The record runs into the next one";
}

} // namespace

TWholeRecordWalk WalkWholeRecords(TStream& Stream, std::int16_t BID, std::uint16_t MaxVersion,
                               const std::function<void(TStream&)>& ReadRecord) {
    std::int64_t at = Stream.Position();
    TWholeRecordWalk walk;
    walk.Records = WholeRecordPlaces(Stream, BID, MaxVersion, ReadRecord);
    const auto damaged = [&](std::int64_t End) {
        if (at < End)
            walk.Damages.push_back({at, End, WhyNoRecordAt(Stream, at, ReadRecord)});
    };
    for (const TRecordPlace& place : walk.Records) {
        damaged(place.Start);
        at = place.End;
    }
    damaged(Stream.Size());
    Stream.SetPosition(Stream.Size());
    return walk;
}

} // namespace pellion
