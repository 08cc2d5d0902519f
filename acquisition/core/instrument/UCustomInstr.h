#pragma once
// The base of every device object (the instrument, the pumps, the liquid handler): connect with
// a result code, a connected flag readable from any thread, the simulation switch, an object
// lock for whole sequences of device operations, and the connect-error callback.
// Life in two phases: MakeDevice constructs; the owner's pointer (TDevicePtr) runs Shutdown,
// and so the overridden Disconnect, exactly once before the object is destroyed, and frees it
// only when no kept thread is inside it any more.
// Thread-safe: Connected and Operational from any thread; the object lock is re-entrant.

#include "acquisition/core/UGlobals.h"
#include "common/UCmnLocks.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellion {

class TCustomInstrument {
public:
    TCustomInstrument() = default;
    virtual ~TCustomInstrument();
    TCustomInstrument(const TCustomInstrument&) = delete;
    TCustomInstrument& operator=(const TCustomInstrument&) = delete;

    // Properties. The callback that connect errors reported on the calling thread reach: that
    // thread's own (PushConnectionErrorCallback), else the one set here.
    TAppendToErrorLogCallback OnConnectionErrorCallback() const;
    void SetOnConnectionErrorCallback(TAppendToErrorLogCallback Value);
    // A connection thread's own callback for the errors it reports while it runs; Pop with the
    // answer takes it away again. Two connection threads of one device (a hung one kept while a
    // new one starts) each report to their own, and neither's end takes the other's away.
    std::uint64_t PushConnectionErrorCallback(TAppendToErrorLogCallback Value);
    void PopConnectionErrorCallback(std::uint64_t Token);
    bool Simulate() { return GetSimulate(); }
    bool Operational() { return GetOperational(); }
    bool Connected();

    virtual bool GetOperational();  // connected, else simulated
    virtual bool GetSimulate();     // the switch, but never while connected
    virtual void SetSimulate(bool Value);
    virtual std::int32_t Connect() = 0;  // 1 connected; otherwise the device's failure code
    virtual void Disconnect() {}
    virtual void TerminatedSet();
    // The class's own name, as the connection threads show it in theirs.
    virtual std::string ClassName() const { return "TCustomInstrument"; }
    // Result := (Connect() = 1). A subclass overriding Connect() brings this in with `using`.
    virtual void Connect(bool& Result);
    virtual void DoInMainThreadAfterConnected() {}

    // The connection was lost (a measurement failed for it); a new connect finds out.
    void SetDisconnected() { SetConnected(false); }

    void Lock();
    bool TryLock();
    void Unlock();

    // Runs BeforeShutdown and Disconnects, once; later calls do nothing. TDevicePtr calls it
    // before destruction.
    void Shutdown();

protected:
    // A subclass's last work that needs its overridden methods (runs before Disconnect).
    virtual void BeforeShutdown() {}
    // Under the write side of the status lock, so readers see one consistent status.
    void SetConnected(bool Value);
    bool ConnectTerminated() const { return FConnectTerminated.load(); }
    // Stopped by TerminatedSet: a connect's waits end on it.
    std::stop_token ConnectStopToken() const { return FConnectStop.get_token(); }
    // Hands the texts to the callback when one is set.
    void ReportConnectionErrors(const TStringArray& Errors) const;

    std::atomic<bool> FConnected{false};
    std::atomic<bool> FConnectTerminated{false};
    std::stop_source FConnectStop;

private:
    TCmnCriticalSection FLock;
    TMultiReadExclusiveWriteSynchronizer FStatusLock;
    std::atomic<bool> FSimulate{false};
    struct TConnectionErrorRoute {
        std::uint64_t Token;
        std::thread::id Thread;
        TAppendToErrorLogCallback Callback;
    };
    mutable std::mutex FConnectionErrorLock;
    TAppendToErrorLogCallback FOnConnectionErrorCallback;
    std::vector<TConnectionErrorRoute> FConnectionErrorRoutes;
    std::uint64_t FNextConnectionErrorToken = 1;
    std::atomic<bool> FShutDown{false};
};

// Shuts the device down, then frees it once no thread left to the keeper is inside it: it waits
// up to KeptThreadWaitMs on the clock, and past that hands the device to the keeper, which
// frees it when the last such thread has returned (never under a running thread).
struct TDeviceDeleter {
    static constexpr std::int64_t KeptThreadWaitMs = 5000;
    void operator()(TCustomInstrument* Device) const;
};

template <typename T>
using TDevicePtr = std::unique_ptr<T, TDeviceDeleter>;

// Constructs a device whose owner pointer shuts it down before it is destroyed.
template <typename T, typename... Args>
TDevicePtr<T> MakeDevice(Args&&... Arguments) {
    return TDevicePtr<T>(new T(std::forward<Args>(Arguments)...));
}

} // namespace pellion
