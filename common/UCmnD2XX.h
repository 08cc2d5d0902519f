#pragma once
// The USB-serial port module: wrappers of the D2XX calls that report failures, the process-wide
// table of the adapters present, and FindAndClaimFTDevice, which finds, opens and configures
// the adapter on which a driver's device answers, sharing an open adapter between drivers
// that use identical port settings.
// Thread-safe. The port table has its own lock, held to read or change rows and never across
// a probe; a row's settings and lock follow the adapter's serial number, not the row position.

#include "common/UCmnLocks.h"
#include "platform/D2xx.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pellion {

struct FT_PortSettings {
    std::uint32_t BaudRate = 0;
    std::uint32_t DataBits = 0;
    std::uint32_t StopBits = 0;   // D2XX's codes: 0 one stop bit
    std::uint32_t Parity = 0;     // 0 none, 2 even
    std::uint32_t Flow = 0;       // 0 none
    std::uint8_t XOn = 0;
    std::uint8_t XOff = 0;
    std::uint32_t TimeOutRead = 0;   // ms
    std::uint32_t TimeOutWrite = 0;  // ms
    bool UseRTS = false;  // raise the line when true, lower it when false
    bool UseDTR = false;
};

// One row of the port table.
struct TFT_Descriptor {
    std::int32_t ftStatus = 0;
    std::string SerNumbers;
    std::string Description;
    std::uint32_t lpdwFlags = 0;
    std::uint32_t lpdwType = 0;
    std::uint32_t lpdwID = 0;
    std::uint32_t lpdwLocId = 0;
    FT_HANDLE Handle = 0;             // 0: not open in this process
    FT_PortSettings PortSettings;     // last applied by FindAndClaimFTDevice
    // The lock of the driver that claimed the port. Not owned: a driver that is gone leaves
    // an empty reference, and its port is then shared with nobody.
    std::weak_ptr<TCmnCriticalSection> TransactionLock;
};
using TFT_Descriptors = std::vector<TFT_Descriptor>;

// Longest texts of a table row, and of a serial number handed to the open call.
constexpr std::size_t FTDescriptorTextMax = 65;
constexpr std::size_t FTSerialNumberMax = 49;

// ---- The library ----

// The layer is linked, so loading only sets D2xxLoaded; unloading clears it (and the table),
// so that the "not loaded" paths run.
void LoadD2xxLibrary();
void UnloadD2xxLibrary();
bool D2xxLoaded();

// Whether failing calls are shown in an error box; false at start.
bool D2xxErrorDialogs();
void SetD2xxErrorDialogs(bool Value);
// The window layer's error box, called on the failing call's thread; without one the text
// goes to the log. Empty restores that.
void SetD2xxErrorBox(std::function<void(const std::string& Text)> Box);

// Nothing when the flag is off or Status is FT_OK; else the box with Name and the status's text
// (" - Invalid Handle...", ...), or an empty text for a status without one.
void D2xxErrorReport(const std::string& Name, FT_STATUS Status);

// ---- Wrappers: each answers the call's status and reports a failure under its name. Without
// the library they answer FT_DEVICE_NOT_FOUND and report nothing (callers report "not loaded").

FT_STATUS GetFTDeviceCount();
std::uint32_t FTDeviceCount();  // the count GetFTDeviceCount found
// Serial is cut to FTSerialNumberMax characters before the open.
FT_STATUS Open_USB_Device_By_Serial_Number(FT_HANDLE& Handle, const std::string& Serial);
FT_STATUS D2xxClose(FT_HANDLE Handle);
FT_STATUS D2xxResetDevice(FT_HANDLE Handle);
FT_STATUS D2xxPurgeTx(FT_HANDLE Handle);
FT_STATUS D2xxPurgeRx(FT_HANDLE Handle);
FT_STATUS D2xxSetRts(FT_HANDLE Handle);
FT_STATUS D2xxClrRts(FT_HANDLE Handle);
FT_STATUS D2xxSetDtr(FT_HANDLE Handle);
FT_STATUS D2xxClrDtr(FT_HANDLE Handle);
FT_STATUS D2xxSetBaudRate(FT_HANDLE Handle, std::uint32_t BaudRate);
FT_STATUS D2xxSetDataCharacteristics(FT_HANDLE Handle, std::uint8_t DataBits, std::uint8_t StopBits,
                                     std::uint8_t Parity);
FT_STATUS D2xxSetFlowControl(FT_HANDLE Handle, std::uint16_t Flow, std::uint8_t XOn, std::uint8_t XOff);
FT_STATUS D2xxSetTimeouts(FT_HANDLE Handle, std::uint32_t ReadMs, std::uint32_t WriteMs);
FT_STATUS D2xxGetQueueStatus(FT_HANDLE Handle, std::uint32_t& BytesWaiting);
// Answer the bytes moved; the status stays in D2xxLastIOStatus() (per thread).
std::uint32_t D2xxWrite(FT_HANDLE Handle, std::span<const std::uint8_t> Buffer);
std::uint32_t D2xxRead(FT_HANDLE Handle, std::span<std::uint8_t> Buffer);
FT_STATUS D2xxLastIOStatus();
// Whether the port under Handle reports its adapter gone (hung up, unplugged): false for no
// port, and while another thread holds Lock (its exchange finds out for itself). Never waits
// and never shows an error box: a watch on a timer asks it.
bool D2xxPortGone(const FT_HANDLE& Handle, TCmnCriticalSection& Lock);

// ---- The port table ----

// Fills Table with a row per adapter (texts cut at FTDescriptorTextMax, Handle the one this
// process has the adapter open under). Rows of adapters already in Table keep their settings
// and lock. Answers the first failing status: a failing listing leaves Table alone, a failing
// row ends the filling there (the rows after it stay empty).
FT_STATUS GetFTDeviceList(TFT_Descriptors& Table, std::int32_t& Count);
// A copy of the process-wide table.
TFT_Descriptors FTDescriptors();

// Purge TX, purge RX, time-outs, baud rate, flow control, data characteristics, RTS, DTR,
// reset; false at the first failure (and without the library).
bool ApplyPortSettings(FT_HANDLE Handle, const FT_PortSettings& Settings);
bool SamePortSettings(const FT_PortSettings& A, const FT_PortSettings& B);

// Probe sends a harmless command through Handle (the same variable) and answers whether the
// expected device replied. True with Handle on the adapter that answered: a new one opened
// and configured with Settings, or one already open here with equal settings, probed under
// its claimer's lock (which the two drivers then share). False with Handle unchanged.
bool FindAndClaimFTDevice(FT_HANDLE& Handle, const FT_PortSettings& Settings,
                          const std::shared_ptr<TCmnCriticalSection>& Lock, const std::function<bool()>& Probe);

} // namespace pellion
