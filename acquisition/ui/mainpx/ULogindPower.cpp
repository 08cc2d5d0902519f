/*
 * Keeps a logind "sleep:idle" block inhibitor while the program says the system is required, and
 * passes logind's PrepareForSleep signal on to OnPrepareForSleep. The inhibitor is asked for over
 * D-Bus without blocking. BusUsable is checked before any bus use, and a missing bus is logged
 * once. SetSystemRequired and the reply handler share FRequired, FAsking and FInhibitor: only one
 * call is pending at a time, and a reply that arrives after the requirement was dropped is thrown
 * away.
 */
#include "acquisition/ui/mainpx/ULogindPower.h"

#include "common/ULogFiler.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace pellion {

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

TLogindPower::TLogindPower(QDBusConnection Bus) : FBus(std::move(Bus)) {
    // Without a connected bus no signal is subscribed, so OnPrepareForSleep is never called.
    if (!BusUsable())
        return;
    // D-Bus signals reach only a slot of matching signature.
    FBus.connect(Service, Path, Manager, QStringLiteral("PrepareForSleep"), this, SLOT(PrepareForSleepSlot(bool)));
}

TLogindPower::~TLogindPower() = default;

bool TLogindPower::BusUsable() {
    if (FBus.isConnected())
        return true;
    if (!FLoggedNoBus)
        GlobalLogger().InfoMsg("No system bus: the system is not kept awake during acquisitions");
    // Set after the check, so the line is logged on the first failing call only, however many
    // follow.
    FLoggedNoBus = true;
    return false;
}

// Asked without waiting: logind's answer arrives on the event loop and is kept only when an
// acquisition still runs.
void TLogindPower::SetSystemRequired(bool Required) {
    FRequired = Required;
    if (!Required) {
        FInhibitor = QDBusUnixFileDescriptor();  // closing our copy of the descriptor releases it
        return;
    }
    // A held descriptor or a call still pending means nothing new is asked for.
    if (FInhibitor.isValid() || FAsking || !BusUsable())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("PellionPx") << QStringLiteral("An acquisition is running")
         << QStringLiteral("block");
    FAsking = true;
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Cleared before the reply is read, so after a refusal a later SetSystemRequired(true)
        // asks again.
        FAsking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError())
            GlobalLogger().InfoMsg("logind refused the sleep inhibitor: " + reply.error().message().toStdString());
        else if (FRequired)
            FInhibitor = reply.value();
    });
}

void TLogindPower::PrepareForSleepSlot(bool Start) {
    if (OnPrepareForSleep)
        OnPrepareForSleep(Start);
}

} // namespace pellion
