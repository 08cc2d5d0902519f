/*
 * Implements the FT_* driver calls over one process-wide TD2xxDriver that holds the device list
 * source, the clock for ports, the last device-info list and the open ports keyed by handle.
 * FT_OpenEx finds a device by serial number in a fresh listing and asks the source for a port,
 * falling back to a termios port on the device path. Later calls look up their port under the lock
 * and run on a shared copy of it outside the lock, while FT_Close first removes the handle from
 * the map. TScopedD2xxListSource swaps the source and clock for a scope and puts both back when it
 * ends.
 */
#include "platform/D2xx.h"

#include "platform/SerialListing.h"
#include "platform/TermiosPort.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace pellion {

namespace {

// What the driver library kept per process: the list source, the last device-info list, and
// the open ports by handle. A call takes its port out under the lock and runs without it, so
// a slow read on one port never holds up another.
class TD2xxDriver {
public:
    // A null Source brings back the system list source. The previous source is returned so that a
    // scope can restore it.
    std::shared_ptr<ID2xxListSource> SetSource(std::shared_ptr<ID2xxListSource> Source) {
        std::lock_guard<std::mutex> lock(FLock);
        std::shared_ptr<ID2xxListSource> previous = FSource;
        FSource = Source ? std::move(Source) : MakeSystemD2xxListSource();
        return previous;
    }

    void SetClock(Clock& TheClock) {
        std::lock_guard<std::mutex> lock(FLock);
        FClock = &TheClock;
    }

    Clock& GetClock() {
        std::lock_guard<std::mutex> lock(FLock);
        return *FClock;
    }

    // The source pointer is copied under the lock and the listing runs without it, so a slow
    // listing holds up no other call, and a SetSource meanwhile cannot free the source in use.
    std::vector<TD2xxDeviceInfo> List() {
        std::shared_ptr<ID2xxListSource> source;
        {
            std::lock_guard<std::mutex> lock(FLock);
            source = FSource;
        }
        return source->ListDevices();
    }

    // Only here does the stored list change, so the indices that InfoDetail takes stay valid until
    // the next call.
    std::uint32_t CreateInfoList() {
        std::vector<TD2xxDeviceInfo> list = List();
        std::lock_guard<std::mutex> lock(FLock);
        FInfoList = std::move(list);
        return std::uint32_t(FInfoList.size());
    }

    // Handle becomes the handle of a live open port on the entry's path, or 0 when there is none.
    FT_STATUS InfoDetail(std::uint32_t Index, TD2xxDeviceInfo& Info, FT_HANDLE& Handle) {
        std::lock_guard<std::mutex> lock(FLock);
        if (Index >= FInfoList.size())
            return FT_DEVICE_NOT_FOUND;
        Info = FInfoList[Index];
        Handle = OpenHandleOfLocked(Info.Path);
        return FT_OK;
    }

    // With duplicate serial numbers, find_if takes the first listed device. The listing runs
    // before the lock is taken.
    FT_STATUS Open(const std::string& SerialNumber, FT_HANDLE& Handle) {
        const std::vector<TD2xxDeviceInfo> list = List();
        const auto device = std::find_if(list.begin(), list.end(), [&](const TD2xxDeviceInfo& D) {
            return D.SerialNumber == SerialNumber;
        });
        if (device == list.end())
            return FT_DEVICE_NOT_FOUND;
        // Under the lock, so two threads cannot both open the adapter here.
        std::lock_guard<std::mutex> lock(FLock);
        // Only a live port blocks a second open of the same path. A dead one left in the map does
        // not.
        if (OpenHandleOfLocked(device->Path) != 0)
            return FT_DEVICE_NOT_OPENED;
        // A null port from the source leads to the fallback: a termios port on the device path,
        // running on the driver's clock.
        std::unique_ptr<ID2xxPort> port = FSource->OpenPort(*device);
        if (!port) {
            std::unique_ptr<TTermiosPort> termiosPort;
            const FT_STATUS status = TTermiosPort::Open(device->Path, *FClock, termiosPort);
            if (status != FT_OK)
                return status;
            port = std::move(termiosPort);
        }
        // Handles count up from 1. Should the counter wrap to 0, it is moved on to 1, because 0 is
        // what InfoDetail and FT_GetDeviceInfoDetail use for "not open".
        if (++FLastHandle == 0)
            ++FLastHandle;  // 0 is no handle
        FPorts.emplace(FLastHandle, std::shared_ptr<ID2xxPort>(std::move(port)));
        Handle = FLastHandle;
        return FT_OK;
    }

    // The shared_ptr copy keeps the port alive for the whole call, even if FT_Close takes it out
    // of the map meanwhile.
    std::shared_ptr<ID2xxPort> Port(FT_HANDLE Handle) {
        std::lock_guard<std::mutex> lock(FLock);
        const auto it = FPorts.find(Handle);
        return it == FPorts.end() ? nullptr : it->second;
    }

    // The handle leaves the map before Close runs, so any later call on it gets FT_INVALID_HANDLE.
    std::shared_ptr<ID2xxPort> Take(FT_HANDLE Handle) {
        std::lock_guard<std::mutex> lock(FLock);
        const auto it = FPorts.find(Handle);
        if (it == FPorts.end())
            return nullptr;
        std::shared_ptr<ID2xxPort> port = std::move(it->second);
        FPorts.erase(it);
        return port;
    }

private:
    // A hung-up port no longer holds its adapter.
    FT_HANDLE OpenHandleOfLocked(const std::string& Path) const {
        // This is a linear scan over all open ports. The caller must hold FLock.
        for (const auto& [handle, port] : FPorts)
            if (port->Path() == Path && !port->Dead())
                return handle;
        return 0;
    }

    std::mutex FLock;
    std::shared_ptr<ID2xxListSource> FSource = MakeSystemD2xxListSource();
    Clock* FClock = &SystemClock();
    std::vector<TD2xxDeviceInfo> FInfoList;
    std::map<FT_HANDLE, std::shared_ptr<ID2xxPort>> FPorts;
    FT_HANDLE FLastHandle = 0;
};

// The driver is made on first use, with the system list source and the system clock.
TD2xxDriver& Driver() {
    static TD2xxDriver driver;
    return driver;
}

// Runs Call on the handle's port; FT_INVALID_HANDLE for a handle that is not open.
template <class F>
FT_STATUS OnPort(FT_HANDLE Handle, F Call) {
    const std::shared_ptr<ID2xxPort> port = Driver().Port(Handle);
    return port ? Call(*port) : FT_INVALID_HANDLE;
}

} // namespace

// Only the count flag is accepted. Each call lists afresh and leaves the stored info list alone.
FT_STATUS FT_ListDevices(std::uint32_t& NumDevs, std::uint32_t Flags) {
    if (Flags != FT_LIST_NUMBER_ONLY)
        return FT_INVALID_PARAMETER;
    NumDevs = std::uint32_t(Driver().List().size());
    return FT_OK;
}

FT_STATUS FT_OpenEx(const std::string& SerialNumber, std::uint32_t Flags, FT_HANDLE& Handle) {
    if (Flags != FT_OPEN_BY_SERIAL_NUMBER)
        return FT_INVALID_PARAMETER;
    return Driver().Open(SerialNumber, Handle);
}

FT_STATUS FT_Close(FT_HANDLE Handle) {
    const std::shared_ptr<ID2xxPort> port = Driver().Take(Handle);
    if (!port)
        return FT_INVALID_HANDLE;
    // Dead() is read before Close, so a hung-up port is still closed and removed but reports
    // FT_IO_ERROR.
    const bool dead = port->Dead();
    port->Close();
    return dead ? FT_IO_ERROR : FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE Handle, std::span<std::uint8_t> Buffer, std::uint32_t& BytesReturned) {
    // The count is cleared first, so an unknown handle leaves 0 behind as well as returning
    // FT_INVALID_HANDLE.
    BytesReturned = 0;
    return OnPort(Handle, [&](ID2xxPort& P) { return P.Read(Buffer, BytesReturned); });
}

FT_STATUS FT_Write(FT_HANDLE Handle, std::span<const std::uint8_t> Buffer, std::uint32_t& BytesWritten) {
    BytesWritten = 0;
    return OnPort(Handle, [&](ID2xxPort& P) { return P.Write(Buffer, BytesWritten); });
}

FT_STATUS FT_SetBaudRate(FT_HANDLE Handle, std::uint32_t BaudRate) {
    return OnPort(Handle, [&](ID2xxPort& P) { return P.SetBaudRate(BaudRate); });
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE Handle, std::uint8_t WordLength, std::uint8_t StopBits,
                                    std::uint8_t Parity) {
    return OnPort(Handle, [&](ID2xxPort& P) { return P.SetDataCharacteristics(WordLength, StopBits, Parity); });
}

FT_STATUS FT_SetFlowControl(FT_HANDLE Handle, std::uint16_t FlowControl, std::uint8_t XOn, std::uint8_t XOff) {
    return OnPort(Handle, [&](ID2xxPort& P) { return P.SetFlowControl(FlowControl, XOn, XOff); });
}

FT_STATUS FT_SetRts(FT_HANDLE Handle) {
    // RTS and DTR are set and cleared through the modem-line bits from sys/ioctl.h.
    return OnPort(Handle, [](ID2xxPort& P) { return P.SetModemLine(TIOCM_RTS, true); });
}

FT_STATUS FT_ClrRts(FT_HANDLE Handle) {
    return OnPort(Handle, [](ID2xxPort& P) { return P.SetModemLine(TIOCM_RTS, false); });
}

FT_STATUS FT_SetDtr(FT_HANDLE Handle) {
    return OnPort(Handle, [](ID2xxPort& P) { return P.SetModemLine(TIOCM_DTR, true); });
}

FT_STATUS FT_ClrDtr(FT_HANDLE Handle) {
    return OnPort(Handle, [](ID2xxPort& P) { return P.SetModemLine(TIOCM_DTR, false); });
}

FT_STATUS FT_SetTimeouts(FT_HANDLE Handle, std::uint32_t ReadTimeout, std::uint32_t WriteTimeout) {
    return OnPort(Handle, [&](ID2xxPort& P) { return P.SetTimeouts(ReadTimeout, WriteTimeout); });
}

FT_STATUS FT_Purge(FT_HANDLE Handle, std::uint32_t Mask) {
    return OnPort(Handle, [&](ID2xxPort& P) { return P.Purge(Mask); });
}

FT_STATUS FT_ResetDevice(FT_HANDLE Handle) {
    // A reset here only purges both the receive and transmit queues.
    return OnPort(Handle, [](ID2xxPort& P) { return P.Purge(FT_PURGE_RX | FT_PURGE_TX); });
}

FT_STATUS FT_GetQueueStatus(FT_HANDLE Handle, std::uint32_t& AmountInRxQueue) {
    AmountInRxQueue = 0;
    return OnPort(Handle, [&](ID2xxPort& P) { return P.QueueStatus(AmountInRxQueue); });
}

FT_STATUS FT_CreateDeviceInfoList(std::uint32_t& NumDevs) {
    NumDevs = Driver().CreateInfoList();
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfoDetail(std::uint32_t Index, std::uint32_t& Flags, std::uint32_t& Type,
                                 std::uint32_t& ID, std::uint32_t& LocId, std::string& SerialNumber,
                                 std::string& Description, FT_HANDLE& Handle) {
    TD2xxDeviceInfo info;
    FT_HANDLE handle = 0;
    const FT_STATUS status = Driver().InfoDetail(Index, info, handle);
    if (status != FT_OK)
        return status;
    // FT_FLAGS_OPENED is set exactly when InfoDetail found a live open handle on that entry's
    // path.
    Flags = handle != 0 ? FT_FLAGS_OPENED : 0;
    Type = info.Type;
    ID = info.ID;
    LocId = info.LocId;
    SerialNumber = std::move(info.SerialNumber);
    Description = std::move(info.Description);
    Handle = handle;
    return FT_OK;
}

std::shared_ptr<ID2xxListSource> D2xxSetListSource(std::shared_ptr<ID2xxListSource> Source) {
    return Driver().SetSource(std::move(Source));
}

void D2xxSetClock(Clock& TheClock) { Driver().SetClock(TheClock); }

Clock& D2xxClock() { return Driver().GetClock(); }

// The previous source and clock are saved before anything is swapped.
TScopedD2xxListSource::TScopedD2xxListSource(std::shared_ptr<ID2xxListSource> Source)
    : FPreviousSource(D2xxSetListSource(std::move(Source))), FPreviousClock(&D2xxClock()) {}

TScopedD2xxListSource::TScopedD2xxListSource(std::shared_ptr<ID2xxListSource> Source, Clock& TheClock)
    : TScopedD2xxListSource(std::move(Source)) {
    // This runs after the delegated constructor has saved the old clock, so the destructor
    // restores the clock from before this scope, not TheClock.
    D2xxSetClock(TheClock);
}

TScopedD2xxListSource::~TScopedD2xxListSource() {
    // Restoring a null previous source would fall back to a fresh system source, since SetSource
    // treats null that way.
    D2xxSetListSource(FPreviousSource);
    D2xxSetClock(*FPreviousClock);
}

} // namespace pellion
