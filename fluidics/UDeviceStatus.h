#pragma once
// What the status bar of the pump and liquid-handler windows shows: an image of the window's
// image list (0 error, 1 connected, 2 not connected or starting) and a text. The window repaints
// only when it changes.
// Thread-safe: reads the devices' connected flags, which any thread may read.

#include <cstdint>
#include <string>

namespace pellion {

class TCustomPump;
class TGX274LiqHndlr;

constexpr std::int32_t StatusImageError = 0;
constexpr std::int32_t StatusImageConnected = 1;
constexpr std::int32_t StatusImageIdle = 2;

struct TDeviceStatus {
    std::int32_t ImageIndex = StatusImageIdle;
    std::string Text = "Initializing";
    bool operator==(const TDeviceStatus&) const = default;
};

// Null: "Initializing"; connected without error: "Connected"; connected with an error: the
// pump's error text; else "Not connected" ("Pump lost: ..." when it was lost). A pump whose
// state is unknown says so before any error; a syringe pump that empties shows how long it
// may take at most.
TDeviceStatus PumpStatus(TCustomPump* Pump);
// Null: "Initializing"; connected: "Connected"; else "Not connected".
TDeviceStatus LiqHndlrStatus(TGX274LiqHndlr* LiqHndlr);

// Keeps the shown status; Update answers whether the bar must be repainted.
class TStatusPanelState {
public:
    bool Update(const TDeviceStatus& Status);
    const TDeviceStatus& Shown() const { return FShown; }

private:
    TDeviceStatus FShown;
    bool FPainted = false;
};

} // namespace pellion
