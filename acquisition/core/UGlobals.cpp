/*
 * Holds the core's process-wide state: the application name, the user and all-users data folders,
 * the run gate of the simulated instrument, the service folder, and the spectral-purity cutoffs
 * and colours. InitializeGlobals or InitializeGlobalsFor must run first. It fills one
 * function-local TGlobalsState and creates the run semaphore, and the folder accessors assert
 * until it has run. FinalizeGlobals swaps the gate for null, which stops its waiters through the
 * gate's stop source, and then clears the strings. The shared file names are built from the
 * resolved folders, and the optional shared-memory library fills the three atomic function
 * pointers.
 */
#include "acquisition/core/UGlobals.h"

#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"
#include "common/ULogFiler.h"
#include "platform/AdminOnlyFile.h"
#include "platform/DynLib.h"
#include "platform/SpecialFolders.h"
#include "rtl/DelphiDateTime.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

namespace pellion {

std::int32_t DecayFolderCounter = 0;
// WaitForSimulatedInstrRun adds this value to the clock's current milliseconds. The deadline
// therefore lies about 24.8 days ahead, which is finite.
std::int32_t SimulatedInstrRunWaitMs = 2147483647;  // 2^31 - 1, a bound and not "infinite"
std::atomic<bool> ApplicationShuttingDown{false};
std::atomic<bool> SimulateLooseContact{false};
std::atomic<bool> HaltUsbCommunication{false};

// InitializeGlobalsFor resets each of these to null. Only BindSharedMemLibrary sets them, and only
// for entries it finds, so every caller has to test for null.
std::atomic<TSetResonanceValuesProc> SetResonanceValues{nullptr};
std::atomic<TSetTemperatureProc> SetTemperature{nullptr};
std::atomic<TSetAcquisitionStartTimeProc> SetAcquisitionStartTime{nullptr};

// Percent, as the capture item measures the purity and the acceptance and quick search read it.
double SpectralPurityCutoff0 = 4, SpectralPurityCutoff1 = 3, SpectralPurityCutoff2 = 2, SpectralPurityCutoff3 = 1;
// 0x00BBGGRR: green, olive yellow, orange, red.
TColor SpectralPurityColor0 = 0x008000, SpectralPurityColor1 = 0x00C0C0, SpectralPurityColor2 = 0x0047EC,
       SpectralPurityColor3 = 0x0000FF;
bool ShowPeakPurityHint = false;

namespace {

namespace fs = std::filesystem;

// Appended to assertion texts so that the message names this unit.
constexpr const char* UnitName = " (UGlobals)";

// A waiter at the run gate holds the semaphore with it, so finalising never destroys it under
// a waiter; the gate's stop source lets the waiters go first.
struct TGlobalsState {
    std::string AppName;
    std::string UserFolder;
    std::string CommonFolder;
    std::mutex GateLock;
    // Shared ownership lets a waiter copy the pointer under GateLock and keep the semaphore alive
    // for its whole wait, even after ReplaceRunGate has swapped it out.
    std::shared_ptr<Semaphore> RunSemaphore;
    // Replaced together with the semaphore. A waiter takes its token under the same lock, so a
    // stop request reaches only the waiters of the gate being replaced.
    std::stop_source GateStop;
};

// Slices of the wait at the run gate, so that the program's shutdown flag ends it.
constexpr std::int64_t RunGateSliceMs = 500;

// A function-local static is built on first use, so it does not depend on the order in which other
// units' globals start.
TGlobalsState& GlobalsState() {
    static TGlobalsState state;
    return state;
}

// Stops the waiters of the gate there is and puts Gate in its place.
void ReplaceRunGate(std::shared_ptr<Semaphore> Gate) {
    TGlobalsState& state = GlobalsState();
    std::shared_ptr<Semaphore> old;
    {
        std::lock_guard<std::mutex> guard(state.GateLock);
        // The old source is stopped first and then replaced, so that waiters at the new gate do
        // not start out already stopped.
        state.GateStop.request_stop();
        state.GateStop = std::stop_source();
        // old holds the previous semaphore until the end of the function, so it is released only
        // after the guard has unlocked.
        old = std::exchange(state.RunSemaphore, std::move(Gate));
    }
    // The old gate goes with its last waiter, outside the lock.
}

bool Contains(const std::string& Text, const char* Part) { return Text.find(Part) != std::string::npos; }

bool FolderExists(const std::string& Folder) {
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of throwing.
    return fs::is_directory(Folder, ec);
}

std::string ExeFolder(const std::string& ExePath) {
    // Takes the parent of the executable path and appends the delimiter; for example
    // "/opt/app/bin/prog" gives "/opt/app/bin/".
    return IncludeTrailingPathDelimiter(fs::path(ExePath).parent_path().string());
}

// With the fallback, any failure to create the folder falls back to the program's own folder.
std::string ResolveFolder(std::string (*Resolve)(const std::string&, bool), const std::string& AppName,
                          const std::string& ExePath, TFolderFallback Fallback) {
    // Without a fallback, Resolve's exception propagates and its result is returned unchecked;
    // CheckFolder asserts on it later.
    if (Fallback == TFolderFallback::ffNone)
        return Resolve(AppName, true);
    try {
        // An empty or missing folder, or any std::exception, drops through to the executable's
        // folder.
        std::string folder = Resolve(AppName, true);
        if (!folder.empty() && FolderExists(folder))
            return folder;
    } catch (const std::exception&) {
    }
    return ExeFolder(ExePath);
}

bool FolderIsEmpty(const std::string& Folder) {
    std::error_code ec;
    // An iterator equal to end means there are no entries. The !ec test makes a missing or
    // unreadable folder count as not empty, so migration is skipped for it.
    return fs::directory_iterator(Folder, ec) == fs::directory_iterator() && !ec;
}

// PellionMax took over the PellionUltra installations: their shared settings come along once.
void MigrateFromUltra(const std::string& CommonFolder) {
    // Migration is best effort: any exception is swallowed and start-up goes on.
    try {
        // Only an empty folder is seeded, so settings already saved there are never overwritten.
        if (!FolderIsEmpty(CommonFolder))
            return;
        // The names are taken without a folder (false), so the same file name is used at the
        // source and at the destination.
        std::string old = GetSpecialFolderPath(CSIDL_COMMON_APPDATA) + "/" + MakerFolderName + "/PellionUltra/";
        for (const std::string& name : {LiquidHandlerUserSettingsFileName(false),
                                        AdvancedTemperatureSettingsFileName(false), CustomRacksFileName(false)})
            CopyFileTo(old + name, CommonFolder + name, true);
    } catch (...) {
    }
}

void CheckFolder(const std::string& Folder, const std::string& AppName) {
    // Raises when the folder is missing, whether it was resolved or reached through the fallback.
    Assert(FolderExists(Folder), "Could not find the directory \"" + Folder + "\". Please run the " + AppName +
                                     " installer to make sure it is created." + UnitName);
}

std::string FolderFile(bool WithFolder, const std::string& Name) {
    // With WithFolder true, the name goes through CommonDataFolder, which asserts before start-up.
    return WithFolder ? CommonDataFolder() + Name : Name;
}

} // namespace

// Only the file name is tested for the first name; every later test reads the whole path. A
// program file named with "Max" inside an "Ultra" folder therefore gets the first name. A path
// matching nothing gets the file's base name.
std::string ChooseApplicationName(const std::string& ExePath) {
    std::string fileName = fs::path(ExePath).filename().string();
    if (Contains(fileName, "Max"))
        return "PellionMax";
    if (Contains(ExePath, "Ultra"))
        return "PellionUltra";
    if (Contains(ExePath, "Pellion") || Contains(ExePath, "Sampliq") || Contains(ExePath, "Flowdeck"))
        return "Pellion";
    if (Contains(ExePath, "Sorvex"))
        return "Sorvex";
    return ExtractFileBaseName(fileName);
}

void InitializeGlobals(const std::string& AppName, TFolderFallback Fallback) {
    InitializeGlobalsFor(GetExePath(), AppName, Fallback);
}

void InitializeGlobalsFor(const std::string& ExePath, const std::string& AppName, TFolderFallback Fallback) {
    TGlobalsState& state = GlobalsState();
    // These are reset so that a repeated initialisation, as in tests, starts without pointers from
    // a library bound earlier and with the decay counter at 0.
    SetResonanceValues = nullptr;
    SetTemperature = nullptr;
    SetAcquisitionStartTime = nullptr;
    DecayFolderCounter = 0;

    state.AppName = AppName.empty() ? ChooseApplicationName(ExePath) : AppName;
    ClearAppDataFolderCache();
    state.UserFolder = ResolveFolder(&GetUserAppDataFolder, state.AppName, ExePath, Fallback);
    state.CommonFolder = ResolveFolder(&GetCommonAppDataFolder, state.AppName, ExePath, Fallback);
    // Migration runs before CheckFolder and only under this one name.
    if (state.AppName == "PellionMax")
        MigrateFromUltra(state.CommonFolder);
    CheckFolder(state.UserFolder, state.AppName);
    CheckFolder(state.CommonFolder, state.AppName);

    // Initial count 0 and maximum 1: each waiter blocks until a release.
    ReplaceRunGate(std::make_shared<Semaphore>(0, 1));
}

void FinalizeGlobals() {
    TGlobalsState& state = GlobalsState();
    // The gate goes first, so waiters return false before the strings are cleared.
    ReplaceRunGate(nullptr);
    state.UserFolder.clear();
    state.CommonFolder.clear();
    state.AppName.clear();
}

const std::string& ApplicationName() { return GlobalsState().AppName; }

const std::string& UserDataFolder() {
    // The folder is empty before InitializeGlobals and after FinalizeGlobals.
    Assert(!GlobalsState().UserFolder.empty(), std::string("Unknown executable") + UnitName);
    return GlobalsState().UserFolder;
}

const std::string& CommonDataFolder() {
    Assert(!GlobalsState().CommonFolder.empty(), std::string("Unknown application name") + UnitName);
    return GlobalsState().CommonFolder;
}

Semaphore& SimulatedInstrRunSemaphore() {
    TGlobalsState& state = GlobalsState();
    std::lock_guard<std::mutex> guard(state.GateLock);
    Assert(state.RunSemaphore != nullptr, std::string("Globals not initialised") + UnitName);
    return *state.RunSemaphore;
}

bool WaitForSimulatedInstrRun(std::stop_token Stop) {
    TGlobalsState& state = GlobalsState();
    std::shared_ptr<Semaphore> gate;
    std::stop_token finalised;
    {
        std::lock_guard<std::mutex> guard(state.GateLock);
        // Both values are copied under the lock. gate keeps this semaphore alive, and finalised
        // belongs to the same gate.
        gate = state.RunSemaphore;
        finalised = state.GateStop.get_token();
    }
    // The gate is null before initialisation and after FinalizeGlobals.
    if (!gate)
        return false;
    // Merges the caller's stop and finalisation into one token. A stop_callback whose token is
    // already stopped runs at once, so the first loop check also sees an earlier request.
    std::stop_source stop;
    std::stop_callback byCaller(Stop, [&stop] { stop.request_stop(); });
    std::stop_callback byFinalising(finalised, [&stop] { stop.request_stop(); });
    Clock& clock = CurrentClock();
    const std::int64_t deadline = clock.now() + SimulatedInstrRunWaitMs;
    for (;;) {
        if (stop.stop_requested() || ApplicationShuttingDown.load())
            return false;
        // Waits in slices, checking the stop and the shutdown flag between them. For example, with
        // 1200 ms left the waits are 500, 500 and then 200 ms. Running out of time returns true,
        // so the transfer goes on.
        const std::int64_t left = deadline - clock.now();
        if (left <= 0)
            return true;
        if (gate->acquire(std::min(left, RunGateSliceMs), stop.get_token()))
            return true;
    }
}

// Crash reports sit with the logs (the state folder), not among the user's data.
std::string BugReportFileName() {
    // The prefix here is the log folder plus the executable's base name; the result has extension
    // "mbr" and a date in yyyy-mm-dd form.
    return GetUniqueDatedFileName(GetUserLogFolder(true) + ExtractFileBaseName(GetExePath()) + " bug report ", "mbr",
                                  "yyyy-mm-dd");
}

std::string InstrumentErrorLogFileName() {
    return GetUniqueDatedFileName(UserDataFolder() + "Instrument error log ", "txt", "yyyy-mm-dd");
}

std::string BackupDataFileName() {
    return GetUniqueDatedFileName(UserDataFolder() + "Pellion backup data ", "~pd", "yyyy-mm-dd");
}

// The pattern matches the "~pd" extension that BackupDataFileName produces.
void ListBackupFiles(TStringArray& List) { ListFiles(List, UserDataFolder(), "*.~pd"); }

std::string LiquidHandlerUserSettingsFileName(bool WithFolder) {
    return FolderFile(WithFolder, "Liquid Handler User Settings.lhx");
}

std::string AdvancedTemperatureSettingsFileName(bool WithFolder) {
    return FolderFile(WithFolder, "Advanced temperature settings.ini");
}

std::string CustomRacksFileName(bool WithFolder) { return FolderFile(WithFolder, "CustomRacksNVials.xml"); }

namespace {

std::mutex ServiceFolderLock;
TServiceFolder ServiceFolderValue;

} // namespace

TServiceFolder ServiceFolder() {
    std::lock_guard<std::mutex> guard(ServiceFolderLock);
    return ServiceFolderValue;
}

TServiceFolder SetServiceFolder(TServiceFolder Folder) {
    std::lock_guard<std::mutex> guard(ServiceFolderLock);
    // Swapping under the lock and returning the previous value lets a test restore it afterwards.
    std::swap(ServiceFolderValue, Folder);
    return Folder;
}

bool ReadServiceFolderFile(const std::string& Name, std::string& Content, std::size_t Limit) {
    // Works on a copy taken under the lock, so the path and owner belong together even if another
    // thread changes them.
    const TServiceFolder folder = ServiceFolder();
    const TAdminFileResult r = ReadAdminOnlyFile(folder.Path, Name, folder.Owner, Content, Limit);
    // Only a refusal is logged; any other state except afsRead returns false without a log entry.
    if (r.State == TAdminFileState::afsRefused)
        GlobalLogger().Error("The service file " + Name + " is not taken: " + r.Why);
    return r.State == TAdminFileState::afsRead;
}

// The marker's content does not matter; a marker that is not the administrator's does not count.
bool ServiceUnlockFileExists() {
    std::string unused;
    return ReadServiceFolderFile("ServiceUnlock", unused, 4096);
}

std::string NewDecayFolderBaseName() {
    const std::string date = FormatDateTime("yymmdd", Date());
    std::string candidate;
    // The counter is not reset per day, and it is incremented on every try. For example, with the
    // counter at 0 and "Decays <date>-0" already present, "-1" is created and the counter is left
    // at 2.
    do {
        candidate = UserDataFolder() + "Decays " + date + "-" + std::to_string(DecayFolderCounter);
        ++DecayFolderCounter;
    } while (fs::exists(candidate));
    std::error_code ec;
    // create_directory does not make parents; a failure raises EOSError with the system error
    // code.
    fs::create_directory(candidate, ec);
    if (ec)
        throw EOSError("Cannot create folder " + candidate + ": " + ec.message(), ec.value());
    // The returned path is a base name inside the new folder; nothing named "Decay curves" is
    // created here.
    return candidate + "/Decay curves";
}

void BindSharedMemLibrary() {
    BindSharedMemLibrary(ProgramLibraryFolder() + LinuxLibraryFileName("PellionSharedMem.dll"));
}

void BindSharedMemLibrary(const std::string& AbsolutePath) {
    DynLib library;
    // If the library does not load, the pointers keep their current values.
    if (!library.load(AbsolutePath))
        return;
    library.keepLoaded();  // the pointers below are used until the process ends
    SetResonanceValues = library.function<void(std::int32_t, std::int32_t, double, double, double)>(
        "SetResonanceValues");
    SetTemperature = library.function<void(double, double)>("SetTemperature");
    SetAcquisitionStartTime = library.function<void(double)>("SetAcquisitionStartTime");
}

// With the default cutoffs 4, 3, 2 and 1: 4.5 gives class 0, 2.5 gives class 2, and 0.5 is below
// all four and gives 3. Because the test is written as !(Purity < cutoff), a NaN gives class 0.
std::int32_t SpectralPurityClass(double Purity) {
    const double cutoffs[] = {SpectralPurityCutoff0, SpectralPurityCutoff1, SpectralPurityCutoff2,
                              SpectralPurityCutoff3};
    for (std::int32_t i = 0; i < 4; ++i)
        if (!(Purity < cutoffs[i]))
            return i;
    return 3;
}

// Every value from SpectralPurityClass lies in 0..3, so only other callers can reach the default
// branch.
TColor SpectralPurityColor(std::int32_t PurityClass) {
    switch (PurityClass) {
    case 0: return SpectralPurityColor0;
    case 1: return SpectralPurityColor1;
    case 2: return SpectralPurityColor2;
    case 3: return SpectralPurityColor3;
    default: throw ERangeError("Spectral purity class out of range: " + std::to_string(PurityClass));
    }
}

} // namespace pellion
