/*
 * Creates data windows inside the main window's MDI area and reports the area's stacking order for
 * the data-window list.
 */
#include "acquisition/ui/datawindow/UAcqDataCntnrFormFactory.h"

#include "acquisition/ui/datawindow/FAcqDataCntnrPx.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace pellion {

TAcqDataCntnrMdiFactory::TAcqDataCntnrMdiFactory(QMdiArea& Area, EventLoop* Loop, Clock& TheClock)
    : FArea(Area), FLoop(Loop), FClock(TheClock) {}

std::shared_ptr<IAcqDataCntnrWindow> TAcqDataCntnrMdiFactory::CreateAcqDataCntnrForm(
    const std::shared_ptr<TAcqDataContainer>& Container) {
    // The pellion:: qualification calls the free function of the same name rather than this
    // member, which would recurse.
    return pellion::CreateAcqDataCntnrForm(Container, &FArea, FLoop, FClock);
}

std::vector<const IAcqDataCntnrWindow*> TAcqDataCntnrMdiFactory::StackingOrder() const {
    // The area lists its sub-windows from the bottom up.
    const QList<QMdiSubWindow*> subs = FArea.subWindowList(QMdiArea::StackingOrder);
    std::vector<const IAcqDataCntnrWindow*> topDown;
    // The area lists sub-windows bottom first, so they are walked in reverse. A sub-window whose
    // widget is not a data window fails the dynamic_cast and is skipped.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (const auto* form = dynamic_cast<const IAcqDataCntnrWindow*>((*it)->widget()))
            topDown.push_back(form);
    return topDown;
}

} // namespace pellion
