#pragma once
// Decay files: every measured decay of a resonance appended, with its settings and fit, to the
// ".bdc" file of its crystal and overtone, and such files (older record versions too) read
// back for the service window's decay view.
// Not synchronised: one thread appends to a given file at a time; the file lock keeps a reader
// of another program out while a record is written.

#include "acquisition/core/instrument/UCaptureItemMeasurement.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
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
struct TDecayFileDamage {
    std::int64_t Start = 0;  // where the stretch begins
    std::int64_t End = 0;    // where the next whole record begins, or the end of the stream
    std::string Error;       // what reading a record at Start raised
};
using TDecayFileDamages = std::vector<TDecayFileDamage>;

// Appends one record to the crystal's and overtone's file, creating the file (header and block
// 2080) when it is missing or empty. FitResults must hold at least five values; the good-point
// range of Measurement.MeasData must lie inside its DecayCurveY. Nothing is written when either
// check fails. The new record follows the last whole one: a damaged stretch between whole
// records stays where it is (readers step over it), and bytes behind the last whole record
// that hold none (a record torn by a kill, a damaged last record) are first kept aside in a
// file of their own, the decay file's name + "." + their offset + ".~crpt", and only then cut
// off. The record goes out in one write and the file is closed after it.
void AppendDecayToFile(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone,
                       const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                       double LastFitPar1, double LastFitPar0);

// Replaces Decays with the whole records of the file. A damaged stretch costs only the records
// it holds: reading goes on at the next whole record, and each stretch is logged once. Raises
// on a bad header or file block, and then leaves Decays as they were.
void ReadDecayFile(TResDecays& Decays, const std::string& FileName);
// The same from a stream positioned after the file header, without the log: the damaged
// stretches, in file order.
TDecayFileDamages ReadDecayStream(TResDecays& Decays, TStream& Stream);

} // namespace pellion
