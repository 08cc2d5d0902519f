// Block 2050 of a resonance (data and backup record), stitching, and the lap-indexed export.
#include "acquisition/core/data/UResonances.h"

#include "common/UFileStreamParser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellion {

namespace {

// The version passed both when the data block header is written and when it is read back.
constexpr std::uint16_t DataVersion = 0;
// The version stamped on backup records. Parsing keeps the version that ReadBlockHeader returns,
// and that version decides which index CheckBackupIndex expects.
constexpr std::uint16_t ResonanceBlockVersion = 1;
// These byte sizes let CheckCount bound a count read from the stream against the bytes left,
// before anything is reserved or read.
constexpr std::int64_t SectionBytes = 8;           // Start, Length
constexpr std::int64_t ArrayHeaderBytes = 6;       // tag, count
// Each point takes one double in each of the time, F and D arrays.
constexpr std::int64_t PointBytes = 3 * 8;         // time, F, D
constexpr double SecondsPerDay = 86400.0;

// Summed in 64 bits, so many int32 lengths cannot overflow the total.
std::int64_t SectionPoints(const TAcqSections& Sections) {
    std::int64_t points = 0;
    for (const TAcqSection& s : Sections)
        points += s.Length;
    return points;
}

// Refuses a negative count, or one whose items plus the fixed bytes after them exceed what the
// stream has left. For example, 100 points at 24 bytes plus 18 header bytes need 2418 bytes.
void CheckCount(std::int64_t Count, std::int64_t BytesEach, std::int64_t FixedBytes, TStream& Stream,
                const char* What) {
    if (Count < 0 || Count * BytesEach + FixedBytes > Stream.BytesLeft())
        throw EFileParserException(std::string("Invalid ") + What + " \"" + std::to_string(Count) +
                                   "\" when parsing stream");
}

// Laps are array indices of the export: a section must lie within the int32 laps.
TAcqSection ReadSection(TStream& Stream) {
    TAcqSection s;
    s.Start = ReadInt32(Stream);
    s.Length = ReadInt32(Stream);
    // Start 2147483000 with length 1000 reaches past 2147483647, the int32 maximum, and is
    // refused.
    if (s.Start < 0 || s.Length < 0 ||
        std::int64_t(s.Start) + s.Length > std::numeric_limits<std::int32_t>::max())
        throw EFileParserException("Invalid acquisition section (" + std::to_string(s.Start) + ", " +
                                   std::to_string(s.Length) + ") when parsing stream");
    return s;
}

TAcqSections ReadSections(std::int32_t Count, TStream& Stream) {
    TAcqSections sections;
    // Every caller checks Count with CheckCount first, so this reservation is bounded by the
    // stream's size.
    sections.reserve(std::size_t(Count));
    for (std::int32_t i = 0; i < Count; ++i)
        sections.push_back(ReadSection(Stream));
    return sections;
}

void WriteSection(const TAcqSection& Section, TStream& Stream) {
    WriteInt32(Section.Start, Stream);
    WriteInt32(Section.Length, Stream);
}

// Sections of a data file that do not count its points: every point is kept, the sections cut
// down to them, or one more section laid after the last lap over the points they leave out.
// False when they matched.
bool MendSections(TAcqSections& Sections, std::int32_t PointCount) {
    // Sections (0,10) and (20,5) count 15 points. With 18 points a section (25,3) is added after
    // lap 25. With 12 points the last becomes (20,2). With 8 points (20,5) is dropped and (0,10)
    // is cut to (0,8).
    const std::int64_t points = SectionPoints(Sections);
    if (points == PointCount)
        return false;
    if (points < PointCount) {
        std::int64_t lapEnd = 0;
        for (const TAcqSection& s : Sections)
            lapEnd = std::max(lapEnd, std::int64_t(s.Start) + s.Length);
        const std::int64_t missing = PointCount - points;
        if (lapEnd + missing > std::numeric_limits<std::int32_t>::max())
            throw EFileParserException("Acquisition sections do not match the point count \"" +
                                       std::to_string(PointCount) + "\" when parsing stream");
        Sections.push_back({std::int32_t(lapEnd), std::int32_t(missing)});
        return true;
    }
    // Cuts from the back. The lengths sum to more than the excess, so the loop ends before the
    // list runs out, and a point count of 0 leaves no sections.
    for (std::int64_t excess = points - PointCount; excess > 0;) {
        TAcqSection& last = Sections.back();
        const std::int64_t cut = std::min<std::int64_t>(excess, last.Length);
        last.Length -= std::int32_t(cut);
        excess -= cut;
        if (last.Length == 0)
            Sections.pop_back();
    }
    return true;
}

TDoubleArray ReadPointArray(std::int32_t Count, TStream& Stream) {
    TDoubleArray values;
    ReadDoubleArray(values, Stream);
    // A stored array whose own count differs from the header's point count is refused, which keeps
    // the three arrays in step.
    if (values.size() != std::size_t(Count))
        throw EFileParserException("Expected " + std::to_string(Count) + " values but read " +
                                   std::to_string(values.size()) + " when parsing stream");
    return values;
}

void WriteChunk(const TResBackupChunk& Chunk, TStream& Stream) {
    WriteResBackupChunkHead(Chunk, Stream);
    // A record with no new points is only its head, with no sections or arrays after it.
    if (Chunk.NewPointCount <= 0)
        return;
    WriteDoubleArray(Chunk.Times, Stream);
    WriteDoubleArray(Chunk.Freqs, Stream);
    WriteDoubleArray(Chunk.Dis, Stream);
}

// A copy of values From .. From + Count - 1 of a stored array.
TDoubleArray Slice(const TDoubleArray& Values, std::int32_t From, std::int32_t Count) {
    // Checked in size_t, so From + Count cannot overflow int32.
    if (From < 0 || Count < 0 || std::size_t(From) + std::size_t(Count) > Values.size())
        throw ERangeError();
    return TDoubleArray(Values.begin() + From, Values.begin() + From + Count);
}

} // namespace

// ---- Backup record

void WriteResBackupChunkHead(const TResBackupChunk& Chunk, TStream& Stream) {
    // The layout is the header, index and point count. Only when there are new points do the last
    // section as it now stands, the count of new sections and the sections themselves follow.
    WriteBlockHeader(bidResonance, Chunk.Version, Stream);
    WriteInt32(Chunk.Index, Stream);
    WriteInt32(Chunk.NewPointCount, Stream);
    if (Chunk.NewPointCount <= 0)
        return;
    WriteSection(Chunk.LastSection, Stream);
    WriteInt32(std::int32_t(Chunk.NewSections.size()), Stream);
    for (const TAcqSection& s : Chunk.NewSections)
        WriteSection(s, Stream);
}

TResBackupChunk ParseResBackupChunk(TStream& Stream) {
    TResBackupChunk chunk;
    chunk.Version = ReadBlockHeader(bidResonance, ResonanceBlockVersion, Stream);
    chunk.Index = ReadInt32(Stream);
    chunk.NewPointCount = ReadInt32(Stream);
    if (chunk.NewPointCount <= 0)
        return chunk;
    // The last section, the section count, the arrays' headers and their points must all fit.
    CheckCount(chunk.NewPointCount, PointBytes, SectionBytes + 4 + 3 * ArrayHeaderBytes, Stream, "point count");
    chunk.LastSection = ReadSection(Stream);
    const std::int32_t m = ReadInt32(Stream);
    // The points' bytes, now known, count as bytes that must follow, so a section count cannot use
    // up the room the arrays need.
    CheckCount(m, SectionBytes, 3 * ArrayHeaderBytes + PointBytes * chunk.NewPointCount, Stream, "section count");
    chunk.NewSections = ReadSections(m, Stream);
    chunk.Times = ReadPointArray(chunk.NewPointCount, Stream);
    chunk.Freqs = ReadPointArray(chunk.NewPointCount, Stream);
    chunk.Dis = ReadPointArray(chunk.NewPointCount, Stream);
    return chunk;
}

// FLastBackupSavedResIndex is the last point already in a record, so From is the first new point.
// For example, 10 points with saved index 5 give From 6 and 4 new points. The last saved section
// is sent again because it may have grown since.
TResBackupChunk TResonance::BackupChunkHead(std::int32_t& From) const {
    TResBackupChunk chunk;
    chunk.Version = ResonanceBlockVersion;
    chunk.Index = FResIndex;
    chunk.NewPointCount = FSeries->Count() - FLastBackupSavedResIndex - 1;
    From = FLastBackupSavedResIndex + 1;
    if (chunk.NewPointCount > 0) {
        chunk.LastSection = AcqSection(FLastBackupSavedSectionCount - 1);
        for (std::int32_t i = FLastBackupSavedSectionCount; i < FAcqSectionCount; ++i)
            chunk.NewSections.push_back(AcqSection(i));
    }
    return chunk;
}

TResBackupChunk TResonance::MakeBackupChunk() const {
    TResSeries& series = *FSeries;
    // The attribute lock is held across the head and the slices, so the counts and the arrays
    // describe the same moment. Both the normal path and the exception path release it.
    series.AcquireAttributes();
    try {
        std::int32_t from = 0;
        TResBackupChunk chunk = BackupChunkHead(from);
        if (chunk.NewPointCount > 0) {
            chunk.Times = Slice(series.GetXValues(), from, chunk.NewPointCount);
            chunk.Freqs = Slice(series.AcqFreqs(), from, chunk.NewPointCount);
            chunk.Dis = Slice(series.AcqDis(), from, chunk.NewPointCount);
        }
        series.ReleaseAttributes();
        return chunk;
    } catch (...) {
        series.ReleaseAttributes();
        throw;
    }
}

void TResonance::BackupChunkTaken(const TResBackupChunk& Chunk) {
    // The saved section count moves on only when new sections went out. Otherwise the last
    // section, sent again with each record, is still the one being extended.
    if (Chunk.NewPointCount > 0 && !Chunk.NewSections.empty())
        FLastBackupSavedSectionCount = FAcqSectionCount;
    FLastBackupSavedResIndex += Chunk.NewPointCount;  // the last point the record covers
}

// The record is put together first and written in one go; the bookkeeping moves on only when
// the stream took it.
void TResonance::WriteBackupDataToStream(TStream& Stream) {
    // If WriteBuffer throws, BackupChunkTaken is not reached, so the next record carries these
    // points again.
    const TResBackupChunk chunk = MakeBackupChunk();
    TMemoryStream record;
    WriteChunk(chunk, record);
    Stream.WriteBuffer(record.Memory(), record.Size());
    BackupChunkTaken(chunk);
}

// Advances the bookkeeping as if a record had been written, without copying points. From returns
// the first point index the head covers.
TResBackupChunk TResonance::TakeBackupChunkHead(std::int32_t& From) {
    TResSeries& series = *FSeries;
    series.AcquireAttributes();
    TResBackupChunk chunk;
    try {
        chunk = BackupChunkHead(From);
    } catch (...) {
        series.ReleaseAttributes();
        throw;
    }
    series.ReleaseAttributes();
    // The bookkeeping advances only after the lock is released, and only when the head was built.
    BackupChunkTaken(chunk);
    return chunk;
}

void TResonance::CheckBackupIndex(const TResBackupChunk& Chunk) const {
    // Records of version 1 and later name the resonance by its index over all sensors, and older
    // ones by its index within its sensor.
    const std::int32_t expected = Chunk.Version >= 1 ? FResIndex : FIndexInXtal;
    Assert(Chunk.Index == expected, " Wrong resonance index");
}

void TResonance::CheckBackupData(const TResBackupChunk& Chunk) const {
    CheckBackupIndex(Chunk);
    if (Chunk.NewPointCount <= 0)
        return;
    // The sections afterwards must count the points afterwards.
    TAcqSections sections = FAcqSections.empty() ? TAcqSections{TAcqSection{}} : FAcqSections;
    sections.back() = Chunk.LastSection;
    sections.insert(sections.end(), Chunk.NewSections.begin(), Chunk.NewSections.end());
    const std::int64_t points = std::int64_t(FSeries->Count()) + Chunk.NewPointCount;
    // Take 100 points in (0,100) and a 5-point record with last section (0,103) and new section
    // (110,2). The sections give 103 + 2 = 105 = 100 + 5, so the record is accepted.
    if (SectionPoints(sections) != points || points > std::numeric_limits<std::int32_t>::max())
        throw EFileParserException("Backup sections of resonance " + std::to_string(Chunk.Index) +
                                   " do not match its points");
}

void TResonance::ApplyBackupData(const TResBackupChunk& Chunk) {
    // Everything is checked before the first change, so a refused record leaves this resonance as
    // it was.
    CheckBackupData(Chunk);
    if (Chunk.NewPointCount <= 0)
        return;
    AppendReadPoints(Chunk.Times, Chunk.Freqs, Chunk.Dis);
    FInclude = true;
    if (FAcqSections.empty())
        FAcqSections.push_back(TAcqSection{});
    FAcqSections.back() = Chunk.LastSection;
    FAcqSections.insert(FAcqSections.end(), Chunk.NewSections.begin(), Chunk.NewSections.end());
    FAcqSectionCount = std::int32_t(FAcqSections.size());
    FUnsavedAcqData = true;
}

void TResonance::ReadBackupDataFromStream(TStream& Stream) { ApplyBackupData(ParseResBackupChunk(Stream)); }

// D arrives in units of 1e-6 and is kept as read: scaling it down and up again would change
// the last bit of many values.
void TResonance::AppendReadPoints(const TDoubleArray& Times, const TDoubleArray& Freqs, const TDoubleArray& Dis) {
    // With a positive pressure, each point is added on its own with pressure times overtone.
    // Otherwise the arrays go in with a single call.
    const double pressure = FSeries->actualPressure();
    if (pressure > 0) {
        for (std::size_t i = 0; i < Times.size(); ++i)
            FSeries->AddXY1sY2sP(Times[i], Freqs.at(i), Dis.at(i), pressure * FOvertone);
        return;
    }
    FSeries->AddXsY1sY2s(Times, TDoubleMatrix{Freqs}, TDoubleMatrix{Dis});
}

// ---- Data block

void TResonance::WriteAcqDataToStream(TStream& Stream) {
    TMemoryStream block;
    // The block is built in memory and written in one call. FUnsavedAcqData is cleared only after
    // that write returned.
    WriteBlockHeader(bidResonance, DataVersion, block);
    WriteInt32(FIndexInXtal, block);
    WriteInt32(FSeries->Count(), block);
    WriteInt32(FAcqSectionCount, block);
    // With no sections, neither sections nor values are written, even when the series holds
    // points. The reader then reads no values either.
    if (FAcqSectionCount > 0) {
        for (const TAcqSection& s : FAcqSections)
            WriteSection(s, block);
        FSeries->WriteAllValuesToStream(block);
    }
    Stream.WriteBuffer(block.Memory(), block.Size());
    FUnsavedAcqData = false;
}

void TResonance::ClearSeriesKeepingStart() {
    // The start time is read before the clear and set again after it.
    const TDateTime start = AcqStartTime();
    FSeries->ClearValues();
    SetAcqStartTime(start);
}

// A data file is read whole into a new container; a failed read leaves this resonance empty
// (no sections, no points), never sections without their points. Sections that do not count
// the points are mended rather than losing the measurement (SectionsMended tells).
void TResonance::ReadAcqDataFromStream(TStream& Stream) {
    ReadBlockHeader(bidResonance, DataVersion, Stream);
    ReadInt32(Stream);  // the index in the sensor; the order of the blocks decides
    const std::int32_t pointCount = ReadInt32(Stream);
    const std::int32_t sectionCount = ReadInt32(Stream);
    // Sections are checked against the bytes left before they are reserved or read.
    CheckCount(sectionCount, SectionBytes, 0, Stream, "section count");
    TAcqSections sections = ReadSections(sectionCount, Stream);
    bool mended = false;
    if (sectionCount > 0) {
        CheckCount(pointCount, PointBytes, 3 * ArrayHeaderBytes, Stream, "point count");
        // The point count is checked and the sections mended before anything of this resonance
        // changes, so a refused stream leaves it as it was.
        mended = MendSections(sections, pointCount);
    }
    ClearSeriesKeepingStart();
    FAcqSections.clear();
    FAcqSectionCount = 0;
    FSectionsMended = false;
    if (sectionCount == 0)
        return;
    // Capacity is reserved once, for the point count checked above.
    FSeries->SetArrayCapacity(pointCount);
    FSeries->ReadAllValuesFromStream(Stream, pointCount);
    // Sections are set only after the values were read in full.
    FAcqSections = std::move(sections);
    FAcqSectionCount = std::int32_t(FAcqSections.size());
    FSectionsMended = mended;
    SetInclude(true);
}

// ---- Sections, stitching and export

TAcqSection TResonance::AcqSection(std::int32_t Index) const {
    // Checks both the count field and the vector's size, since the two are kept apart.
    if (Index < 0 || Index >= FAcqSectionCount || std::size_t(Index) >= FAcqSections.size())
        throw ERangeError("Acquisition section " + std::to_string(Index) + " out of range");
    return FAcqSections[std::size_t(Index)];
}

std::int32_t TResonance::AcqLapEnd() const {
    if (FAcqSections.empty())
        return 0;
    // The lap after the last section, taken from the last section only.
    return FAcqSections.back().Start + FAcqSections.back().Length;
}

void TResonance::AppendAcqData(TResonance& ResToAdd, double TimeToAddToAddedData, std::int32_t LapOffset) {
    // Appending to itself and appending an empty source both do nothing. For example, a source
    // section (0,50) with offset 120 becomes (120,50).
    if (&ResToAdd == this || ResToAdd.FSeries->Count() == 0)
        return;
    TAcqSections added = ResToAdd.FAcqSections;
    for (TAcqSection& s : added) {
        // All sections are shifted on a copy before the series changes, so an out-of-range lap
        // throws with nothing appended.
        if (LapOffset < 0 || std::int64_t(s.Start) + s.Length + LapOffset > std::numeric_limits<std::int32_t>::max())
            throw ERangeError("Stitched laps out of range");
        s.Start += LapOffset;
    }
    FSeries->AddSeries(*ResToAdd.FSeries, TimeToAddToAddedData);
    FAcqSections.insert(FAcqSections.end(), added.begin(), added.end());
    FAcqSectionCount = std::int32_t(FAcqSections.size());
    FUnsavedAcqData = true;
}

void TResonance::CopyValuesToArrays(TDoubleArray& Ts, TDoubleArray& Fs, TDoubleArray& Ds) {
    TResSeries& series = *FSeries;
    series.AcquireAttributes();
    try {
        const std::int32_t count = series.Count();
        // Only Ts is checked here; the loop checks each lap against all three arrays.
        Assert(Ts.size() >= std::size_t(count), "Destination arrays are too short to copy all values.");
        const TDoubleArray& xs = series.GetXValues();
        // What the user sees is what goes out: the compensated F while that is shown.
        const TDoubleArray& fs = series.GetY1Values(0);
        const TDoubleArray& ds = series.AcqDis();
        const double start = series.XOffset();
        std::int32_t p = 0;
        // Points are stored in section order, and p walks through them as each section spreads its
        // points over its laps. Sections (0,3) and (5,2) put points 0 to 2 at laps 0 to 2 and
        // points 3 and 4 at laps 5 and 6.
        for (std::int32_t k = 0; k < FAcqSectionCount; ++k) {
            const TAcqSection s = AcqSection(k);
            for (std::int64_t lap = s.Start; lap < std::int64_t(s.Start) + s.Length; ++lap) {
                const std::size_t j = std::size_t(lap);
                if (p >= count || j >= Ts.size() || j >= Fs.size() || j >= Ds.size())
                    throw ERangeError("Lap " + std::to_string(lap) + " outside the export arrays");
                // A lap that already has a time keeps it. A NaN slot gets the seconds since the
                // series' X offset, since X counts in days.
                if (std::isnan(Ts[j]))
                    Ts[j] = (xs[std::size_t(p)] - start) * SecondsPerDay;
                Fs[j] = fs[std::size_t(p)];
                Ds[j] = ds[std::size_t(p)];
                ++p;
            }
        }
    } catch (...) {
        series.ReleaseAttributes();
        throw;
    }
    series.ReleaseAttributes();
}

} // namespace pellion
