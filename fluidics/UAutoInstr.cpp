#include "fluidics/UAutoInstr.h"

#include "acquisition/core/UGlobals.h"
#include "common/UCmnD2XX.h"
#include "common/UCmnFileUtils.h"
#include "common/UCmnThreads.h"
#include "fluidics/UFluidicsLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace pellion {

namespace {

std::atomic<std::shared_ptr<TCustomPump>> currentPump;
std::mutex createPumpLock;  // one model change at a time: each saves the pump it replaces
TDevicePtr<TGX274LiqHndlr> currentLiqHndlr;
std::mutex startErrorLock;
std::string startError;

constexpr const char* UnreadableSuffix = ".unreadable";
constexpr std::int64_t FinalizeWaitMs = 10000;  // as long as a killed connection thread is waited for

// The first name free of FileName + ".unreadable", then + ".unreadable.2", ".3" ...: a file
// set aside earlier is kept too.
std::string AsideName(const std::string& FileName) {
    const std::string first = FileName + UnreadableSuffix;
    std::string aside = first;
    std::error_code error;
    for (int n = 2; std::filesystem::exists(aside, error); ++n)
        aside = first + "." + std::to_string(n);
    return aside;
}

// An unreadable file is kept aside under another name, so the next save cannot destroy it.
void PutAside(const std::string& FileName) {
    const std::string aside = AsideName(FileName);
    if (std::rename(FileName.c_str(), aside.c_str()) != 0)
        FluidicsLog().Error("Could not rename \"{}\" to \"{}\": {}", FileName, aside, std::strerror(errno));
}

} // namespace

void PutUnreadableFileAside(const std::string& FileName) { PutAside(FileName); }

namespace {

void LoadLiqHndlrSettings() {
    const std::string name = DefaultLiqHndlrFileName();
    if (!FileExists(name))
        return;
    try {
        currentLiqHndlr->LoadFromFile(name);
    } catch (const std::exception& e) {
        const std::string text = std::string("The liquid handler settings could not be read, the defaults are used: ") +
                                 e.what();
        FluidicsLog().Error(text);
        PutAside(name);
        std::lock_guard guard(startErrorLock);
        startError = text;
    }
}

// A connection thread left to the keeper may still be inside a device: its owner waits for it
// (bounded), and a device still in use then stays alive until the thread has ended.
void FreeWhenNoThreadInside(std::shared_ptr<TCustomInstrument> Device) {
    if (!Device)
        return;
    const void* inside = Device.get();
    if (!WaitForKeptThreads(FinalizeWaitMs, inside))
        KeepAliveWhileThreadsInside(inside, std::move(Device));
}

} // namespace

void InitializeFluidics() {
    {
        std::lock_guard guard(startErrorLock);
        startError.clear();
    }
    MoveOldSettingsFiles();
    currentLiqHndlr = MakeDevice<TGX274LiqHndlr>();
    LoadLiqHndlrSettings();
}

void FinalizeFluidics() {
    FreeWhenNoThreadInside(currentPump.exchange(nullptr));
    FreeWhenNoThreadInside(std::shared_ptr<TCustomInstrument>(std::move(currentLiqHndlr)));
}

std::string FluidicsStartError() {
    std::lock_guard guard(startErrorLock);
    return startError;
}

std::shared_ptr<TCustomPump> CurrentPump() { return currentPump.load(); }

TGX274LiqHndlr* CurrentLiqHndlr() { return currentLiqHndlr.get(); }

void CreatePump(TPumpModel Model) {
    std::lock_guard guard(createPumpLock);
    if (const std::shared_ptr<TCustomPump> old = currentPump.load()) {
        old->SaveToFile(old->SettingsFileName());
        currentPump.store(nullptr);
    }
    switch (Model) {
    case pmIsmatecIPC_N:
        currentPump.store(MakePump<TIsmatecIPC_N>(DefaultIsmatecPumpSettingsFileName()));
        break;
    case pmUniventor846:
        currentPump.store(MakePump<TUniventorPump>(DefaultUniventorPumpSettingsFileName()));
        break;
    default:
        throw Exception("Unknown pump model");
    }
}

bool UsbSerialPortsAvailable() {
    if (!D2xxLoaded())
        return false;
    return GetFTDeviceCount() == FT_OK && FTDeviceCount() > 1;
}

std::string DefaultLiqHndlrFileName() { return CommonDataFolder() + "DefaultLiqHndlr.bin"; }
std::string PumpCtrlrSettingsFileName() { return CommonDataFolder() + "Flowdeck settings.bin"; }
std::string DefaultIsmatecPumpSettingsFileName() { return CommonDataFolder() + "DefaultPumpSettings.bin"; }
std::string DefaultUniventorPumpSettingsFileName() {
    return CommonDataFolder() + "DefaultUniventor846PumpSettings.bin";
}
std::string DefaultAutoPgrmFileName() { return UserDataFolder() + "DefaultAutoPgrm.apf"; }
std::string AutoUserTemplatesFolder() { return UserDataFolder() + "Auto user templates/"; }

void MoveSettingsFileToCommonFolder(const std::string& Name) {
    const std::string from = UserDataFolder() + Name;
    const std::string to = CommonDataFolder() + Name;
    if (!FileExists(from) || FileExists(to))
        return;
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return;
    if (errno != EXDEV) {
        FluidicsLog().Error("Could not move \"{}\" to \"{}\": {}", from, to, std::strerror(errno));
        return;
    }
    // Another file system: a complete copy in place first, then the old one goes.
    if (!CopyFileTo(from, to, true)) {
        FluidicsLog().Error("Could not copy \"{}\" to \"{}\": {}", from, to, std::strerror(errno));
        return;
    }
    if (std::remove(from.c_str()) != 0)
        FluidicsLog().Error("Could not remove \"{}\" after copying it: {}", from, std::strerror(errno));
}

void MoveOldSettingsFiles() {
    for (const char* name : {"DefaultLiqHndlr.bin", "Flowdeck settings.bin", "Sampliq settings.bin",
                             "DefaultPumpSettings.bin", "DefaultUniventor846PumpSettings.bin"})
        MoveSettingsFileToCommonFolder(name);
}

} // namespace pellion
