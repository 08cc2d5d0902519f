/*
 * Routes key-state, busy-cursor and beep requests to the provider installed through SetDesktop.
 * Without one, a built-in provider reports no key down, ignores the cursor and rings the terminal
 * bell. The pointer is atomic, so installing and looking up may happen on different threads.
 */
#include "common/UDesktop.h"

#include "common/UCmnUtil.h"

#include <unistd.h>

#include <atomic>

namespace pellion {

namespace {

class TNoDesktop : public IDesktop {
public:
    bool IsKeyDown(TModifierKey) const override { return false; }
    void BeginBusyCursor() override {}
    void EndBusyCursor() override {}
    void Beep() override { TerminalBell(); }
};

std::atomic<IDesktop*> InstalledDesktop{nullptr};

} // namespace

IDesktop& Desktop() {
    static TNoDesktop none;
    IDesktop* installed = InstalledDesktop.load();
    return installed ? *installed : none;
}

IDesktop* SetDesktop(IDesktop* Desktop) { return InstalledDesktop.exchange(Desktop); }

void Beep() { Desktop().Beep(); }

void TerminalBell() {
    // Only standard error, descriptor 2, is checked: when it is not a terminal nothing is written,
    // and the result of the write is ignored.
    if (::isatty(2))
        [[maybe_unused]] auto written = ::write(2, "\a", 1);
}

TBusyCursor::TBusyCursor() : FDesktop(Desktop()) { FDesktop.BeginBusyCursor(); }

TBusyCursor::~TBusyCursor() { FDesktop.EndBusyCursor(); }

bool IsAltDown() { return Desktop().IsKeyDown(TModifierKey::mkAlt); }
bool IsCtrlDown() { return Desktop().IsKeyDown(TModifierKey::mkCtrl); }
bool IsShiftDown() { return Desktop().IsKeyDown(TModifierKey::mkShift); }

} // namespace pellion
