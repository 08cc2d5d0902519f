/*
 * Turns a failed capture into a text record, keeps the records under FLock and posts
 * WM_CAPTURE_ERRORS to the window set last. A wait result from 200 to 220 picks the fit-failure
 * layout; any other picks the measurement-failure layout, which adds positions, thread stack
 * traces, OS error, memory, command, temperatures and, when verbose, the decay settings.
 * TakeLastFirst empties the store and returns its records newest first; records logged with no
 * window set, or whose post fails, stay until taken.
 */
#include "acquisition/control/controllers/UCaptureErrorRecords.h"

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnThreads.h"
#include "common/UCmnUtilMessages.h"
#include "rtl/DelphiDateTime.h"
#include "rtl/DelphiRtl.h"

#include <cstring>
#include <string>

namespace pellion {

namespace {

// A fit failure reports its find-peak result as the wait result.
constexpr std::int32_t FitFailureFirst = 200;
constexpr std::int32_t FitFailureLast = 220;

std::string Num(double Value) { return FloatToStr(Value); }

// Lowest byte first: 0x01020304 gives "4 3 2 1". The unsigned cast keeps the top byte's shift
// within 0 to 255.
std::string FourBytes(std::int32_t Value) {
    const auto u = static_cast<std::uint32_t>(Value);
    return std::to_string(u & 0xFF) + " " + std::to_string((u >> 8) & 0xFF) + " " + std::to_string((u >> 16) & 0xFF) +
           " " + std::to_string(u >> 24);
}

std::string WaitResultText(std::int32_t WaitResult) {
    switch (WaitResult) {
    case 0: return "WAIT_OBJECT_0";
    case 128: return "WAIT_ABANDONED";
    case 258: return "WAIT_TIMEOUT";
    default: return "Unknown wait result (" + std::to_string(WaitResult) + ")";
    }
}

std::string CommandText(TMeasurementCommand Command) {
    switch (Command) {
    case TMeasurementCommand::mcSetDecayMeasSettings: return "mcSetInstrStatus";
    case TMeasurementCommand::mcGetMeasSettings: return "mcGetInstrStatus";
    case TMeasurementCommand::mcUpdateMeasSettings: return "mcUpdateInstrStatus";
    case TMeasurementCommand::mcUpdateMeasSettingsAndSpiStatus: return "mcUpdateMeasSettingsAndSpiStatus";
    case TMeasurementCommand::mcGetTemperaturesAndDecayCurve: return "mcTemperaturesAndDecayCurve";
    case TMeasurementCommand::mcNone: return "mcNone";
    default: return "Unknown measurement command";
    }
}

std::string FitFailureText(std::int32_t WaitResult) {
    switch (WaitResult) {
    case 201: return "Could not find Lorentzian peak";
    case 210: return "No successful fits";
    case 211: return "Only 1 successful fit";
    case 212: return "Only 2 successful fits";
    // Codes inside the fit range without a case, such as 200 or 220, show their number.
    default: return "Unknown find peak result (" + std::to_string(WaitResult) + ")";
    }
}

void AddMeasurementFailure(TStringArray& L, const TCaptureItem& Item, std::int32_t WaitResult, bool Verbose) {
    L.push_back("Number of times decay gain was adjusted : " + std::to_string(Item.GainAdjustedCounter));
    L.push_back("DLL trace position : " + FourBytes(Item.ErrorDLLTracePosition));
    L.push_back("DLL decay position : " + FourBytes(Item.ErrorDLLDecayPosition));
    L.push_back("Hw position : " + std::to_string(Item.ErrorHwLibPosition));
    if (Item.InstrPositions.empty()) {
        L.push_back("Last DIZUInstr pos empty");
    } else {
        std::string line = "Last DIZUInstr pos :";
        for (std::size_t i = 0; i < Item.InstrPositions.size(); ++i) {
            // When fewer tick counts than positions were kept, the missing ones show as 0.
            const std::int64_t tick = i < Item.InstrPosTickCounts.size() ? Item.InstrPosTickCounts[i] : 0;
            line += " " + std::to_string(Item.InstrPositions[i]) + "(" + std::to_string(tick) + ")";
        }
        L.push_back(line);
    }
    L.push_back(GetNamedThreadsStackTraces(true, true) + "\r\n");
    L.push_back("GetLastError result : " + std::to_string(Item.LastOSError));
    // The text is added only for a non-zero error code.
    if (Item.LastOSError != 0)
        L.push_back(std::string("Last Error as string : ") + std::strerror(int(Item.LastOSError)));
    L.push_back("Avail phys memory : " + std::to_string(Item.Memory.ullAvailPhys));
    L.push_back("Avail virtual memory : " + std::to_string(Item.Memory.ullAvailVirtual));
    L.push_back("WaitResult : " + WaitResultText(WaitResult));
    L.push_back(CommandText(Item.MeasCommand));
    L.push_back(DeviceErrorText(Item.ErrorCode));
    L.push_back("ErrorStr : " + Item.ErrorStr);
    L.push_back("XtalIndex : " + std::to_string(Item.XtalIndex() + 1));
    // With no current instrument the temperatures are left out.
    if (TKCommonInstr* instr = CurrentInstrument.load())
        instr->AddTemperaturesToStrings(L);
    // Without the verbose switch the record ends before the decay settings.
    if (!Verbose)
        return;
    const TDecayMeasSettings& s = Item.DecayMeasSettings;
    L.push_back("DecayAverage : " + std::to_string(s.DecayAverage));
    L.push_back("DecayType : " + std::to_string(s.DecayType));
    L.push_back("DecayLength : " + std::to_string(s.Wavelength));
    L.push_back("MixFreq : " + Num(s.MixFreq));
    L.push_back("DecaySamplingFreq : " + Num(s.DecaySamplingFreq));
    L.push_back("DecayAmp : " + Num(s.DecayGain));
    L.push_back("XtalDriveAmp : " + Num(s.XtalDriveGain));
    L.push_back("XtalDriveFreq : " + Num(s.XtalDriveFreq));
    L.push_back("XtalDriveTime : " + Num(s.XtalDriveTime));
    L.push_back("AfterDecayDelay : " + Num(s.AfterDecayDelay));
    // A single blank line separates this record from the next in the log.
    L.push_back(" ");
}

void AddFitFailure(TStringArray& L, const TCaptureItem& Item, std::int32_t WaitResult) {
    const TDecayMeasSettings& s = Item.DecayMeasSettings;
    L.push_back("Fit fail reason: " + FitFailureText(WaitResult));
    L.push_back("XtalIndex : " + std::to_string(Item.XtalIndex()));
    L.push_back("XtalDriveFreq : " + Num(s.XtalDriveFreq));
    L.push_back("DecayLength : " + std::to_string(s.Wavelength));
    L.push_back("MixFreq : " + Num(s.MixFreq));
    L.push_back("DecaySamplingFreq : " + Num(s.DecaySamplingFreq));
    L.push_back("DecayAmp : " + Num(s.DecayGain));
    L.push_back("XtalDriveAmp : " + Num(s.XtalDriveGain));
    L.push_back("XtalDriveTime : " + Num(s.XtalDriveTime));
    L.push_back("AfterDecayDelay : " + Num(s.AfterDecayDelay));
}

} // namespace

void TCaptureErrorRecords::SetWindow(TargetRef Window) {
    std::lock_guard<std::mutex> guard(FLock);
    FWindow = std::move(Window);
}

TStringArray TCaptureErrorRecords::CaptureErrorRecord(const TCaptureItem& CapItem, std::int32_t WaitResult,
                                                      bool Verbose, double StopwatchSeconds) {
    TStringArray lines;
    lines.push_back("CapItem.ID : " + std::to_string(CapItem.ID()));
    lines.push_back("PC time : " + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now()));
    lines.push_back("Time [s] : " + Num(StopwatchSeconds));
    lines.push_back("TransactionNumber : " + std::to_string(CapItem.TransactionNumber));
    // Both bounds are inclusive.
    if (WaitResult >= FitFailureFirst && WaitResult <= FitFailureLast)
        AddFitFailure(lines, CapItem, WaitResult);
    else
        AddMeasurementFailure(lines, CapItem, WaitResult, Verbose);
    return lines;
}

void TCaptureErrorRecords::LogCaptureErrors(const std::shared_ptr<TCaptureItem>& CapItem, std::int32_t WaitResult) {
    // A null item is ignored: nothing is stored and nothing is posted.
    if (!CapItem)
        return;
    TKCommonInstr* instr = CurrentInstrument.load();
    // Without an instrument the elapsed time shows as 0.
    const double seconds = instr ? instr->AcqTimer().ElapsedSeconds() : 0;
    TStringArray record = CaptureErrorRecord(*CapItem, WaitResult, VerboseErrorLog.load(), seconds);
    TargetRef window;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FRecords.push_back(std::move(record));
        // The window is copied under the lock and posted to outside it, so posting never holds
        // FLock.
        window = FWindow;
    }
    try {
        SafePostMessage(window, WM_CAPTURE_ERRORS, 0, 0);
    } catch (const std::exception&) {
        // The program's loop is closing: the record stays for whoever takes them.
    }
}

std::vector<TStringArray> TCaptureErrorRecords::TakeLastFirst() {
    std::vector<TStringArray> records;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Swapping empties the store under the lock; the reversing happens outside it.
        records.swap(FRecords);
    }
    // Records logged as A, B, C come back as C, B, A.
    return {records.rbegin(), records.rend()};
}

std::size_t TCaptureErrorRecords::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FRecords.size();
}

} // namespace pellion
