#pragma once
// The acquisition program's per-user preferences, kept directly under the current user's key
// "\Software\Veltrix\Pellion\": read when the options are made, written when the user confirms
// the settings dialog, when the main window asks, and when the options go.
// GUI thread only.

#include "common/USettingsFiler.h"

#include <cstdint>
#include <memory>

namespace pellion {

class TPellionPxUserOptions {
public:
    // Sets the defaults, registers the options (and the spectral-purity globals) and reads the
    // registry.
    TPellionPxUserOptions();
    // Saves; a failure is logged (a destructor cannot raise), FreeUserOptions reports it first.
    ~TPellionPxUserOptions();
    TPellionPxUserOptions(const TPellionPxUserOptions&) = delete;
    TPellionPxUserOptions& operator=(const TPellionPxUserOptions&) = delete;

    static constexpr const char* RegistryPath = "\\Software\\Veltrix\\Pellion\\";

    void SaveToRegistry() const;
    const TVariablesFiler& Filer() const { return FFiler; }

    bool WriteFnDToSharedMem = false;
    bool DisableKtAuto = false;
    std::int32_t MainFormMonitor = 0;
    bool MainFormMaximized = true;
    std::int32_t MainFormLeft = 0;
    std::int32_t MainFormWidth = 500;
    std::int32_t MainFormTop = 0;
    std::int32_t MainFormHeight = 500;
    bool UseUserDefinedDIZUInstrAndChamber = false;
    bool AutomaticWebUpdate = true;
    bool AllowSlopeAdjust = false;
    bool HaveShownNewPreferenceDialog = false;
    bool UseQuickFindInBackground = true;
    // Nothing is ever sent by the program: on, the report's "Send bug report" (the user's mail
    // program) is its default button. Off by default, so that Enter after a crash goes on.
    bool AutomaticallyEmailBugReport = false;
    bool OkToIncludeScreenShotInBugReport = true;
    bool DeselectFundamental = true;
    // Stored under "DefaultShowTemperaturePlot", though true means the plot is hidden: stored
    // values keep that meaning.
    bool DefaultHideTemperaturePlot = true;
    std::int32_t UserDefinedInstrFamily = 4;
    std::int32_t UserDefinedChamber = 3;

private:
    void RegisterOptions();

    TVariablesFiler FFiler;
    std::string FRegSection;  // empty: the values stand directly under the key
};

// The program's options, between CreateUserOptions and FreeUserOptions.
extern std::unique_ptr<TPellionPxUserOptions> UserOptions;

// At start-up, before the main window: makes and reads the options (again only after Free).
void CreateUserOptions();
// At shutdown: saves (raising when that fails; the options are freed all the same) and frees.
// The options' own save on destruction then writes the same values once more.
void FreeUserOptions();

} // namespace pellion
