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

// Appends one record to the crystal's and overtone's file, creating the file (header and block
// 2080) when it is missing or empty. FitResults must hold at least five values; the good-point
// range of Measurement.MeasData must lie inside its DecayCurveY. Nothing is written when either
// check fails. A record torn by a kill at the file's end is cut off first, so that the new
// one follows the last whole record. The record goes out in one write and the file is closed
// after it.
void AppendDecayToFile(const std::string& Base, std::int32_t XtalIndex, std::int32_t Overtone,
                       const TCaptureItemMeasurement& Measurement, const TDoubleArray& FitResults,
                       double LastFitPar1, double LastFitPar0);

// Replaces Decays with the whole records of the file: a record the file ends inside (a kill
// during an append) is left out and logged. Raises on a bad header or a structural error, and
// then leaves Decays as they were.
void ReadDecayFile(TResDecays& Decays, const std::string& FileName);
// The same from a stream positioned after the file header; the position where a torn last
// record begins, or -1.
std::int64_t ReadDecayStream(TResDecays& Decays, TStream& Stream);

} // namespace pellion
