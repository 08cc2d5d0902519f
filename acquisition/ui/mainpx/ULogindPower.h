#pragma once
// Power over logind on the system bus: while an acquisition runs the program holds a
// "sleep:idle" block inhibitor (so the system neither sleeps nor idles away, and a sleep
// request is denied), and logind's PrepareForSleep(true) is reported to the program. Without
// a system bus this is logged once and nothing else happens.
// GUI thread only.

#include "common/USystemRequired.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>

namespace pellion {

class TLogindPower : public QObject, public ISystemRequired {
    Q_OBJECT
public:
    // Bus: the system bus in the program, a private bus in tests.
    explicit TLogindPower(QDBusConnection Bus = QDBusConnection::systemBus());
    ~TLogindPower() override;

    // Takes the inhibitor while Required, releases it otherwise.
    void SetSystemRequired(bool Required) override;
    bool Inhibiting() const { return FInhibitor.isValid(); }
    // logind is about to suspend (true) or has resumed (false).
    std::function<void(bool Start)> OnPrepareForSleep;

private slots:
    void PrepareForSleepSlot(bool Start);

private:
    bool BusUsable();

    QDBusConnection FBus;
    QDBusUnixFileDescriptor FInhibitor;
    bool FLoggedNoBus = false;
    bool FRequired = false;
    bool FAsking = false;
};

} // namespace pellion
