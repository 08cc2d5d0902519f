#pragma once
// Decay files: every measured decay of a resonance appended, with its settings and fit, to the
// ".bdc" file of its crystal and overtone, and such files (older record versions too) read
// back for the service window's decay view.
// Not synchronised: one thread appends to a given file at a time; the file lock keeps a reader
// of another program out while a record is written.

#include "acquisition/core/instrument/UCaptureItemMeasurement.h"
#include "common/URecordWalk.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pellion {

struct TResDecay {
    std::int32_t DecayAverage = 0;
    double SamplingFreq = 0;
    double DriveFreq = 0;
    double MixFreq = 0;
    double DriveGain = 0;
    double SignalGain = 0;
    TDateTime AcqTime = 0;
    std::int32_t FirstGoodPoint = 0;
    std::int32_t LastGoodPoint = 0;
    double FittedFreq = 0;
    double FittedDec = 0;
    TDoubleArray Fit;
    TDoubleArray Decay;
    TDoubleMatrix RawDecays;
    bool UsingRawDecs = false;
    std::uint16_t Version = 0;
};

using TResDecays = std::vector<TResDecay>;

// Block ids and the newest versions written.
constexpr std::int16_t bidDecayFile = 2080;
constexpr std::uint16_t DecayFileVersion = 0;
constexpr std::int16_t bidDecayRecord = 2081;
constexpr std::uint16_t DecayRecordVersion = 4;

// Base + "_X" + (XtalIndex + 1) + "_R" + Overtone + ".bdc".
std::string DecayFileName(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone);

// A stretch of a decay file that holds no whole record: a record damaged on the disk, or one
// torn by a kill during an append when the stretch reaches the end. Positions in the stream.
using TDecayFileDamage = TStreamDamage;
using TDecayFileDamages = TStreamDamages;

// Appends to the decay files of one acquisition. For every file it has written it keeps where
// the whole records end and how many there are, so that an append never reads the file again
// and costs as much at the millionth record as at the tenth. Before each append it checks,
// cheaply, that the file is still as it left it: the same file (device and inode), the same
// size, the same change time and a head that reads. A file changed behind its back, or one it
// has not written yet, is read whole first and made fit for the next record: a damaged head is
// replaced, bytes behind the last whole record are cut off, and both are first kept aside in a
// file of their own, the decay file's name + "." + their offset + ".~crpt". A damaged stretch
// between whole records stays where it is (readers step over it), and a file that holds no
// whole record is made again (its bytes kept aside unless they are a head cut short). So the
// record always goes into a file that reads back. It goes out in one write and the file is
// closed after it.
// Not synchronised: one thread appends (the container's callers hold the container lock).
class TDecayFiler {
public:
    // FitResults must hold at least five values; the good-point range of Measurement.MeasData
    // must lie inside its DecayCurveY. Nothing is written when either check fails. The file
    // (header and block 2080) is created when it is missing or empty.
    void AppendDecayToFile(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone,
                           const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                           double LastFitPar1, double LastFitPar0);
    // The whole records of a file this filer appended to; -1 for any other file.
    std::int64_t RecordCount(const std::string& FileName) const;
    // Forgets every file: the next append to each reads it whole again.
    void Clear() { FFiles.clear(); }

private:
    struct TFileEnd {
        std::int64_t End = 0;    // where the last whole record ends: the file's size
        std::int64_t Count = 0;  // whole records
        std::uint64_t Device = 0, Inode = 0;
        std::int64_t ChangeSec = 0, ChangeNsec = 0;
    };

    std::map<std::string, TFileEnd> FFiles;  // by the name the file is written under
};

// One append by a filer that knows no file: the file is read whole first.
void AppendDecayToFile(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone,
                       const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                       double LastFitPar1, double LastFitPar0);

// Replaces Decays with the whole records of the file. A damaged stretch costs only the records
// it holds: reading goes on at the next whole record, and each stretch is logged once. What
// reads as a record but has a whole record beginning inside it (a damaged count, or bytes that
// only look like a record's start) is a damaged stretch too. A damaged head costs only itself:
// the records behind it are found by their shape. Raises, and then leaves Decays as they were,
// when the head is damaged and no whole record follows it.
void ReadDecayFile(TResDecays& Decays, const std::string& FileName);
// The same from a stream at the file's first byte, without the log: the damaged stretches in
// file order, a damaged head first (from 0 to the first whole record, empty when the file
// begins with one). FileName only names the file in the messages.
TDecayFileDamages ReadWholeDecayStream(TResDecays& Decays, TStream& Stream, const std::string& FileName);
// The records from a stream positioned after the file header (block 2080 first), without the
// log: the damaged stretches, in file order.
TDecayFileDamages ReadDecayStream(TResDecays& Decays, TStream& Stream);

} // namespace pellion
