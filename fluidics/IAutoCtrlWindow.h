#pragma once
// The host's view of the auto-program window: the events it may set, the done handler and
// list it hands to every runner, what it reads, what it asks the window to do, show and hide.
// The four-sensor controller talks to this interface only; the window implements it and the
// tests use a fake.
// GUI thread only.

#include "common/UStreams.h"
#include "fluidics/UAutoCtrlActions.h"
#include "fluidics/UAutoProgramThread.h"
#include "platform/Messages.h"
#include "rtl/UCmnTypes.h"

#include <memory>

namespace pellion {

class IAutoCtrlWindow {
public:
    virtual ~IAutoCtrlWindow() = default;

    // Events (set only by the host; all optional).
    virtual TAutoCtrlHostEvents& HostEvents() = 0;
    virtual void SetDoneEventMessageHandler(TargetRef Handler) = 0;
    virtual void SetPgrDoneItems(std::shared_ptr<TLiqPgrmEventDoneList> Items) = 0;

    // Read-only properties.
    virtual bool CommunicationPortsAvailable() const = 0;
    virtual bool Connected() const = 0;
    virtual bool Operational() const = 0;
    virtual bool PgrmRunning() = 0;

    // Operations.
    virtual void InitProgramAndStartPrime() = 0;
    virtual void StopPrgrm(bool ConfirmDialog) = 0;
    virtual bool CanStartProgram(TStringArray* ErrorList) = 0;
    virtual void WriteAllToStream(TStream& Stream) const = 0;
    virtual void ReparentControls() = 0;
    virtual void AddProcsVols() = 0;
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;

protected:
    IAutoCtrlWindow() = default;
    IAutoCtrlWindow(const IAutoCtrlWindow&) = default;
    IAutoCtrlWindow& operator=(const IAutoCtrlWindow&) = default;
};

} // namespace pellion
