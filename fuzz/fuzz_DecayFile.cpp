// Reads the input as a decay file. A read either raises one of our exceptions (never another,
// never a crash or an allocation sized by a damaged count) or gives records whose shape
// matches their version and damaged stretches that lie in order inside the file, with the
// records back to back between them: each run of records between two stretches, behind a
// sound head of its own, reads alone as the same records and without damage. A failed read
// leaves the caller's records as they were. Then a decay is appended to the input as to a file
// an acquisition left: the append never raises and loses no byte (a damaged head and what it
// cuts off lie aside, a head cut short excepted), and the file then reads, with every record
// read before and the new decay last.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UDecayFiler.h"
#include "common/UFileStreamParser.h"
#include "common/UStreams.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

constexpr std::size_t DecayFileHeaderSize = 24;

void CheckShape(const TResDecay& Decay) {
    if (Decay.Version > DecayRecordVersion)
        Fail("a record of a newer version was read");
    if (Decay.UsingRawDecs) {
        if (std::int64_t(Decay.RawDecays.size()) != Decay.DecayAverage || !Decay.Decay.empty())
            Fail("raw decays that do not match their average");
    } else if (!Decay.RawDecays.empty()) {
        Fail("raw decays in a record of one curve");
    }
    if (Decay.Version == 3 && !Decay.UsingRawDecs)
        Fail("a version-3 record without raw decays");
    if (Decay.Version == 0 ? !Decay.Fit.empty() : Decay.Fit.size() < 5)
        Fail("fit results of the wrong length for the version");
}

// A marker record that a failed read must leave in place.
TResDecays Marked() {
    TResDecays decays(1);
    decays[0].DecayAverage = -12345;
    return decays;
}

bool StillMarked(const TResDecays& Decays) { return Decays.size() == 1 && Decays[0].DecayAverage == -12345; }

// A head missing altogether is told as an empty stretch at 0; every other stretch holds bytes.
void CheckStretches(const TDecayFileDamages& Damages, std::int64_t Size) {
    std::int64_t after = 0;
    for (const TDecayFileDamage& d : Damages) {
        const bool missingHead = &d == &Damages.front() && d.Start == 0 && d.End == 0;
        if (d.Start < after || (d.End <= d.Start && !missingHead) || d.End > Size)
            Fail("damaged stretches out of order or outside the file");
        after = d.End;
    }
}

bool SameBits(const TDoubleArray& A, const TDoubleArray& B) {
    return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size() * sizeof(double)) == 0);
}

// Bit for bit: a damaged file's values may be NaNs.
bool SameRecord(const TResDecay& A, const TResDecay& B) {
    const auto values = [](const TResDecay& D) {
        return TDoubleArray{D.SamplingFreq, D.DriveFreq, D.MixFreq, D.DriveGain,
                            D.SignalGain, D.AcqTime, D.FittedFreq, D.FittedDec};
    };
    return A.DecayAverage == B.DecayAverage && A.FirstGoodPoint == B.FirstGoodPoint &&
           A.LastGoodPoint == B.LastGoodPoint && A.UsingRawDecs == B.UsingRawDecs && A.Version == B.Version &&
           SameBits(values(A), values(B)) && SameBits(A.Fit, B.Fit) && SameBits(A.Decay, B.Decay) &&
           A.RawDecays.size() == B.RawDecays.size() &&
           std::equal(A.RawDecays.begin(), A.RawDecays.end(), B.RawDecays.begin(), SameBits);
}

std::vector<std::uint8_t> Bytes(const std::string& FileName) {
    std::unique_ptr<TFileStream> file = OpenFileForRead(FileName);
    std::vector<std::uint8_t> bytes(std::size_t(file->Size()));
    if (!bytes.empty())
        file->ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    return bytes;
}

// The decay the harness appends, and the bytes of its record.
TCaptureItemMeasurement Appended() {
    TCaptureItemMeasurement m;
    m.DecayMeasSettings.DecayAverage = 1;
    m.MeasData.AcqTime = 46123.25;
    m.MeasData.DecayCurveY = {3, -1, 4, -1, 5};
    m.MeasData.LastGoodDecayPoint = 4;
    return m;
}
const TDoubleArray AppendedFit{1e-6, 4.95e6, 0, 0, 0};

const std::vector<std::uint8_t>& AppendedFile() {
    static const std::vector<std::uint8_t> bytes = [] {
        const std::string base = pellion::fuzz::FuzzHome() + "/fresh";
        AppendDecayToFile(base, 0, 1, Appended(), AppendedFit, 0, 0);
        return Bytes(DecayFileName(base, 0, 1));
    }();
    return bytes;
}

bool IsAppended(const TResDecay& Decay) {
    return Decay.AcqTime == Appended().MeasData.AcqTime && Decay.Decay == Appended().MeasData.DecayCurveY;
}

// The files the append moved bytes into, removed as they are found.
std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> TakeAsideFiles(const std::string& FileName) {
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> aside;
    const std::filesystem::path path(FileName);
    const std::string prefix = path.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || !name.ends_with(".~crpt"))
            continue;
        aside.emplace_back(std::stoll(name.substr(prefix.size())), Bytes(entry.path().string()));
        std::filesystem::remove(entry.path());
    }
    return aside;
}

constexpr std::size_t DecayFileHeadSize = DecayFileHeaderSize + 4;

// The records read are the runs between the damaged stretches, in order, and nothing else: a
// stretch at 0 is a damaged head, otherwise the file's sound head precedes the first run.
void CheckRunsReadAlone(const std::uint8_t* Data, std::size_t Size, const TDecayFileDamages& Damages,
                        const TResDecays& Decays) {
    const std::vector<std::uint8_t>& fresh = AppendedFile();
    std::size_t at = !Damages.empty() && Damages.front().Start == 0 ? 0 : DecayFileHeadSize;
    std::size_t next = 0;  // the first record of the run
    const auto run = [&](std::size_t End) {
        if (at >= End)
            return;
        std::vector<std::uint8_t> bytes(fresh.begin(), fresh.begin() + DecayFileHeadSize);
        bytes.insert(bytes.end(), Data + at, Data + End);
        TMemoryStream alone(std::move(bytes));
        TResDecays decays;
        try {
            if (!ReadWholeDecayStream(decays, alone, "run").empty())
                Fail("a run between damaged stretches reads alone with damage");
        } catch (const Exception&) {
            Fail("a run between damaged stretches does not read alone");
        }
        if (decays.empty() || decays.size() > Decays.size() - next)
            Fail("a run between damaged stretches holds other records than the read gave");
        for (const TResDecay& decay : decays)
            if (!SameRecord(decay, Decays[next++]))
                Fail("a run between damaged stretches reads alone as other records");
    };
    for (const TDecayFileDamage& d : Damages) {
        run(std::size_t(d.Start));
        at = std::max(at, std::size_t(d.End));
    }
    run(Size);
    if (next != Decays.size())
        Fail("records read outside the runs between damaged stretches");
}

// The append keeps every byte: those it moved aside lie in files named after their offsets,
// and the file holds a sound head (its own when it had one), the input's other bytes in order,
// then the record. Only a head cut short (a prefix of a sound one) is made again as it is.
void CheckAppend(const std::uint8_t* Data, std::size_t Size, bool ReadBefore, std::size_t RecordsBefore) {
    const std::string base = pellion::fuzz::FuzzHome() + "/inputs/append";
    const std::string name = DecayFileName(base, 0, 1);
    pellion::fuzz::WriteInputFile("append_X1_R1.bdc", Data, Size);
    try {
        AppendDecayToFile(base, 0, 1, Appended(), AppendedFit, 0, 0);
    } catch (const std::exception& E) {
        Fail(std::string("the append raised: ") + E.what());
    }
    const std::vector<std::uint8_t> after = Bytes(name);
    auto aside = TakeAsideFiles(name);
    std::sort(aside.begin(), aside.end());
    const std::vector<std::uint8_t>& fresh = AppendedFile();
    const std::vector<std::uint8_t> head(fresh.begin(), fresh.begin() + DecayFileHeadSize);
    const std::vector<std::uint8_t> record(fresh.begin() + DecayFileHeadSize, fresh.end());
    const bool soundHead = Size >= DecayFileHeadSize && std::equal(head.begin(), head.end(), Data);
    const bool cutHead = Size < DecayFileHeadSize && std::equal(Data, Data + Size, head.begin());
    if (cutHead) {
        if (after != fresh || !aside.empty())
            Fail("a head cut short was not made again");
        return;
    }
    if (aside.size() > (soundHead ? 1u : 2u) || (aside.size() == 2 && aside[0].first != 0))
        Fail("more than a damaged head and a tail moved aside");
    std::vector<std::uint8_t> expected = soundHead ? std::vector<std::uint8_t>() : head;
    std::size_t at = 0;
    for (const auto& [offset, bytes] : aside) {
        if (offset < std::int64_t(at) || bytes.empty() || std::size_t(offset) + bytes.size() > Size ||
            !std::equal(bytes.begin(), bytes.end(), Data + offset))
            Fail("the bytes moved aside are not the input's");
        if (soundHead && offset < std::int64_t(DecayFileHeadSize))
            Fail("bytes of a sound head moved aside");
        expected.insert(expected.end(), Data + at, Data + offset);
        at = std::size_t(offset) + bytes.size();
    }
    expected.insert(expected.end(), Data + at, Data + Size);
    expected.insert(expected.end(), record.begin(), record.end());
    if (after != expected)
        Fail("the append changed the file's bytes or wrote another record");
    TResDecays decays;
    try {
        ReadDecayFile(decays, name);
    } catch (const Exception&) {
        Fail("a file does not read after an append");
    }
    if (decays.empty() || !IsAppended(decays.back()))
        Fail("the appended decay is not the last one read");
    if (decays.size() != (ReadBefore ? RecordsBefore : 0) + 1)
        Fail("the append changed how many earlier records read");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TMemoryStream whole(std::vector<std::uint8_t>(Data, Data + Size));
    TResDecays decays = Marked();
    TDecayFileDamages damages;
    bool read = false;
    try {
        damages = ReadWholeDecayStream(decays, whole, "input.bdc");
        read = true;
    } catch (const Exception&) {
        if (!StillMarked(decays))
            Fail("a failed read changed the caller's records");
    }
    if (read) {
        CheckStretches(damages, whole.Size());
        for (const TResDecay& decay : decays)
            CheckShape(decay);
        CheckRunsReadAlone(Data, Size, damages, decays);
    }
    CheckAppend(Data, Size, read, decays.size());
    return 0;
}
