// Appending decays: the filer's memory of where each file's whole records end, the cheap check
// that a file is still as the filer left it, and the repair of a file it must read whole first.

#include "acquisition/core/data/UDecayFiler.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UDecayFilerRecords.h"
#include "common/UFileStreamParser.h"
#include "platform/SpecialFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellion {

using namespace decayfile;

namespace {

constexpr std::int64_t CopyChunkBytes = 1 << 20;

// The name the file is really created under, so that the check for an existing file looks
// where the creation writes (a bare name lands in the user folder).
std::string ResolvedDecayFileName(const std::string& FileName) {
    if (FileName.find('/') == std::string::npos)
        return GetUserAppDataFolder(std::string(), true) + FileName;
    return FileName;
}

// What tells a file changed behind the filer's back: another file under the name, another
// size, or another change time (which every write sets, and which no program can set back).
struct TFileState {
    bool Exists = false;
    std::int64_t Size = 0;
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t ChangeSec = 0, ChangeNsec = 0;
};

TFileState StatFile(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0)
        return {};
    return {true, std::int64_t(st.st_size), std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
            std::int64_t(st.st_ctim.tv_sec), std::int64_t(st.st_ctim.tv_nsec)};
}

bool HeadReads(const std::string& FileName) {
    try {
        std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
        ReadHead(*file, FileName);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void CopyBytes(TStream& From, std::int64_t Offset, std::int64_t Count, TStream& To) {
    std::vector<std::uint8_t> chunk;
    From.SetPosition(Offset);
    for (std::int64_t left = Count; left > 0; left -= std::int64_t(chunk.size())) {
        chunk.resize(std::size_t(std::min(left, CopyChunkBytes)));
        From.ReadBuffer(chunk.data(), std::int64_t(chunk.size()));
        To.WriteBuffer(chunk.data(), std::int64_t(chunk.size()));
    }
}

// A file name beside FileName that no file has yet.
std::string FreeAsideName(const std::string& FileName, std::int64_t Offset) {
    const std::string stem = FileName + "." + std::to_string(Offset);
    std::string name = stem + ".~crpt";
    for (int n = 2; std::filesystem::exists(name); ++n)
        name = stem + "-" + std::to_string(n) + ".~crpt";
    return name;
}

// Bytes that are about to leave the decay file go into a file of their own first: a damaged
// head or record may still be salvaged by hand, and a failed copy changes nothing.
std::string KeepAside(const std::string& FileName, std::int64_t Offset, std::int64_t Count) {
    std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
    const std::string aside = FreeAsideName(FileName, Offset);
    std::unique_ptr<TDataFileStream> out = CreateDataFile(aside);
    CopyBytes(*file, Offset, Count, *out);
    out->Commit();
    return aside;
}

// True for the bytes of a head that a creation cut short: nothing in them is worth keeping.
bool IsCutHead(const std::string& FileName, std::int64_t Size) {
    if (Size >= HeadBytes)
        return false;
    std::vector<std::uint8_t> bytes(std::size_t(Size), 0);
    std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
    file->ReadBuffer(bytes.data(), Size);
    return std::equal(bytes.begin(), bytes.end(), Head().begin());
}

// A damaged head's bytes go aside and a sound head takes their place. Records that begin in
// the head's place (a head cut short or missing) move behind the new head in a copy that
// replaces the file; otherwise the head is written over in place, and whatever lies between
// it and the first whole record stays as a damaged stretch that readers step over.
void ReplaceHead(const std::string& FileName, std::int64_t Size, std::int64_t FirstRecord, const std::string& Error) {
    const std::int64_t damaged = std::min(FirstRecord, HeadBytes);
    const std::string aside = damaged > 0 ? KeepAside(FileName, 0, damaged) : std::string();
    AcqDataCntnrLog().Error("The head of the decay file \"" + FileName + "\" is damaged (" + Error + "); " +
                            (aside.empty() ? std::string("it was missing")
                                           : "its " + std::to_string(damaged) + " bytes were moved to \"" + aside + "\"") +
                            ", and a sound head now precedes the records from byte " + std::to_string(FirstRecord));
    if (FirstRecord >= HeadBytes) {
        std::unique_ptr<TFileStream> file = OpenFileForAppend(FileName);
        file->SetPosition(0);
        file->WriteBuffer(Head().data(), HeadBytes);
        file->Close();
        return;
    }
    std::unique_ptr<TDataFileStream> copy = CreateDataFile(FileName);
    copy->WriteBuffer(Head().data(), HeadBytes);
    {
        std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
        CopyBytes(*file, FirstRecord, Size - FirstRecord, *copy);
    }
    copy->Commit();
}

// The bytes behind the last whole record go aside and are cut off.
void CutTailAside(const std::string& FileName, std::int64_t Offset, std::int64_t Size, const std::string& Error) {
    const std::string aside = KeepAside(FileName, Offset, Size - Offset);
    AcqDataCntnrLog().Error("The " + std::to_string(Size - Offset) + " bytes behind the last whole record of \"" +
                            FileName + "\" (from byte " + std::to_string(Offset) + ": " + Error +
                            ") were moved to \"" + aside + "\"; the next record follows the last whole one");
    std::filesystem::resize_file(FileName, std::uintmax_t(Offset));
}

struct TWholeRecords {
    std::int64_t End = 0;
    std::int64_t Count = 0;
};

// Reads the file whole and makes it fit for the next record: whole records up to its end, and
// a sound head. The tail goes first, so that every offset kept aside is the file's own. Nothing
// when no whole record follows a damaged head: the file is made again.
std::optional<TWholeRecords> MakeFitForAppend(const std::string& FileName) {
    std::int64_t size = 0;
    std::string headError;
    TRecordWalk walk;
    {
        std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
        size = file->Size();
        try {
            ReadHead(*file, FileName);
        } catch (const Exception& E) {
            headError = E.Message();
            file->SetPosition(0);
        }
        walk = WalkRecords(*file, nullptr);
    }
    const std::int64_t firstRecord = headError.empty() ? HeadBytes : walk.First;
    if (!headError.empty() && firstRecord >= size) {
        if (IsCutHead(FileName, size)) {
            AcqDataCntnrLog().Error("The decay file \"" + FileName + "\" lacks its head; it is made again");
        } else {
            const std::string aside = KeepAside(FileName, 0, size);
            AcqDataCntnrLog().Error("The decay file \"" + FileName + "\" holds no whole record (" + headError +
                                    "); its " + std::to_string(size) + " bytes were moved to \"" + aside +
                                    "\", and it is made again");
        }
        return std::nullopt;
    }
    if (!walk.Damages.empty() && walk.Damages.back().End >= size) {
        const TDecayFileDamage& tail = walk.Damages.back();
        CutTailAside(FileName, tail.Start, size, tail.Error);
        size = tail.Start;
    }
    if (!headError.empty()) {
        ReplaceHead(FileName, size, firstRecord, headError);
        size += HeadBytes - std::min(firstRecord, HeadBytes);
    }
    return TWholeRecords{size, walk.Count};
}

} // namespace

void TDecayFiler::AppendDecayToFile(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone,
                                    const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                                    double LastFitPar1, double LastFitPar0) {
    const std::string fileName = ResolvedDecayFileName(DecayFileName(Base, XtalIndex, Overtone));
    // Gathered first: a record that cannot be assembled leaves the file untouched, and a crash
    // leaves whole records (a new file's head goes out with its first record).
    TMemoryStream record;
    WriteRecord(Measurement, FitResults, LastFitPar1, LastFitPar0, record);

    const TFileState state = StatFile(fileName);
    std::optional<TWholeRecords> whole;
    const auto known = FFiles.find(fileName);
    if (known != FFiles.end()) {
        const TFileEnd& e = known->second;
        if (state.Exists && state.Device == e.Device && state.Inode == e.Inode && state.Size == e.End &&
            state.ChangeSec == e.ChangeSec && state.ChangeNsec == e.ChangeNsec && HeadReads(fileName))
            whole = TWholeRecords{e.End, e.Count};
        else
            AcqDataCntnrLog().InfoMsg("The decay file \"{}\" changed since the last append; it is read again", fileName);
        FFiles.erase(known);
    }
    if (!whole && state.Exists && state.Size > 0)
        whole = MakeFitForAppend(fileName);

    if (whole) {
        std::unique_ptr<TFileStream> file = OpenFileForAppend(fileName);
        // Another program may have written since the look above: never behind bytes not read.
        if (file->Size() != whole->End)
            throw EWriteError("The decay file \"" + fileName + "\" changed while a decay was appended to it");
        file->WriteBuffer(record.Memory(), record.Size());
        file->FlushBuffers();
        file->Close();
    } else {
        TMemoryStream bytes(Head());
        bytes.Seek(0, TSeekOrigin::soEnd);
        bytes.WriteBuffer(record.Memory(), record.Size());
        std::unique_ptr<TDataFileStream> file = CreateDataFile(fileName, TFileSaveMode::fsmGrowInPlace);
        file->WriteBuffer(bytes.Memory(), bytes.Size());
        file->Commit();
        whole = TWholeRecords{HeadBytes, 0};
    }
    const TFileState after = StatFile(fileName);
    FFiles[fileName] = TFileEnd{whole->End + record.Size(), whole->Count + 1, after.Device, after.Inode,
                                after.ChangeSec, after.ChangeNsec};
}

std::int64_t TDecayFiler::RecordCount(const std::string& FileName) const {
    const auto known = FFiles.find(ResolvedDecayFileName(FileName));
    return known == FFiles.end() ? -1 : known->second.Count;
}

void AppendDecayToFile(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone,
                       const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                       double LastFitPar1, double LastFitPar0) {
    TDecayFiler().AppendDecayToFile(Base, XtalIndex, Overtone, Measurement, FitResults, LastFitPar1, LastFitPar0);
}

} // namespace pellion
