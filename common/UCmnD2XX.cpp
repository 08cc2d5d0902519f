/*
 * Wraps the D2XX calls behind a process-wide loaded flag and optional error boxes, and keeps one
 * descriptor table of the listed adapters keyed by serial number. FindAndClaimFTDevice relists the
 * adapters into that table, then probes each row in order. An adapter already open here is shared
 * only when its settings match, and the probe runs under its claimer's transaction lock. Any other
 * adapter is opened, configured and probed, then either recorded with its settings and lock or
 * closed again. The table lock is taken before the listing lock, and error boxes are shown only
 * after both are let go.
 */
#include "common/UCmnD2XX.h"

#include "common/ULogFiler.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace pellion {

namespace {

// Every wrapper checks this first; while it is false nothing is called and FT_DEVICE_NOT_FOUND is
// returned.
std::atomic<bool> loaded{false};
std::atomic<bool> errorDialogs{false};
// Written only when a count succeeds, so a failed count leaves the last good value.
std::atomic<std::uint32_t> deviceCount{0};
// Write and read return byte counts only, so each thread finds the status of its own last exchange
// here.
thread_local FT_STATUS lastIOStatus = FT_OK;

std::mutex errorBoxLock;
// Copied under its lock before it is called, so a box never runs with the lock held and may
// replace itself.
std::function<void(const std::string&)> errorBox;

std::mutex tableLock;
// Handle is nonzero for an adapter open in this process; PortSettings and TransactionLock come
// from the search that claimed it.
TFT_Descriptors table;
// One listing at a time: the layer's device-info list is one per process.
std::mutex listingLock;

const TCmnLogFiler& Log() {
    static const TCmnLogFiler logger("D2XX", 0x00C0C0);
    return logger;
}

// Only these six statuses have a text; every other status gives an empty string.
std::string StatusText(FT_STATUS Status) {
    switch (Status) {
    case FT_INVALID_HANDLE: return " - Invalid Handle...";
    case FT_DEVICE_NOT_FOUND: return " - Device not Found....";
    case FT_DEVICE_NOT_OPENED: return " - Device not Opened...";
    case FT_IO_ERROR: return " - General IO Error...";
    case FT_INSUFFICIENT_RESOURCES: return " - Insufficient Resources...";
    case FT_INVALID_PARAMETER: return " - Invalid Parameter ...";
    default: return {};
    }
}

// A wrapper's common path: without the library nothing is called.
template <class F>
FT_STATUS Wrapped(const char* Name, F Call) {
    if (!loaded)
        return FT_DEVICE_NOT_FOUND;
    const FT_STATUS status = Call();
    // Every status goes to the report, which shows only failures and only while dialogs are
    // enabled.
    D2xxErrorReport(Name, status);
    return status;
}

// Text up to its terminator, at most Max characters.
std::string Cut(const std::string& Text, std::size_t Max) {
    // With no terminator find gives npos and Max wins; for example "AB\0C" with Max 16 gives "AB".
    return Text.substr(0, std::min(Text.find('\0'), Max));
}

// The caller must hold tableLock; the pointer is valid only while it does. With duplicate serial
// numbers the first row wins.
TFT_Descriptor* RowOfLocked(const std::string& Serial) {
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const TFT_Descriptor& R) { return R.SerNumbers == Serial; });
    return row == table.end() ? nullptr : &*row;
}

// If the row is gone, for example after the table was cleared, the handle is not recorded.
void SetRowHandle(const std::string& Serial, FT_HANDLE Handle) {
    std::lock_guard<std::mutex> lock(tableLock);
    if (TFT_Descriptor* row = RowOfLocked(Serial))
        row->Handle = Handle;
}

// Closes a probed adapter that did not answer and clears its row in one step under the
// table's lock. Once the adapter is closed another search may open it and set its own handle
// in the row; a clear made after that would leave the row saying "not open" while that
// search's driver holds the adapter, and nothing would ever set it right. The box of a failed
// close comes after the lock is let go: a box may start a search itself.
void CloseUnclaimed(const std::string& Serial, FT_HANDLE Handle) {
    FT_STATUS status = FT_OK;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        status = FT_Close(Handle);
        TFT_Descriptor* row = RowOfLocked(Serial);
        if (row && row->Handle == Handle)
            row->Handle = 0;
    }
    D2xxErrorReport("FT_Close", status);
}

// An adapter this process has open: shared only with equal settings, probed under the lock
// of the driver that claimed it.
bool ProbeShared(FT_HANDLE& Handle, FT_HANDLE Saved, const TFT_Descriptor& Row, const FT_PortSettings& Settings,
                 const std::function<bool()>& Probe) {
    // With other settings the adapter is left to its claimer and the search moves on to the next
    // row.
    if (!SamePortSettings(Row.PortSettings, Settings))
        return false;
    const std::shared_ptr<TCmnCriticalSection> transactionLock = Row.TransactionLock.lock();
    if (!transactionLock)
        return false;  // its claimer is gone: nobody to serialise the exchanges with
    // The handle is set before Probe runs, so a probe that reads the caller's handle talks to this
    // adapter. With no answer the caller's previous handle is put back.
    Handle = Row.Handle;
    bool answered = false;
    {
        TCSGuard guard(*transactionLock);
        answered = Probe();
    }
    if (!answered)
        Handle = Saved;
    return answered;
}

// An adapter not open here: open, configure and probe it; closed again unless it answers.
bool ProbeNew(FT_HANDLE& Handle, FT_HANDLE Saved, const TFT_Descriptor& Row, const FT_PortSettings& Settings,
              const std::shared_ptr<TCmnCriticalSection>& Lock, const std::function<bool()>& Probe) {
    FT_HANDLE opened = 0;
    if (Open_USB_Device_By_Serial_Number(opened, Row.SerNumbers) != FT_OK)
        return false;
    // Recorded before probing, so that CloseUnclaimed can match this handle and clear the row if
    // the probe fails.
    SetRowHandle(Row.SerNumbers, opened);
    Handle = opened;
    // Discards bytes queued before this claim before the settings are applied.
    D2xxPurgeTx(opened);
    D2xxPurgeRx(opened);
    // A successful probe stores the settings and lock, so a later search can share this adapter
    // through ProbeShared.
    if (ApplyPortSettings(opened, Settings) && Probe()) {
        std::lock_guard<std::mutex> lock(tableLock);
        if (TFT_Descriptor* row = RowOfLocked(Row.SerNumbers)) {
            row->PortSettings = Settings;
            row->TransactionLock = Lock;
        }
        return true;
    }
    // Restored before the close, so the caller never keeps a closed handle.
    Handle = Saved;
    CloseUnclaimed(Row.SerNumbers, opened);
    return false;
}

} // namespace

void LoadD2xxLibrary() { loaded = true; }

void UnloadD2xxLibrary() {
    // Cleared before the table is emptied, so the wrappers stop calling into the layer first.
    loaded = false;
    std::lock_guard<std::mutex> lock(tableLock);
    table.clear();
}

bool D2xxLoaded() { return loaded; }

bool D2xxErrorDialogs() { return errorDialogs; }

void SetD2xxErrorDialogs(bool Value) { errorDialogs = Value; }

void SetD2xxErrorBox(std::function<void(const std::string& Text)> Box) {
    std::lock_guard<std::mutex> lock(errorBoxLock);
    errorBox = std::move(Box);
}

void D2xxErrorReport(const std::string& Name, FT_STATUS Status) {
    if (!errorDialogs || Status == FT_OK)
        return;
    // A status without a text shows an empty box, as it always has.
    const std::string text = StatusText(Status).empty() ? std::string() : Name + StatusText(Status);
    std::function<void(const std::string&)> box;
    {
        std::lock_guard<std::mutex> lock(errorBoxLock);
        box = errorBox;
    }
    if (box)
        box(text);
    else
        Log().Error("{} failed with D2XX status {}", Name, Status);
}

FT_STATUS GetFTDeviceCount() {
    return Wrapped("GetFTDeviceCount", [] {
        std::uint32_t count = 0;
        const FT_STATUS status = FT_ListDevices(count, FT_LIST_NUMBER_ONLY);
        if (status == FT_OK)
            deviceCount = count;
        return status;
    });
}

std::uint32_t FTDeviceCount() { return deviceCount; }

FT_STATUS Open_USB_Device_By_Serial_Number(FT_HANDLE& Handle, const std::string& Serial) {
    return Wrapped("Open_USB_Device_By_Serial_Number", [&] {
        // The serial number is cut at its terminator and at FTSerialNumberMax before it reaches
        // the layer.
        return FT_OpenEx(Cut(Serial, FTSerialNumberMax), FT_OPEN_BY_SERIAL_NUMBER, Handle);
    });
}

FT_STATUS D2xxClose(FT_HANDLE Handle) {
    return Wrapped("FT_Close", [&] { return FT_Close(Handle); });
}

FT_STATUS D2xxResetDevice(FT_HANDLE Handle) {
    return Wrapped("FT_ResetDevice", [&] { return FT_ResetDevice(Handle); });
}

FT_STATUS D2xxPurgeTx(FT_HANDLE Handle) {
    return Wrapped("FT_Purge TX", [&] { return FT_Purge(Handle, FT_PURGE_TX); });
}

FT_STATUS D2xxPurgeRx(FT_HANDLE Handle) {
    return Wrapped("FT_Purge RX", [&] { return FT_Purge(Handle, FT_PURGE_RX); });
}

FT_STATUS D2xxSetRts(FT_HANDLE Handle) {
    return Wrapped("FT_SetRTS", [&] { return FT_SetRts(Handle); });
}

FT_STATUS D2xxClrRts(FT_HANDLE Handle) {
    return Wrapped("FT_ClrRTS", [&] { return FT_ClrRts(Handle); });
}

FT_STATUS D2xxSetDtr(FT_HANDLE Handle) {
    return Wrapped("FT_SetDTR", [&] { return FT_SetDtr(Handle); });
}

FT_STATUS D2xxClrDtr(FT_HANDLE Handle) {
    return Wrapped("FT_ClrDTR", [&] { return FT_ClrDtr(Handle); });
}

FT_STATUS D2xxSetBaudRate(FT_HANDLE Handle, std::uint32_t BaudRate) {
    return Wrapped("FT_SetBaudRate", [&] { return FT_SetBaudRate(Handle, BaudRate); });
}

FT_STATUS D2xxSetDataCharacteristics(FT_HANDLE Handle, std::uint8_t DataBits, std::uint8_t StopBits,
                                     std::uint8_t Parity) {
    return Wrapped("FT_SetDataCharacteristics",
                   [&] { return FT_SetDataCharacteristics(Handle, DataBits, StopBits, Parity); });
}

FT_STATUS D2xxSetFlowControl(FT_HANDLE Handle, std::uint16_t Flow, std::uint8_t XOn, std::uint8_t XOff) {
    return Wrapped("FT_SetFlowControl", [&] { return FT_SetFlowControl(Handle, Flow, XOn, XOff); });
}

FT_STATUS D2xxSetTimeouts(FT_HANDLE Handle, std::uint32_t ReadMs, std::uint32_t WriteMs) {
    return Wrapped("FT_SetTimeouts", [&] { return FT_SetTimeouts(Handle, ReadMs, WriteMs); });
}

FT_STATUS D2xxGetQueueStatus(FT_HANDLE Handle, std::uint32_t& BytesWaiting) {
    // Zeroed first, so an unloaded layer or a failed call reports nothing waiting.
    BytesWaiting = 0;
    return Wrapped("FT_GetQueueStatus", [&] { return FT_GetQueueStatus(Handle, BytesWaiting); });
}

// TryEnter never waits behind an exchange in progress: a busy lock, or a zero handle, reports the
// port as present. The raw call skips the wrapper, so a vanished port raises no error box. The
// handle is read by reference after the lock is taken.
bool D2xxPortGone(const FT_HANDLE& Handle, TCmnCriticalSection& Lock) {
    if (!Lock.TryEnter())
        return false;
    std::uint32_t waiting = 0;
    const bool gone = Handle != 0 && FT_GetQueueStatus(Handle, waiting) != FT_OK;
    Lock.Release();
    return gone;
}

std::uint32_t D2xxWrite(FT_HANDLE Handle, std::span<const std::uint8_t> Buffer) {
    std::uint32_t written = 0;
    // Unloaded, this returns 0 bytes and records FT_DEVICE_NOT_FOUND.
    lastIOStatus = Wrapped("FT_Write", [&] { return FT_Write(Handle, Buffer, written); });
    return written;
}

std::uint32_t D2xxRead(FT_HANDLE Handle, std::span<std::uint8_t> Buffer) {
    std::uint32_t read = 0;
    lastIOStatus = Wrapped("FT_Read", [&] { return FT_Read(Handle, Buffer, read); });
    return read;
}

FT_STATUS D2xxLastIOStatus() { return lastIOStatus; }

FT_STATUS GetFTDeviceList(TFT_Descriptors& Table, std::int32_t& Count) {
    Count = 0;
    if (!loaded)
        return FT_DEVICE_NOT_FOUND;
    std::lock_guard<std::mutex> listing(listingLock);
    std::uint32_t n = 0;
    FT_STATUS status = FT_CreateDeviceInfoList(n);
    if (status != FT_OK)
        return status;
    // The rows are built fresh; Handle comes from the layer, while settings and lock are carried
    // over by serial number.
    TFT_Descriptors rows(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        TFT_Descriptor& row = rows[i];
        std::string serial, description;
        status = FT_GetDeviceInfoDetail(i, row.lpdwFlags, row.lpdwType, row.lpdwID, row.lpdwLocId, serial,
                                        description, row.Handle);
        row.ftStatus = std::int32_t(status);
        // On a failed detail call the rows after this one stay default. The table is still
        // replaced with all n rows and the failing status is returned.
        if (status != FT_OK)
            break;
        row.SerNumbers = Cut(serial, FTDescriptorTextMax);
        row.Description = Cut(description, FTDescriptorTextMax);
        // After an unplug the rows shift: what a driver set belongs to its adapter, not the position.
        const auto known = std::find_if(Table.begin(), Table.end(),
                                        [&](const TFT_Descriptor& R) { return R.SerNumbers == row.SerNumbers; });
        if (known != Table.end()) {
            row.PortSettings = known->PortSettings;
            row.TransactionLock = known->TransactionLock;
        }
    }
    // Table is replaced even when a detail call failed, so Count is always n once the list was
    // created.
    Table = std::move(rows);
    Count = std::int32_t(Table.size());
    return status;
}

TFT_Descriptors FTDescriptors() {
    std::lock_guard<std::mutex> lock(tableLock);
    return table;
}

bool ApplyPortSettings(FT_HANDLE Handle, const FT_PortSettings& Settings) {
    if (!loaded)
        return false;
    // The && chain stops at the first failing step. Each step reports its own failure, and the
    // reset comes last, after every setting is in place.
    return D2xxPurgeTx(Handle) == FT_OK && D2xxPurgeRx(Handle) == FT_OK &&
           D2xxSetTimeouts(Handle, Settings.TimeOutRead, Settings.TimeOutWrite) == FT_OK &&
           D2xxSetBaudRate(Handle, Settings.BaudRate) == FT_OK &&
           D2xxSetFlowControl(Handle, std::uint16_t(Settings.Flow), Settings.XOn, Settings.XOff) == FT_OK &&
           D2xxSetDataCharacteristics(Handle, std::uint8_t(Settings.DataBits), std::uint8_t(Settings.StopBits),
                                      std::uint8_t(Settings.Parity)) == FT_OK &&
           (Settings.UseRTS ? D2xxSetRts(Handle) : D2xxClrRts(Handle)) == FT_OK &&
           (Settings.UseDTR ? D2xxSetDtr(Handle) : D2xxClrDtr(Handle)) == FT_OK &&
           D2xxResetDevice(Handle) == FT_OK;
}

bool SamePortSettings(const FT_PortSettings& A, const FT_PortSettings& B) {
    // Every field must match before an open adapter may be shared.
    return A.BaudRate == B.BaudRate && A.DataBits == B.DataBits && A.StopBits == B.StopBits &&
           A.Parity == B.Parity && A.Flow == B.Flow && A.XOn == B.XOn && A.XOff == B.XOff &&
           A.TimeOutRead == B.TimeOutRead && A.TimeOutWrite == B.TimeOutWrite && A.UseRTS == B.UseRTS &&
           A.UseDTR == B.UseDTR;
}

bool FindAndClaimFTDevice(FT_HANDLE& Handle, const FT_PortSettings& Settings,
                          const std::shared_ptr<TCmnCriticalSection>& Lock, const std::function<bool()>& Probe) {
    if (!loaded)
        return false;
    // A nonzero handle that still answers needs no relisting.
    if (Handle != 0 && Probe())
        return true;  // the current port is still the right one
    const FT_HANDLE saved = Handle;
    TFT_Descriptors rows;
    {
        std::lock_guard<std::mutex> lock(tableLock);
        std::int32_t count = 0;
        // tableLock is held across the listing, which takes listingLock inside it.
        if (GetFTDeviceList(table, count) != FT_OK)
            return false;
        // The rows are copied so the probes run without tableLock, which ProbeNew and
        // CloseUnclaimed take themselves.
        rows = table;
    }
    for (const TFT_Descriptor& row : rows) {
        const bool answered = row.Handle != 0 ? ProbeShared(Handle, saved, row, Settings, Probe)
                                              : ProbeNew(Handle, saved, row, Settings, Lock, Probe);
        // The first row in listing order that answers is kept; the rows after it are not probed.
        if (answered)
            return true;
    }
    return false;
}

} // namespace pellion
