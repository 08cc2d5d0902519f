#include "acquisition/core/data/UDecayFiler.h"

#include "acquisition/core/UVtTypes.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "common/UFileStreamParser.h"
#include "platform/SpecialFolders.h"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellion {

namespace {

constexpr std::size_t DecayArrayStep = 1000;
constexpr std::int32_t StoredFitResultCount = 5;
// The smallest tag-11 array: its tag and its count.
constexpr std::int64_t EmptyDoubleArrayBytes = 2 + 4;

// The name the file is really created under, so that the check for an existing file looks
// where the creation writes (a bare name lands in the user folder).
std::string ResolvedDecayFileName(const std::string& FileName) {
    if (FileName.find('/') == std::string::npos)
        return GetUserAppDataFolder(std::string(), true) + FileName;
    return FileName;
}

// An empty file is a creation that was cut short: it is created again, header and all.
bool HasContent(const std::string& FileName) {
    struct stat st {};
    return ::stat(FileName.c_str(), &st) == 0 && st.st_size > 0;
}

void WriteDecayRecord(const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                      double LastFitPar1, double LastFitPar0, TStream& Stream) {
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

// What a record read keeps: everything, or only its shape (the arrays are stepped over), to
// find where the whole records of a file end without reading their values.
enum class TRecordRead { rrValues, rrShape };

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

TResDecay ReadDecayRecord(TStream& Stream, TRecordRead Mode = TRecordRead::rrValues) {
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

// Where the next whole record begins after From, or the end of the stream. A candidate is
// tried by its shape alone, so that a search through a long damaged stretch never reads values.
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

// Reads records up to the end. A record that does not read (damaged, or torn at the end by a
// kill during an append) begins a damaged stretch, which ends where the next whole record does.
TDecayFileDamages ReadRecords(TStream& Stream, TRecordRead Mode, TResDecays* Decays) {
    TDecayFileDamages damages;
    std::size_t count = 0;
    while (Stream.BytesLeft() > 0) {
        const std::int64_t start = Stream.Position();
        try {
            TResDecay decay = ReadDecayRecord(Stream, Mode);
            std::int64_t next = 0;
            if (RanIntoTheNextRecord(Stream, start, next)) {
                damages.push_back({start, next, "The record runs into the next one"});
                Stream.SetPosition(next);
                continue;
            }
            if (Decays) {
                if (count == Decays->size())
                    Decays->resize(Decays->size() + DecayArrayStep);
                (*Decays)[count++] = std::move(decay);
            }
        } catch (const Exception& E) {
            const std::int64_t next = NextWholeRecord(Stream, start);
            damages.push_back({start, next, E.Message()});
            Stream.SetPosition(next);
        }
    }
    if (Decays)
        Decays->resize(count);
    return damages;
}

// A file holding less than its header and block is a creation cut short: it starts again.
constexpr std::int64_t DecayFileHeadBytes = 20 + 4 + 4;

// A file name beside FileName that no file has yet.
std::string FreeAsideName(const std::string& FileName, std::int64_t Offset) {
    const std::string stem = FileName + "." + std::to_string(Offset);
    std::string name = stem + ".~crpt";
    for (int n = 2; std::filesystem::exists(name); ++n)
        name = stem + "-" + std::to_string(n) + ".~crpt";
    return name;
}

// The bytes from Offset to the end go into a file of their own before they leave the decay
// file: a damaged record may still be salvaged by hand, and a failed copy cuts nothing.
void KeepTailAside(const std::string& FileName, std::int64_t Offset, const std::string& Error) {
    std::vector<std::uint8_t> tail;
    {
        std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
        tail.resize(std::size_t(file->Size() - Offset));
        file->SetPosition(Offset);
        file->ReadBuffer(tail.data(), std::int64_t(tail.size()));
    }
    const std::string aside = FreeAsideName(FileName, Offset);
    std::unique_ptr<TDataFileStream> out = CreateDataFile(aside);
    out->WriteBuffer(tail.data(), std::int64_t(tail.size()));
    out->Commit();
    AcqDataCntnrLog().Error("The " + std::to_string(tail.size()) + " bytes behind the last whole record of \"" +
                            FileName + "\" (from byte " + std::to_string(Offset) + ": " + Error +
                            ") were moved to \"" + aside + "\"; the next record follows the last whole one");
    std::filesystem::resize_file(FileName, std::uintmax_t(Offset));
}

// Makes the file end with a whole record, so that the next one can follow it. A file without
// its whole head is emptied to be made again. True when the file still holds its head.
bool PrepareAppend(const std::string& FileName) {
    TDecayFileDamages damages;
    std::int64_t size = 0;
    {
        std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
        size = file->Size();
        if (size < DecayFileHeadBytes) {
            file.reset();
            AcqDataCntnrLog().Error("The decay file \"" + FileName + "\" lacks its head; it is made again");
            std::filesystem::resize_file(FileName, 0);
            return false;
        }
        file->SetPosition(DecayFileHeadBytes);
        damages = ReadRecords(*file, TRecordRead::rrShape, nullptr);
    }
    if (!damages.empty() && damages.back().End >= size)
        KeepTailAside(FileName, damages.back().Start, damages.back().Error);
    return true;
}

} // namespace

std::string DecayFileName(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone) {
    return Base + "_X" + std::to_string(std::int64_t(XtalIndex) + 1) + "_R" + std::to_string(Overtone) + ".bdc";
}

void AppendDecayToFile(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone,
                       const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                       double LastFitPar1, double LastFitPar0) {
    const std::string fileName = ResolvedDecayFileName(DecayFileName(Base, XtalIndex, Overtone));
    // Gathered first: a record that cannot be assembled leaves the file untouched, and a crash
    // leaves whole records (a new file's header and block go out with its first record).
    TMemoryStream bytes;
    const bool append = HasContent(fileName) && PrepareAppend(fileName);
    if (!append) {
        WriteFileHeader(ProgramFileHeader.Magic, ProgramFileHeader.FileID, bytes);
        WriteBlockHeader(bidDecayFile, DecayFileVersion, bytes);
    }
    WriteDecayRecord(Measurement, FitResults, LastFitPar1, LastFitPar0, bytes);

    if (append) {
        std::unique_ptr<TFileStream> file = OpenFileForAppend(fileName);
        file->WriteBuffer(bytes.Memory(), bytes.Size());
        file->FlushBuffers();
        file->Close();
    } else {
        std::unique_ptr<TDataFileStream> file = CreateDataFile(fileName, TFileSaveMode::fsmGrowInPlace);
        file->WriteBuffer(bytes.Memory(), bytes.Size());
        file->Commit();
    }
}

TDecayFileDamages ReadDecayStream(TResDecays& Decays, TStream& Stream) {
    ReadBlockHeader(bidDecayFile, DecayFileVersion, Stream);
    TResDecays read;
    TDecayFileDamages damages = ReadRecords(Stream, TRecordRead::rrValues, &read);
    Decays = std::move(read);  // a failed read leaves the caller's records as they were
    return damages;
}

void ReadDecayFile(TResDecays& Decays, const std::string& FileName) {
    std::unique_ptr<TFileStream> stream = OpenProgramFile(FileName);
    const TDecayFileDamages damages = ReadDecayStream(Decays, *stream);
    for (const TDecayFileDamage& d : damages)
        AcqDataCntnrLog().Error("Skipped " + std::to_string(d.End - d.Start) + " bytes of the decay file \"" + FileName +
                                "\" from byte " + std::to_string(d.Start) + " (" + d.Error + "); " +
                                (d.End < stream->Size() ? "reading goes on at byte " + std::to_string(d.End)
                                                        : std::string("no whole record follows")));
}

} // namespace pellion
