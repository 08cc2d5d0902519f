#pragma once
// Connecting a device in a thread of its own, retrying until it answers, with every attempt of
// the process serialised by one connect lock; a search thread that reports the family of an
// attached instrument; and KillThread, which stops such a thread without ever killing it.
// The outcome reaches the main thread by a callback or a posted message (the termination
// event). Every thread made here is held by the keeper too, so a handle never dangles; a
// thread given up by KillThread stays with the keeper until it ends, and reports nothing.
// A device's owner waits for the keeper (WaitForKeptThreads with the device) before freeing
// it, or hands it to KeepAliveWhileThreadsInside: a kept thread may still be inside it.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/UCustomInstr.h"
#include "common/UCmnLocks.h"
#include "common/UCmnThreads.h"
#include "platform/Messages.h"
#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pellion {

// Result codes.
constexpr std::int32_t crFirmwareFileUnusable = 1;
constexpr std::int32_t crThreadFailed = 3;
constexpr std::int32_t crNothingYet = 4;
constexpr std::int32_t crInstrumentFound = 5;
constexpr std::int32_t crConnected = 99;
constexpr std::int32_t NoInstrFamily = -2;  // the family argument of a connection's result

using TOnTerminateConnectInstr = void (*)(std::int32_t ResultCode, std::int32_t Family);
using TOnTerminateConnectInstrObj = std::function<void(std::int32_t ResultCode, std::int32_t Family)>;

// The one lock of the process around every connection attempt and every probe.
TCmnCriticalSection& InstrConnectLock();

class TCustomInstrConnectionThread : public TNamedThread {
public:
    TCustomInstrConnectionThread(std::string ThreadName, TCustomInstrument* Instr);
    ~TCustomInstrConnectionThread() override;

    TStringArray ConnectionErrors() const;
    std::int32_t ResultCode() const { return FResultCode.load(); }
    bool UseInstrConnectLock() const { return FUseInstrConnectLock; }
    void SetUseInstrConnectLock(bool Value) { FUseInstrConnectLock = Value; }  // before Start
    // The message form: the termination event posts MessageID (WParam the result) instead.
    void SetStopConnectMessage(TargetRef Handler, std::uint32_t MessageID);

    // The device's OnConnectionErrorCallback for this thread while it runs.
    void LogErrorCallback(const TStringArray& Errors);
    // The termination event, on the main thread.
    void RunTerminationEvent();

protected:
    void TerminatedSet() override;
    void Execute() override;
    virtual void ConnectThreadTerminated() = 0;

    // Sleeps Count slices of SliceMs on the clock; false when a stop ended it.
    bool SleepSlices(std::int32_t Count, std::int64_t SliceMs);

    bool FUseInstrConnectLock = true;
    TargetRef FOnStopConnectMessageHandler;
    std::uint32_t FOnStopConnectMessageID = 0;
    bool FPostsStopConnectMessage = false;
    TCustomInstrument* FInstr;  // not owned
    std::atomic<std::int32_t> FResultCode{crNothingYet};

private:
    // One attempt under the connect lock; empty when the lock was busy.
    std::optional<std::int32_t> AttemptConnect();

    mutable std::mutex FErrorsLock;
    TStringArray FConnectionErrors;
};

class TEstablishInstrConnectionThread : public TCustomInstrConnectionThread {
public:
    using TCustomInstrConnectionThread::TCustomInstrConnectionThread;

    TOnTerminateConnectInstr OnTerminateConnectInstr() const { return FOnTerminateConnectInstr; }
    void SetOnTerminateConnectInstr(TOnTerminateConnectInstr Value);
    const TOnTerminateConnectInstrObj& OnTerminateConnectInstrObj() const { return FOnTerminateConnectInstrObj; }
    void SetOnTerminateConnectInstrObj(TOnTerminateConnectInstrObj Value);

protected:
    void ConnectThreadTerminated() override;

    TOnTerminateConnectInstr FOnTerminateConnectInstr = nullptr;
    TOnTerminateConnectInstrObj FOnTerminateConnectInstrObj;
};

class TFindAttachedInstrThread : public TEstablishInstrConnectionThread {
public:
    TFindAttachedInstrThread(std::string ThreadName, TLinkDeviceOps& Ops);

    std::int32_t ConnectedInstrFamily() const { return FConnectedInstrFamily.load(); }

protected:
    void Execute() override;
    void ConnectThreadTerminated() override;

    std::atomic<std::int32_t> FConnectedInstrFamily{0};

private:
    TLinkDeviceOps& FOps;
};

// Null when Instr is connected already (the result 99 is reported at once) or, in the first
// two forms, when the thread could not be made or started (the result 3).
std::shared_ptr<TEstablishInstrConnectionThread> EstablishInstrConnection(TCustomInstrument& Instr,
                                                                          TOnTerminateConnectInstr Callback);
std::shared_ptr<TEstablishInstrConnectionThread> EstablishInstrConnection(TCustomInstrument& Instr,
                                                                          TOnTerminateConnectInstrObj Callback);
std::shared_ptr<TEstablishInstrConnectionThread> EstablishInstrConnection(TCustomInstrument& Instr,
                                                                          TargetRef MessageHandler,
                                                                          std::uint32_t MessageID);

std::shared_ptr<TFindAttachedInstrThread> FindAttachedInstrument(TOnTerminateConnectInstr Callback,
                                                                 TLinkDeviceOps& Ops = LinkDeviceOps());

// Stops the thread and clears Thread; no callback of it runs afterwards. Waits about 10 s
// (501 slices of 20 ms, keeping the main thread responsive); a thread still running then is
// left to the keeper. Main thread.
template <class T>
void KillThread(std::shared_ptr<T>& Thread);

// ---- implementation ----

void KillHeldThread(std::shared_ptr<TNamedThread> Thread);

template <class T>
void KillThread(std::shared_ptr<T>& Thread) {
    std::shared_ptr<TNamedThread> named = std::move(Thread);
    Thread.reset();
    KillHeldThread(std::move(named));
}

} // namespace pellion
