// Conversions between engineering units and the instrument's device words.
#include "acquisition/core/instrument/UVtKInstruments.h"

#include "rtl/DelphiRtl.h"

#include <cmath>
#include <limits>

namespace pellion {

namespace {

// 2^32: a DDS word is the frequency as a fraction of the reference clock, scaled to 32 bits.
constexpr double TwoPow32 = 4294967296.0;

struct TAmplifierRange {
    double DacMax;
    double GainMin;
    double GainMax;
};

// An enum value matching neither case falls through to the throw.
TAmplifierRange AmplifierRange(const TMainPcbLimitsAndValues& Limits, TAmplificationDAC Amplifier) {
    switch (Amplifier) {
    case TAmplificationDAC::adDecay:
        return {double(Limits.DecayDacMax), Limits.DecayGainMin, Limits.DecayGainMax};
    case TAmplificationDAC::adDrive:
        return {double(Limits.DriveDacMax), Limits.DriveGainMin, Limits.DriveGainMax};
    }
    throw EInstrumentError("Unknown amplification DAC");
}

// A damaged configuration record applied without its check can leave the clock NaN, zero or
// negative; no device word may come from such a clock.
double UsableDdsRefClock(const TMainPcbLimitsAndValues& Limits) {
    const double clock = Limits.DDSRefClock;
    // The negated comparison also rejects NaN, since every comparison with NaN is false; the same
    // pattern guards the frequency checks below.
    if (!(clock > 0) || !std::isfinite(clock))
        throw EInstrumentError("Cannot convert with the DDS reference clock " + FloatToStr(clock) + " Hz");
    return clock;
}

} // namespace

std::uint32_t TKCommonInstr::FreqToDdsInt(double Hz) {
    if (!(Hz >= 0))
        throw EInstrumentError("Cannot convert the frequency " + FloatToStr(Hz) + " Hz to a DDS word");
    // Truncation rounds down: with a 180 MHz clock, 45 MHz gives 0.25 × 2^32 = 1073741824;
    // frequencies at or above the clock saturate at the largest 32-bit word.
    const double word = std::trunc(Hz / UsableDdsRefClock(InstrSettings()) * TwoPow32);
    if (word > 4294967295.0)
        return 4294967295u;
    return std::uint32_t(word);
}

// Inverse of FreqToDdsInt: word × clock / 2^32.
double TKCommonInstr::DdsIntToFreq(std::uint32_t Word) { return double(Word) * InstrSettings().DDSRefClock / TwoPow32; }

// The round trip gives the frequency the synthesiser can actually produce, never above the request
// while the word is not saturated.
double TKCommonInstr::ActualDDSFrequency(double Hz) { return DdsIntToFreq(FreqToDdsInt(Hz)); }

std::uint16_t TKCommonInstr::GainToDacLevel(TAmplificationDAC Amplifier, double Gain) {
    const TAmplifierRange range = AmplifierRange(InstrSettings(), Amplifier);
    // Clamping first makes out-of-range gains map to level 0 or DacMax.
    const double gain = std::clamp(Gain, range.GainMin, range.GainMax);
    // The scale is logarithmic: with GainMin 1, GainMax 100 and DacMax 650, a gain of 10 gives
    // round(650 × ln 10 / ln 100) = 325.
    const double level =
        double(Round(range.DacMax * std::log(gain / range.GainMin) / std::log(range.GainMax / range.GainMin)));
    return std::uint16_t(std::min(level, range.DacMax));
}

double TKCommonInstr::DacLevelToGain(std::uint16_t Level, TAmplificationDAC Amplifier) {
    const TAmplifierRange range = AmplifierRange(InstrSettings(), Amplifier);
    // Inverse of GainToDacLevel: level 325 with the same range gives 1 × exp(325 × ln 100 / 650) =
    // 10.
    return range.GainMin * std::exp(Level * std::log(range.GainMax / range.GainMin) / range.DacMax);
}

double TKCommonInstr::ActualXtalDriveGain(double Gain) {
    return DacLevelToGain(GainToDacLevel(TAmplificationDAC::adDrive, Gain), TAmplificationDAC::adDrive);
}

double TKCommonInstr::ActualDecayGain(double Gain) {
    return DacLevelToGain(GainToDacLevel(TAmplificationDAC::adDecay, Gain), TAmplificationDAC::adDecay);
}

std::uint16_t TKCommonInstr::SamplingFreqToSamplingRatio(double Hz) {
    if (!(Hz > 0))
        throw EInstrumentError("Cannot convert the sampling frequency " + FloatToStr(Hz) + " Hz to a sampling ratio");
    // The sampling clock is the reference divided by 12 and then by the ratio: 180 MHz / 12 / 1
    // MHz gives 15, while any request above 30 MHz rounds to a ratio of 0, which
    // SamplingRatioToSamplingFreq rejects.
    const double ratio = double(Round(UsableDdsRefClock(InstrSettings()) / 12 / Hz));
    // Rates low enough to need a ratio above 65535 cannot be set.
    if (ratio > std::numeric_limits<std::uint16_t>::max())
        throw EInstrumentError("The sampling frequency " + FloatToStr(Hz) + " Hz is too low for the instrument");
    return std::uint16_t(ratio);
}

double TKCommonInstr::SamplingRatioToSamplingFreq(std::uint16_t Ratio) {
    if (Ratio == 0)
        throw EInstrumentError("A sampling ratio of 0 has no sampling frequency");
    return InstrSettings().DDSRefClock / 12 / Ratio;
}

double TKCommonInstr::TotalGainMax() {
    const TMainPcbLimitsAndValues limits = InstrSettings();
    return limits.DriveGainMax * limits.DecayGainMax;
}

double TKCommonInstr::TotalGainMin() {
    const TMainPcbLimitsAndValues limits = InstrSettings();
    return limits.DriveGainMin * limits.DecayGainMin;
}

double TKCommonInstr::TotalSignalGain(const TDecayMeasSettings& Settings) {
    const TMainPcbLimitsAndValues limits = InstrSettings();
    // Each gain is taken relative to its minimum, so the total is 1 when both amplifiers sit at
    // their minimum gain.
    return (Settings.XtalDriveGain / limits.DriveGainMin) * (Settings.DecayGain / limits.DecayGainMin);
}

std::int32_t TKCommonInstr::FirstGoodDecayIndex(double SamplingHz) {
    // The number of samples inside DecayDiscardTime: 20 µs at 1 MHz gives index 20.
    return std::int32_t(Round(InstrSettings().DecayDiscardTime * SamplingHz));
}

// The two gold electrodes (19300 kg/m3 each side) load the quartz (2648 kg/m3, shear-wave
// velocity 3340 m/s) and pull the overtones below n times the fundamental.
double TKCommonInstr::EstimateOvertoneFrequency(std::int32_t Overtone, double F0, double GoldThickness) {
    // The fundamental is returned without the electrode correction.
    if (Overtone == 1)
        return F0;
    // With F0 5 MHz and GoldThickness 1e-7 the bracket is about 5000000 − 21822 Hz, so overtone 3
    // estimates about 14934534 Hz.
    return Overtone * (F0 - 2 * F0 * F0 / 2648 / 3340 * 38600 * GoldThickness);
}

void TKCommonInstr::GetTrueDriveAndNewMixFreq(TDecayMeasSettings& Settings) {
    // Both frequencies are replaced by the values their 32-bit DDS words reproduce.
    Settings.XtalDriveFreq = ActualDDSFrequency(Settings.XtalDriveFreq);
    Settings.MixFreq = ActualDDSFrequency(Settings.MixFreq);
}

} // namespace pellion
