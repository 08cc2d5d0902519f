#include "acquisition/ui/datawindow/FAcqFormChild.h"

#include "rtl/UCmnTypes.h"

#include <QFont>
#include <QMouseEvent>

namespace pellion {

namespace {

EventLoop& LoopOrMain(EventLoop* Loop) {
    if (Loop)
        return *Loop;
    EventLoop* main = MainEventLoop();
    Assert(main != nullptr, "TfrmAcqFormChild: no main event loop to refresh on");
    return *main;
}

} // namespace

TfrmAcqFormChild::TfrmAcqFormChild(QWidget* Parent, EventLoop* Loop)
    : QWidget(Parent), FRefresh(TAcqFormRefresh::Create(
                           LoopOrMain(Loop), [this] { DoRefreshForm(); },
                           [this](const TMessage& Message) { FormMessage(Message); })) {
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);  // Tahoma 8 at 96 dpi
    setFont(tahoma);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
}

// The refresh target may outlive the view for a moment (a poster holds it while it posts): it
// must not call back into a view that is gone.
TfrmAcqFormChild::~TfrmAcqFormChild() { FRefresh->Detach(); }

void TfrmAcqFormChild::RefreshForm() { FRefresh->RefreshForm(); }

void TfrmAcqFormChild::ForceRefresh() {
    SetDirty(true);
    RefreshForm();  // virtual: a view that refreshes differently still marks first
}

void TfrmAcqFormChild::mouseDoubleClickEvent(QMouseEvent* Event) {
    QWidget::mouseDoubleClickEvent(Event);
    if (FOnDoubleClickForm)
        FOnDoubleClickForm(*this);
}

} // namespace pellion
