#pragma once
// The first unit of the core to start: the application name under which the running program
// keeps its files, the per-user and all-users data folders, the file names several units
// share, and a few process-wide switches (simulated-instrument gates, shutdown flag, the
// optional live-data library, spectral-purity classes). PellionPx, Sampliq and Flowdeck share
// this unit and so one set of folders.
// Thread-safe as follows: the folders are written only by InitializeGlobals (before any other
// thread) and read-only afterwards; the switches are atomics; DecayFolderCounter belongs to
// the thread that saves decays; the run gate has a lock of its own.

#include "platform/Sync.h"
#include "rtl/UCmnTypes.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace pellion {

// Raised by the acquisition controller when an acquisition or connection cannot start.
class EAcqCtrlrError : public Exception {
public:
    using Exception::Exception;
};

// Plot style of a resonance. Symbol is the point-style number of the plot series.
struct TPlotProperty {
    TColor Color = 0;
    std::int32_t Symbol = 0;
    std::int32_t SymbolPixelCount = 0;
};
using TPlotProperties = std::vector<TPlotProperty>;

// Hands a capture item's error texts to the acquisition controller.
using TAppendToErrorLogCallback = std::function<void(const TStringArray& Errors)>;

// ---- start-up and end ----------------------------------------------------------------------

// What start-up does when a data folder cannot be made: use the program's own folder (the
// acquisition program and Sampliq), or let the error end the start-up (Flowdeck).
enum class TFolderFallback { ffProgramFolder, ffNone };

// Chooses the application name (an empty AppName: from the running program's path), resolves
// and creates both data folders, creates the run semaphore and clears the counters. Raises
// EAssertionFailed when a folder exists neither in its place nor after the fallback; without
// the fallback, the error of making a folder leaves here.
void InitializeGlobals(const std::string& AppName = std::string(),
                       TFolderFallback Fallback = TFolderFallback::ffProgramFolder);
// The same for a program at ExePath (the name tests and the folder fallback use).
void InitializeGlobalsFor(const std::string& ExePath, const std::string& AppName,
                          TFolderFallback Fallback = TFolderFallback::ffProgramFolder);
// Unit end: the waiters at the run gate are let go first, then the semaphore goes and the
// folder strings are cleared; the folders stay on disk.
void FinalizeGlobals();

// "PellionMax" for a program file named with "Max", "PellionUltra" for a path with "Ultra",
// "Pellion" for a path with "Pellion", "Sampliq" or "Flowdeck", "Sorvex", else the file base name.
std::string ChooseApplicationName(const std::string& ExePath);
const std::string& ApplicationName();

// ---- folders and file names (full paths; folders end with "/") ------------------------------

const std::string& UserDataFolder();    // EAssertionFailed "Unknown executable" before start-up
const std::string& CommonDataFolder();  // EAssertionFailed "Unknown application name" before start-up

std::string BugReportFileName();
std::string InstrumentErrorLogFileName();
std::string BackupDataFileName();
void ListBackupFiles(TStringArray& List);
std::string LiquidHandlerUserSettingsFileName(bool WithFolder);
std::string AdvancedTemperatureSettingsFileName(bool WithFolder);
std::string CustomRacksFileName(bool WithFolder);
// The marker "ServiceUnlock" an administrator puts in the service folder to let the service window
// write the parameter records without the service password (and a Kz show its setup window).
bool ServiceUnlockFileExists();
// Creates "Decays yymmdd-<n>" in the user folder and returns the base name "Decay curves" in it.
std::string NewDecayFolderBaseName();

// ---- the service folder --------------------------------------------------------------------
// What only an administrator may decide lies apart from the all-users folder, which users may
// write (and whose fallback is the user's own): the service password's hash and the unlock
// marker are read only from a folder of root's that nobody else may write ("/etc/pellion/", made
// by the package), and only when the file is root's and nobody else may write it either.

struct TServiceFolder {
    std::string Path = "/etc/pellion/";  // ends with "/"
    uid_t Owner = 0;                     // root; tests give their own user and folder
};
TServiceFolder ServiceFolder();
// Replaces the service folder and returns the one before (tests only; the programs keep root's).
TServiceFolder SetServiceFolder(TServiceFolder Folder);
// Name from the service folder when the folder and the file pass the administrator's checks
// (platform/AdminOnlyFile.h); a file that is there but refused is logged and not taken.
bool ReadServiceFolderFile(const std::string& Name, std::string& Content, std::size_t Limit);

// ---- process-wide values ------------------------------------------------------------------

extern std::int32_t DecayFolderCounter;  // next number tried; never reset while the program runs
// The gate of the simulated instrument while HaltUsbCommunication is on (initial 0, maximum 1).
// The "Run" button releases it; waiters go through WaitForSimulatedInstrRun.
Semaphore& SimulatedInstrRunSemaphore();
extern std::int32_t SimulatedInstrRunWaitMs;
// Waits at the gate for at most SimulatedInstrRunWaitMs. True when "Run" let the caller through
// or the wait ran out (the transfer then goes on); false when Stop is requested, the program is
// shutting down (ApplicationShuttingDown), or the globals are finalised or not initialised.
bool WaitForSimulatedInstrRun(std::stop_token Stop = {});
extern std::atomic<bool> ApplicationShuttingDown;  // one-way switch of the system shutdown
extern std::atomic<bool> SimulateLooseContact;
extern std::atomic<bool> HaltUsbCommunication;

// ---- optional live-data library (C calling convention; test each pointer before a call) ----

using TSetResonanceValuesProc = void (*)(std::int32_t XtalIndex, std::int32_t ResIndexInXtal, double Time,
                                         double Frequency, double Dissipation);
using TSetTemperatureProc = void (*)(double Temperature, double Time);
using TSetAcquisitionStartTimeProc = void (*)(double StartTime);

extern std::atomic<TSetResonanceValuesProc> SetResonanceValues;
extern std::atomic<TSetTemperatureProc> SetTemperature;
extern std::atomic<TSetAcquisitionStartTimeProc> SetAcquisitionStartTime;

// Loads libPellionSharedMem.so from the program's library folder and looks up the three
// entries; a missing library or entry leaves its pointer null. The library is never unloaded.
void BindSharedMemLibrary();
void BindSharedMemLibrary(const std::string& AbsolutePath);

// ---- spectral purity (user options, stored by the options window) --------------------------

extern double SpectralPurityCutoff0, SpectralPurityCutoff1, SpectralPurityCutoff2, SpectralPurityCutoff3;
extern TColor SpectralPurityColor0, SpectralPurityColor1, SpectralPurityColor2, SpectralPurityColor3;
extern bool ShowPeakPurityHint;

// The first class 0..3 whose cutoff the value (percent, as the cutoffs) is not below; 3 when it
// is below all four.
std::int32_t SpectralPurityClass(double Purity);
TColor SpectralPurityColor(std::int32_t PurityClass);  // ERangeError outside 0..3

} // namespace pellion
