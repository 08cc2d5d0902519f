#pragma once
// Small free helpers used everywhere: tolerant number parsing, duration and time texts,
// hexadecimal texts, searches in sorted arrays, version texts, timing and process helpers.
// Thread-safe: module state is written once, at first use.
// The posting and pumping helpers (SafePostMessage, KeepResponsive, DelayMs) live with the
// message kernel, in UCmnUtilMessages.h; the status-bar helper lives with the windows. The key
// state is the installed desktop's (common/UDesktop.h).

#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

namespace pellion {

// ---- Numbers and texts ----

// Blanks removed, then the user's format, then the one with the other decimal separator;
// "NAN" and "-NAN" give the quiet NaNs with bits 0xFFF8... and 0x7FF8...
double StrToFloatAnySeparator(std::string_view S);  // EStrToFloatError "<S> is not a valid float."
bool IsFloatStr(std::string_view S);
bool IsFloatStrInRange(std::string_view S, double MinVal, double MaxVal);  // a NaN value passes
bool IsLocaleFloatStr(std::string_view S);
bool IsLocaleFloatInRange(std::string_view S, double MinVal, double MaxVal);
// A decimal number the user typed, by one rule for every decimal field of the programs, both
// while typing and when the value is taken: what StrToFloatAnySeparator reads ("2,5" and "2.5"
// alike), finite ("NAN" and an overflow are no value). Value is left alone when false.
bool TryDecimalNumberStr(std::string_view S, double& Value);
bool IsDecimalStrInRange(std::string_view S, double MinVal, double MaxVal);
// The value when within MinVal..MaxVal, else EConvertError "'S' is not within Min and Max".
double DecimalStrInRangeToFloat(std::string_view S, double MinVal, double MaxVal);
// A whole number the user typed, by one rule for every field of the programs: blanks around it,
// an optional sign and decimal digits that fit 32 bits. "0x10", "$64", "2,5", "1e3" or "12 ms"
// is no whole number (stored texts keep the Delphi reading of StrToInt, hexadecimal included).
bool TryWholeNumberStr(std::string_view S, std::int32_t& Value);
bool TryWholeNumberStr(std::string_view S, std::int64_t& Value);  // the same in 64 bits
std::int32_t WholeNumberStrToInt(std::string_view S);  // EConvertError "'S' is not a valid integer value"
bool IsIntStr(std::string_view S);                      // the whole-number rule
bool IsIntStrInRange(std::string_view S, std::int32_t MinVal, std::int32_t MaxVal);
bool TryStrToIntInRange(std::string_view S, std::int32_t MinVal, std::int32_t MaxVal, std::int32_t& Value);
// The value when within MinVal..MaxVal, else EConvertError "'S' is not within Min and Max".
std::int32_t WholeNumberStrInRangeToInt(std::string_view S, std::int32_t MinVal, std::int32_t MaxVal);
void CommaToPoint(std::string& S);
// Replaces OldPatterns[i] by NewPatterns[i] in list order; true (and S assigned) only when S changed.
bool ReplaceStrings(std::string& S, const TStringArray& OldPatterns, const TStringArray& NewPatterns,
                    bool CaseSensitive = false);
std::string IntToOrdinal(std::int32_t N);
std::uint32_t SingleToBits(float X);
float BitsToSingle(std::uint32_t N);
std::string ByteToHexStr(std::uint8_t B);
std::string WordToHexStr(std::uint16_t W);  // low byte, blank, high byte: 0x1234 gives "34 12"
std::string WordToHexStr(std::int16_t W);
std::string LongToHexStr(std::uint32_t L);  // four bytes, least significant first
// The bytes unchanged, as single-byte (ANSI) text.
std::string BytesToAnsiStr(const TBytesArray& Bytes);
// <0 when A is the older version; parts compare as numbers. Unequal part counts raise.
int CompareVersionStrings(std::string_view A, std::string_view B);

// ---- Durations and times (a day value is a date-time difference in days) ----

std::string SecondsToHMSStr(std::int64_t Secs);
void DaysToHMS(double Days, std::int64_t& H, std::int64_t& M, std::int64_t& S);
std::int64_t DaysToSeconds(double Days);
std::string DaysToHMSStr(double Days);
std::string SecondsToShortStr(std::int64_t Secs);
std::string FormatTimeWithDecimals(int Decimals, TDateTime X);
double ClockStrToSeconds(std::string_view S);  // EConvertError when a part does not convert
bool IsTimeStr(std::string_view S, bool MustBePositive);
bool TryDurationStrToSeconds(std::string_view S, double& Seconds);
double DurationStrToSeconds(std::string_view S);  // EConvertError when S is no duration

// ---- Arrays (0-based; an index outside the array raises ERangeError) ----

std::int32_t FindIntervalIndex(const TDoubleArray& Values, double X);
std::int32_t FindIntervalIndexAsc(const TDoubleArray& Values, double X);
std::int32_t FindIntervalIndexDesc(const TDoubleArray& Values, double X);
std::int32_t MaxSumWindowPeakIndex(const TDoubleArray& Values, std::int32_t Width);
std::int32_t SnapToNearestValue(double& X, const TDoubleArray& Values);
std::int32_t SnapToNearestInt(std::int32_t& X, const TIntArray& Values);
std::int32_t NearestValue(double& Nearest, const TDoubleArray& Values, double X);
double MeanOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex);
// Extremes of the values that are not NaN; Lo > Hi when there is none (Count 0 included).
void ExtremesOfValues(const double* Values, std::size_t Count, double& Lo, double& Hi);
void MinMaxOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, double& MinVal,
                   double& MaxVal);
void MinMaxIndexOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, double& MinVal,
                        double& MaxVal, std::int32_t& MinIndex, std::int32_t& MaxIndex);
std::int32_t MaxIndexOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex,
                             double& MaxVal);
void CopyDoubleArray(const TDoubleArray& Source, TDoubleArray& Dest);
void SwapDoubles(double& A, double& B);

// ---- Timing (on CurrentClock(): a test's FakeClock moves them) ----

std::uint64_t TickCount64();      // monotonic milliseconds
std::int64_t GetMilliseconds();   // the clock's nanoseconds as milliseconds, rounded
TDateTime TickNow();              // "now" that follows the tick count, not later wall-clock changes

// Starts when created; a paused watch keeps its elapsed time until resumed. Counts the clock's
// nanoseconds, read at each call: start and read it under the same clock.
// Started and paused on one thread, read from any: the acquisition's timer is read by the
// instrument's threads while the GUI thread starts it. Each field is read whole.
class THighPerformanceStopWatch {
public:
    THighPerformanceStopWatch();
    THighPerformanceStopWatch(const THighPerformanceStopWatch& Other) { *this = Other; }
    THighPerformanceStopWatch& operator=(const THighPerformanceStopWatch& Other);

    void Start();
    void Reset() { Start(); }
    void Pause();
    void Resume();
    std::int64_t ElapsedMilliseconds() const;
    double ElapsedSeconds() const;
    double ElapsedTime() const;  // days
    TDateTime Now() const;
    double ElapsedSecondsSinceReference(TDateTime ReferenceTime) const;
    TDateTime StartTime() const { return FStartTime.load(std::memory_order_relaxed); }

private:
    std::int64_t EndCount() const;

    std::atomic<std::int64_t> FStartHighPerformanceCount{0};
    std::atomic<std::int64_t> FPauseHighPerformanceCount{0};
    std::atomic<bool> FPaused{false};
    std::atomic<TDateTime> FStartTime{0};
};

// ---- Keyboard state (GUI thread; the installed desktop's, UDesktop.h: none down without one) ----

bool IsAltDown();
bool IsCtrlDown();
bool IsShiftDown();

// ---- Process and system ----

bool IsDebuggerAttached();
void OutputDebugMsg(const std::string& Text, bool Beep);
bool IsWow64();  // there is no 32-bit subsystem here: always false
// Linux executables carry no version resource: the running program answers the version it
// was built with; any other file has none (zeros, false).
bool GetFileVersion(const std::string& FileName, std::uint16_t& Major, std::uint16_t& Minor,
                    std::uint16_t& Release, std::uint16_t& Build);
void GetExeVersion(std::uint16_t& Major, std::uint16_t& Minor, std::uint16_t& Release, std::uint16_t& Build);
std::string GetAppVersionStr();
std::string GetAppVersionStrFull();

// Only processes of the current user count, and only those running the same executable are
// ever ended: another user's program is never touched.
std::int32_t CountProcessInstances(const std::string& ExeName);
bool TerminateProcessById(std::int32_t Pid);

// A left-over instance: another process of the user running this very executable (the same
// path, hence the same name) that started no later than Reference and holds no
// single-instance guard (no listening socket whose abstract name, or whose file's name, begins
// with GuardNamePrefix).
// A running instance holds its guard from its start to its end, whatever its home or session,
// so it is never a leftover; a later start is younger than Reference.
bool IsLeftOverInstance(std::int32_t Pid, const std::string& GuardNamePrefix, std::int32_t Reference);
// This process's leftovers, in process-id order.
std::vector<std::int32_t> LeftOverInstances(const std::string& GuardNamePrefix);
// Asks each leftover to end (SIGTERM; it ends its orderly way); how many were asked.
std::int32_t KillOtherInstances(const std::string& GuardNamePrefix);
// The leftovers still there, by the same test as the kill.
std::int32_t CountLeftOverInstances(const std::string& GuardNamePrefix);

// No COM registry and no spreadsheet program here: grids export as .xlsx.
bool IsProgIdRegistered(const std::string& ProgId);
bool IsExcelInstalled();
std::string GetExcelExePath();
std::string GetExcelFileExt();

} // namespace pellion
