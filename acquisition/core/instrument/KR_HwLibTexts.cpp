// Diagnostics: the library's trace words and the texts written when a decay goes wrong.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

#include "rtl/DelphiRtl.h"

#include <algorithm>

namespace pellion {

namespace {

// Line separator for every diagnostic text. No line ends with it.
const char* const CRLF = "\r\n";

// "Name=value" lines joined by CRLF.
class TFieldLines {
public:
    // Every value is widened to int64 before IntToStr, so 32-bit unsigned fields print without a
    // sign and bools print as 0 or 1.
    template <class T>
    TFieldLines& Add(const char* Name, T Value) {
        Line(std::string(Name) + "=" + IntToStr(std::int64_t(Value)));
        return *this;
    }
    TFieldLines& Line(const std::string& Text) {
        // A separator is added only before a non-first line. An empty first line therefore leaves
        // FText empty, and the next line is joined without a separator.
        if (!FText.empty())
            FText += CRLF;
        FText += Text;
        return *this;
    }
    const std::string& Text() const { return FText; }

private:
    std::string FText;
};

// Length is clamped to 0..buffer size, so a negative length gives "" and an oversized one stops at
// the buffer's end. For example, Length 3 of {1, 2, 3, 4} gives "1, 2, 3".
std::string SpiBytes(const TSpiBuffer& Buffer, std::int32_t Length) {
    const std::int32_t used = std::clamp<std::int32_t>(Length, 0, std::int32_t(Buffer.size()));
    std::string text;
    for (std::int32_t i = 0; i < used; ++i)
        text += (i ? ", " : "") + IntToStr(Buffer[std::size_t(i)]);
    return text;
}

// Prints the four bytes in decimal, lowest byte first: 0x01020304 gives "4 3 2 1".
std::string TraceBytes(std::uint32_t Trace) {
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += (i ? " " : "") + IntToStr((Trace >> (8 * i)) & 0xFF);
    return text;
}

} // namespace

// Position is set from FProgramTrace even when no link is bound. In that case DecayTrace stays 0
// and -999 is returned without calling the link.
std::int32_t TLinkDeviceOps::GetTraceValues(std::uint32_t& DecayTrace, std::int32_t& Position) {
    Position = FProgramTrace;
    DecayTrace = 0;
    if (!FLink.Bound())
        return -999;
    return Link().TraceValue(&DecayTrace);
}

std::string TLinkDeviceOps::DecayDiagnosticText() {
    std::uint32_t decayTrace = 0;
    std::int32_t position = 0;
    // The return value is printed as four bytes. When unbound, -999 (0xFFFFFC19) shows as "25 252
    // 255 255".
    const std::uint32_t controlTrace = std::uint32_t(GetTraceValues(decayTrace, position));
    TBinaryMeasSettings settings;
    GetLastDownloadedSettings(settings);
    std::string text = "Decay Cmd returned after " + IntToStr(FDecayElapsedMs) + " ms" + CRLF +
                       "DLL trace position : " + TraceBytes(controlTrace) + CRLF + "DLL decay position : " +
                       TraceBytes(decayTrace) + CRLF + CRLF + "LocalMeasSettings:" + CRLF +
                       BinarySettingsToText(settings);
    TInstrumentStatus status;
    // The instrument status section is appended only when a valid decay status exists.
    if (GetDecayStatus(status) == 1)
        text += std::string(CRLF) + "InstrumentStatusFromDecay:" + CRLF + StatusToText(status);
    return text;
}

// One Name=value line per field in this fixed order, followed by the SPI command and answer bytes
// each clamped to their buffers.
std::string TLinkDeviceOps::BinarySettingsToText(const TBinaryMeasSettings& S) {
    TFieldLines lines;
    lines.Add("SetTemperature", S.SetTemperature)
        .Add("DecayAverage", S.DecayAverage)
        .Add("DecayType", S.DecayType)
        .Add("DecayLength", S.DecayLength)
        .Add("DecaySamplingRatio", S.DecaySamplingRatio)
        .Add("DecayGain", S.DecayGain)
        .Add("XtalDriveGain", S.XtalDriveGain)
        .Add("XtalDriveFreq", S.XtalDriveFreq)
        .Add("XtalDrivePhase", S.XtalDrivePhase)
        .Add("XtalDriveTime", S.XtalDriveTime)
        .Add("AfterDecayDelay", S.AfterDecayDelay)
        .Add("MixFreq", S.MixFreq)
        .Add("MixPhase", S.MixPhase)
        .Add("OverheatThreshold", S.OverheatThreshold)
        .Add("XtalRlySettlingTime", S.XtalRlySettlingTime)
        .Line("SpiCmd: " + SpiBytes(S.SpiCmdBuffer, S.SpiCmdLength))
        .Line("SpiAns: " + SpiBytes(S.SpiAnswerBuffer, S.SpiAnswerLength));
    return lines.Text();
}

std::string TLinkDeviceOps::StatusToText(const TInstrumentStatus& S) {
    TFieldLines lines;
    lines.Add("RecordLength", S.RecordLength)
        .Add("SoftwVerMajor", S.SoftwVerMajor)
        .Add("SoftwVerMinor", S.SoftwVerMinor)
        .Add("UsbProtocolVer", S.UsbProtocolVer)
        .Add("AfterDecayDelay", S.AfterDecayDelay)
        .Add("ChamberType", S.ChamberType)
        .Add("XTalMode", S.XTalMode)
        .Add("SetRelayState", S.SetRelayState)
        .Add("SoftwareType", S.SoftwareType)
        .Add("EndPointOverflow", S.EndPointOverflow)
        .Add("NoBulkReadActive", S.NoBulkReadActive)
        .Add("WaveformDone", S.WaveformDone)
        .Add("ReadRequestActive", S.ReadRequestActive)
        .Add("SpiComBits", S.SpiComBits)
        .Add("ChamberAnswer", S.ChamberAnswer)
        .Add("SamplingRatio", S.SamplingRatio)
        .Add("DAC_SetTempCtrl", S.DAC_SetTempCtrl)
        .Add("DAC_SetDDS_Ctrl", S.DAC_SetDDS_Ctrl)
        .Add("DAC_SetMix_Ctrl", S.DAC_SetMix_Ctrl)
        .Add("AD_ReadSetTemp", S.AD_ReadSetTemp)
        .Add("AD_ReadActTemp", S.AD_ReadActTemp)
        .Add("DataSizeHigh", S.DataSizeHigh)
        .Add("DataSizeLow", S.DataSizeLow)
        .Add("EpSzAutoInHigh", S.EpSzAutoInHigh)
        .Add("EpSzAutoInLow", S.EpSzAutoInLow)
        .Add("ExciteTime", S.ExciteTime)
        .Add("AverageNumber", S.AverageNumber)
        .Add("AverageRemain", S.AverageRemain)
        .Add("SettlingTime", S.SettlingTime)
        .Add("Overheated", S.Overheated)
        .Add("HardwareVersion", S.HardwareVersion)
        .Add("GeneralStatus", S.GeneralStatus);
    return lines.Text();
}

} // namespace pellion
