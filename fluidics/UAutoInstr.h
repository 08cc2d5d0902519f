#pragma once
// The fluidics devices of a process and the names of the fluidics files: the one pump and the
// one liquid handler that the pump window, the liquid-handler windows, the auto-program window,
// the runner and the four-sensor controller share. The three programs keep these files in the
// same folders, so a pump or liquid handler set up in one is found by the others.
// Life: InitializeFluidics after InitializeGlobals, FinalizeFluidics before FinalizeGlobals.
// Threading: CurrentPump is read and replaced atomically, so a thread that took it keeps its
// pump alive across a change of model; the liquid handler lives from start to end.

#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/UPumps.h"

#include <memory>
#include <string>

namespace pellion {

// ---- start-up and end

// Moves old settings files to the common folder, creates the liquid handler and loads its
// file when it exists. A file that cannot be read does not end the start-up: the error is
// logged and kept for the program shell (FluidicsStartError), the liquid handler starts from
// its defaults and the file is renamed aside with ".unreadable" appended.
void InitializeFluidics();
// Frees the pump (without saving) and the liquid handler; a device that a connection thread
// left to the keeper is still inside is waited for (bounded), then kept alive until it ends.
void FinalizeFluidics();
// The start-up error to show the user; empty when there was none.
std::string FluidicsStartError();

// ---- the devices

// Null until CreatePump.
std::shared_ptr<TCustomPump> CurrentPump();
// Null outside InitializeFluidics .. FinalizeFluidics. Owned by this unit.
TGX274LiqHndlr* CurrentLiqHndlr();

// Saves and frees the current pump, then creates the Model's pump on its own settings file
// (which it loads when present). Another model raises "Unknown pump model".
void CreatePump(TPumpModel Model);
// False without the D2XX layer; otherwise whether more than one USB-serial adapter is listed.
bool UsbSerialPortsAvailable();

// ---- file names (full paths)

std::string DefaultLiqHndlrFileName();
std::string PumpCtrlrSettingsFileName();
std::string DefaultIsmatecPumpSettingsFileName();
std::string DefaultUniventorPumpSettingsFileName();
std::string DefaultAutoPgrmFileName();
std::string AutoUserTemplatesFolder();  // ends in "/"

// ---- settings of older installations

// Moves UserDataFolder + Name to CommonDataFolder + Name when only the former exists. Across
// file systems: a copy through a temporary file, then the removal. A failure is logged.
void MoveSettingsFileToCommonFolder(const std::string& Name);
void MoveOldSettingsFiles();
// Renames an unreadable settings or program file to FileName + ".unreadable" (then ".2", ".3"
// ...), so the next save cannot destroy it. A failure is logged.
void PutUnreadableFileAside(const std::string& FileName);

} // namespace pellion
