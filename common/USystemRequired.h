#pragma once
// Tells the operating system whether the program needs the system awake (an acquisition runs)
// so that it does not sleep. The main window installs the provider over logind; without one
// nothing is told.
// GUI thread only.

namespace pellion {

class ISystemRequired {
public:
    virtual ~ISystemRequired() = default;
    virtual void SetSystemRequired(bool Required) = 0;

protected:
    ISystemRequired() = default;
    ISystemRequired(const ISystemRequired&) = default;
    ISystemRequired& operator=(const ISystemRequired&) = default;
};

// Through the installed provider; nothing without one.
void SetSystemRequired(bool Required);
// Installs Provider (null: none); returns the one it replaces. The installer keeps it alive.
ISystemRequired* SetSystemRequiredProvider(ISystemRequired* Provider);

} // namespace pellion
