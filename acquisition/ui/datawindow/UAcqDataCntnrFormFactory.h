#pragma once
// The data-window list's factory in the program: data windows as sub-windows of the main
// window's MDI area, and their order on screen as the area stacks them.
// GUI thread only.

#include "acquisition/control/datawindow/UAcqCntnrForms.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

#include <memory>
#include <vector>

class QMdiArea;

namespace pellion {

class TAcqDataCntnrMdiFactory : public IAcqDataCntnrFormFactory {
public:
    // Area outlives the factory. Loop carries the windows' messages (the main loop when null).
    explicit TAcqDataCntnrMdiFactory(QMdiArea& Area, EventLoop* Loop = nullptr, Clock& TheClock = CurrentClock());

    std::shared_ptr<IAcqDataCntnrWindow> CreateAcqDataCntnrForm(
        const std::shared_ptr<TAcqDataContainer>& Container) override;
    // The area's sub-windows that hold data windows, the active (topmost) first.
    std::vector<const IAcqDataCntnrWindow*> StackingOrder() const override;

private:
    QMdiArea& FArea;
    EventLoop* FLoop;
    Clock& FClock;
};

} // namespace pellion
