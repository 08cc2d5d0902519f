#include "acquisition/core/data/UDecayFiler.h"

#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UDecayFilerRecords.h"
#include "common/UFileStreamParser.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellion {

namespace decayfile {

namespace {

constexpr std::size_t DecayArrayStep = 1000;
constexpr std::int32_t StoredFitResultCount = 5;
// The smallest tag-11 array: its tag and its count.
constexpr std::int64_t EmptyDoubleArrayBytes = 2 + 4;

// Items 2 to 10 of a record.
void ReadDecaySettings(TResDecay& Decay, TStream& Stream) {
    ReadInt32(Decay.DecayAverage, Stream);
    ReadDouble(Decay.SamplingFreq, Stream);
    ReadDouble(Decay.DriveFreq, Stream);
    ReadDouble(Decay.MixFreq, Stream);
    ReadDouble(Decay.DriveGain, Stream);
    ReadDouble(Decay.SignalGain, Stream);
    ReadDouble(Decay.AcqTime, Stream);
    ReadInt32(Decay.FirstGoodPoint, Stream);
    ReadInt32(Decay.LastGoodPoint, Stream);
}

void ReadCurve(TDoubleArray& Values, TRecordRead Mode, TStream& Stream) {
    if (Mode == TRecordRead::rrValues) {
        ReadDoubleArray(Values, Stream);
        return;
    }
    ReadExpectedBID(tagDoubleArray, Stream);
    const std::int32_t count = ReadInt32(Stream);
    if (count < 0)
        throw EFileParserException("Invalid count \"" + std::to_string(count) + "\" when parsing stream");
    if (count > Stream.BytesLeft() / 8)
        throw EReadError();
    Stream.Seek(std::int64_t(count) * 8, TSeekOrigin::soCurrent);
}

// Every raw decay takes at least an empty array's bytes, so a damaged average is refused
// before it sizes anything.
void ReadRawDecays(TResDecay& Decay, TRecordRead Mode, TStream& Stream) {
    if (Decay.DecayAverage < 0)
        throw EFileParserException("Invalid count \"" + std::to_string(Decay.DecayAverage) +
                                   "\" when parsing stream");
    if (Decay.DecayAverage > Stream.BytesLeft() / EmptyDoubleArrayBytes)
        throw EReadError();
    Decay.RawDecays.assign(Mode == TRecordRead::rrValues ? std::size_t(Decay.DecayAverage) : 1, TDoubleArray());
    for (std::int32_t i = 0; i < Decay.DecayAverage; ++i)
        ReadCurve(Decay.RawDecays[Mode == TRecordRead::rrValues ? std::size_t(i) : 0], Mode, Stream);
}

// Version 4 stored the fit's decay and frequency first and the resonance's last parameters
// after: the fitted values move out and the last parameters take their places.
void ReadFitResults(TResDecay& Decay, std::uint16_t Version, TStream& Stream) {
    Decay.Fit.assign(StoredFitResultCount, 0.0);
    ReadDoubleArray(Decay.Fit, Stream);
    if (Version < 4)
        return;
    Decay.FittedFreq = Decay.Fit[1];
    Decay.FittedDec = Decay.Fit[0];
    ReadDouble(Decay.Fit[1], Stream);
    ReadDouble(Decay.Fit[0], Stream);
}

TResDecay ReadDecayRecord(TStream& Stream, TRecordRead Mode) {
    TResDecay decay;
    const std::uint16_t version = ReadBlockHeader(bidDecayRecord, DecayRecordVersion, Stream);
    ReadDecaySettings(decay, Stream);
    decay.UsingRawDecs = version == 3;
    if (version >= 4)
        ReadBool(decay.UsingRawDecs, Stream);
    if (decay.UsingRawDecs)
        ReadRawDecays(decay, Mode, Stream);
    else
        ReadCurve(decay.Decay, Mode, Stream);
    if (version >= 1)
        ReadFitResults(decay, version, Stream);
    decay.Version = version;
    return decay;
}

// True at the end of the stream or before a record's block header; the position stays.
bool AtRecordBoundary(TStream& Stream) {
    const std::int64_t at = Stream.Position();
    const std::int64_t left = Stream.BytesLeft();
    if (left == 0)
        return true;
    bool head = false;
    if (left >= 4) {
        const std::int16_t bid = ReadInt16(Stream);
        head = bid == bidDecayRecord && ReadUInt16(Stream) <= DecayRecordVersion;
    }
    Stream.SetPosition(at);
    return head;
}

// A record that reads but ends where no record begins either has damage behind it, or a
// damaged count of its own made it run on into the next record: then a whole record begins
// inside it (found from Start), and it is dropped in favour of that one.
bool RanIntoTheNextRecord(TStream& Stream, std::int64_t Start, std::int64_t& Next) {
    if (AtRecordBoundary(Stream))
        return false;
    const std::int64_t end = Stream.Position();
    Next = NextWholeRecord(Stream, Start);
    Stream.SetPosition(end);
    return Next < end;
}

} // namespace

const std::vector<std::uint8_t>& Head() {
    static const std::vector<std::uint8_t> head = [] {
        TMemoryStream bytes;
        WriteFileHeader(ProgramFileHeader.Magic, ProgramFileHeader.FileID, bytes);
        WriteBlockHeader(bidDecayFile, DecayFileVersion, bytes);
        return bytes.Bytes();
    }();
    return head;
}

void ReadHead(TStream& Stream, const std::string& FileName) {
    ReadFileHeader(Stream, FileName, ProgramFileHeader.Magic, ProgramFileHeader.FileID);
    ReadBlockHeader(bidDecayFile, DecayFileVersion, Stream);
}

void WriteRecord(const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults, double LastFitPar1,
                 double LastFitPar0, TStream& Stream) {
    const TDecayMeasSettings& settings = Measurement.DecayMeasSettings;
    const TKRSeriesMeasData& data = Measurement.MeasData;
    WriteBlockHeader(bidDecayRecord, DecayRecordVersion, Stream);
    WriteInt32(settings.DecayAverage, Stream);
    WriteDouble(settings.DecaySamplingFreq, Stream);
    WriteDouble(settings.XtalDriveFreq, Stream);
    WriteDouble(settings.MixFreq, Stream);
    WriteDouble(settings.XtalDriveGain, Stream);
    WriteDouble(settings.DecayGain, Stream);
    WriteDouble(data.AcqTime, Stream);
    WriteInt32(data.FirstGoodDecayPoint, Stream);
    WriteInt32(data.LastGoodDecayPoint, Stream);
    WriteByte(0, Stream);  // one fitted curve, never the raw decays
    WriteDoubleArray(data.DecayCurveY, data.FirstGoodDecayPoint, data.LastGoodDecayPoint, Stream);
    WriteDoubleArray(FitResults, StoredFitResultCount, Stream);
    WriteDouble(LastFitPar1, Stream);
    WriteDouble(LastFitPar0, Stream);
}

// A candidate is tried by its shape alone, so that a search through a long damaged stretch
// never reads values.
std::int64_t NextWholeRecord(TStream& Stream, std::int64_t From) {
    for (std::int64_t at = From + 1; at < Stream.Size(); ++at) {
        at = FindBlockHeader(Stream, at, bidDecayRecord, DecayRecordVersion);
        if (at >= Stream.Size())
            break;
        Stream.SetPosition(at);
        try {
            ReadDecayRecord(Stream, TRecordRead::rrShape);
            return at;
        } catch (const Exception&) {
        }
    }
    return Stream.Size();
}

TRecordWalk WalkRecords(TStream& Stream, TRecordRead Mode, TResDecays* Decays) {
    TRecordWalk walk;
    std::size_t count = 0;
    while (Stream.BytesLeft() > 0) {
        const std::int64_t start = Stream.Position();
        try {
            TResDecay decay = ReadDecayRecord(Stream, Mode);
            std::int64_t next = 0;
            if (RanIntoTheNextRecord(Stream, start, next)) {
                walk.Damages.push_back({start, next, "The record runs into the next one"});
                Stream.SetPosition(next);
                continue;
            }
            if (Decays) {
                if (count == Decays->size())
                    Decays->resize(Decays->size() + DecayArrayStep);
                (*Decays)[count] = std::move(decay);
            }
            ++count;
        } catch (const Exception& E) {
            const std::int64_t next = NextWholeRecord(Stream, start);
            walk.Damages.push_back({start, next, E.Message()});
            Stream.SetPosition(next);
        }
    }
    if (Decays)
        Decays->resize(count);
    walk.Count = std::int64_t(count);
    return walk;
}

} // namespace decayfile

using namespace decayfile;

std::string DecayFileName(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone) {
    return Base + "_X" + std::to_string(std::int64_t(XtalIndex) + 1) + "_R" + std::to_string(Overtone) + ".bdc";
}

namespace {

// The records from the stream's position on; a failed read leaves the caller's as they were.
TDecayFileDamages ReadRecordsInto(TResDecays& Decays, TStream& Stream) {
    TResDecays read;
    TDecayFileDamages damages = WalkRecords(Stream, TRecordRead::rrValues, &read).Damages;
    Decays = std::move(read);
    return damages;
}

} // namespace

TDecayFileDamages ReadDecayStream(TResDecays& Decays, TStream& Stream) {
    ReadBlockHeader(bidDecayFile, DecayFileVersion, Stream);
    return ReadRecordsInto(Decays, Stream);
}

// A damaged head costs only itself: the records behind it are found by their shape, as behind
// a damaged record. A file in which none is found is refused with what the head check raised.
TDecayFileDamages ReadWholeDecayStream(TResDecays& Decays, TStream& Stream, const std::string& FileName) {
    try {
        ReadHead(Stream, FileName);
    } catch (const Exception& E) {
        const std::int64_t first = NextWholeRecord(Stream, -1);
        if (first >= Stream.Size())
            throw;
        Stream.SetPosition(first);
        TDecayFileDamages damages = ReadRecordsInto(Decays, Stream);
        damages.insert(damages.begin(), TDecayFileDamage{0, first, E.Message()});
        return damages;
    }
    return ReadRecordsInto(Decays, Stream);
}

void ReadDecayFile(TResDecays& Decays, const std::string& FileName) {
    std::unique_ptr<TFileStream> stream = OpenFileForRead(FileName);
    const TDecayFileDamages damages = ReadWholeDecayStream(Decays, *stream, FileName);
    for (const TDecayFileDamage& d : damages) {
        if (d.Start == 0) {
            AcqDataCntnrLog().Error("The head of the decay file \"" + FileName + "\" is damaged (" + d.Error +
                                    "); its records are read from byte " + std::to_string(d.End));
            continue;
        }
        AcqDataCntnrLog().Error("Skipped " + std::to_string(d.End - d.Start) + " bytes of the decay file \"" + FileName +
                                "\" from byte " + std::to_string(d.Start) + " (" + d.Error + "); " +
                                (d.End < stream->Size() ? "reading goes on at byte " + std::to_string(d.End)
                                                        : std::string("no whole record follows")));
    }
}

} // namespace pellion
