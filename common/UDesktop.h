#pragma once
// What the logic asks of the desktop besides prompts: the state of the modifier keys, the busy
// cursor and the beep. The window layer installs the provider; without one no key is down,
// the cursor does not change and the beep is the terminal's bell.
// The key state and the cursor are the GUI thread's; Beep may be called from any thread.

#include <cstdint>

namespace pellion {

enum class TModifierKey { mkShift, mkCtrl, mkAlt };

class IDesktop {
public:
    virtual ~IDesktop() = default;

    virtual bool IsKeyDown(TModifierKey Key) const = 0;
    // Nested: the cursor is busy from the first Begin until the last End.
    virtual void BeginBusyCursor() = 0;
    virtual void EndBusyCursor() = 0;
    virtual void Beep() = 0;

protected:
    IDesktop() = default;
    IDesktop(const IDesktop&) = default;
    IDesktop& operator=(const IDesktop&) = default;
};

IDesktop& Desktop();
// Installs Desktop (null: none); returns the one it replaces. The installer keeps it alive.
IDesktop* SetDesktop(IDesktop* Desktop);

// The default system sound.
void Beep();
// The bell on the terminal the program writes its errors to, when there is one.
void TerminalBell();

// The busy cursor for the life of the object.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    IDesktop& FDesktop;  // ends where it began, even when another provider came meanwhile
};

} // namespace pellion
