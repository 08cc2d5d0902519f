#include "acquisition/core/instrument/UCustomInstr.h"

#include "common/UCmnThreads.h"
#include "common/ULogFiler.h"

namespace pellion {

TCustomInstrument::~TCustomInstrument() {
    // A derived part is gone by now, so its Disconnect can no longer run: the owner must have
    // shut the device down (TDevicePtr does).
    if (!FShutDown.load())
        GlobalLogger().Error("Device destroyed without Shutdown: its Disconnect did not run");
}

bool TCustomInstrument::Connected() {
    TMultiReadGuard guard(FStatusLock);
    return FConnected.load();
}

bool TCustomInstrument::GetOperational() {
    TMultiReadGuard guard(FStatusLock);
    return FConnected.load() || GetSimulate();
}

bool TCustomInstrument::GetSimulate() { return FSimulate.load() && !FConnected.load(); }

void TCustomInstrument::SetSimulate(bool Value) { FSimulate = Value; }

void TCustomInstrument::TerminatedSet() {
    FConnectTerminated = true;
    FConnectStop.request_stop();
}

void TCustomInstrument::Connect(bool& Result) { Result = Connect() == 1; }

void TCustomInstrument::Lock() { FLock.Enter(); }

bool TCustomInstrument::TryLock() { return FLock.TryEnter(); }

void TCustomInstrument::Unlock() { FLock.Leave(); }

void TCustomInstrument::Shutdown() {
    if (FShutDown.exchange(true))
        return;
    BeforeShutdown();
    Disconnect();
}

void TCustomInstrument::SetConnected(bool Value) {
    (void)FStatusLock.BeginWrite();  // nothing was read before, so a writer in between changes nothing
    FConnected = Value;
    FStatusLock.EndWrite();
}

TAppendToErrorLogCallback TCustomInstrument::OnConnectionErrorCallback() const {
    std::lock_guard<std::mutex> guard(FConnectionErrorLock);
    const std::thread::id caller = std::this_thread::get_id();
    for (const TConnectionErrorRoute& Route : FConnectionErrorRoutes)
        if (Route.Thread == caller)
            return Route.Callback;
    return FOnConnectionErrorCallback;
}

void TCustomInstrument::SetOnConnectionErrorCallback(TAppendToErrorLogCallback Value) {
    std::lock_guard<std::mutex> guard(FConnectionErrorLock);
    FOnConnectionErrorCallback = std::move(Value);
}

std::uint64_t TCustomInstrument::PushConnectionErrorCallback(TAppendToErrorLogCallback Value) {
    std::lock_guard<std::mutex> guard(FConnectionErrorLock);
    const std::uint64_t token = FNextConnectionErrorToken++;
    FConnectionErrorRoutes.push_back({token, std::this_thread::get_id(), std::move(Value)});
    return token;
}

void TCustomInstrument::PopConnectionErrorCallback(std::uint64_t Token) {
    std::lock_guard<std::mutex> guard(FConnectionErrorLock);
    std::erase_if(FConnectionErrorRoutes, [Token](const TConnectionErrorRoute& Route) { return Route.Token == Token; });
}

// Called outside the lock: the callback may take a while (it logs), and may ask for itself.
void TCustomInstrument::ReportConnectionErrors(const TStringArray& Errors) const {
    if (const TAppendToErrorLogCallback callback = OnConnectionErrorCallback())
        callback(Errors);
}

// A thread given up by its owner (a hung connect, a measurement stopped mid-decay) is kept with
// the device it works in as its Inside; the device is freed only once it has returned.
void TDeviceDeleter::operator()(TCustomInstrument* Device) const {
    Device->Shutdown();
    const void* inside = Device;
    if (KeptThreadCount(inside) == 0 || WaitForKeptThreads(KeptThreadWaitMs, inside)) {
        delete Device;
        return;
    }
    GlobalLogger().Error("Device " + Device->ClassName() +
                         " is kept until the threads still inside it have returned");
    KeepAliveWhileThreadsInside(inside, std::shared_ptr<TCustomInstrument>(Device));
}

} // namespace pellion
