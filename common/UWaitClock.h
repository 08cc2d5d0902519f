#pragma once
// Earliest instants per device on a shared bus: a TWaitClock holds the time before which its
// unit must not be addressed again; any thread may push it later and any thread may wait for
// it. The dictionaries hand out one clock and one lock per unit id, made on first request.
// Thread-safe. Times are 64-bit milliseconds on the injectable Clock: no wrap.

#include "common/UCmnLocks.h"
#include "platform/Clock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>

namespace pellion {

// The module's millisecond clock: milliseconds since it was made, on CurrentClock().
class TGoodTime {
public:
    TGoodTime();
    std::int64_t GetTime() const;
    Clock& TheClock() const { return FClock; }

private:
    Clock& FClock;
    std::int64_t FStart;
};

class TWaitClock {
public:
    TWaitClock();

    std::int64_t RemainingMs();
    // Moves the end to Ms + 1 from now, but only when that is not earlier than the end now.
    void SetElapsedFromNow(std::int64_t Ms);
    // Waits until the end (which may move while it waits) has passed, or Stop; returns the
    // milliseconds spent.
    std::int64_t WaitUntilElapsed(std::stop_token Stop = {});

private:
    TCmnCriticalSection CriticalSection;
    TGoodTime FTime;
    std::int64_t ZeroRef;
    std::int64_t Elapse = 0;
};

template <typename TEntry>
class TKeyedDictionary {
public:
    // The entry for Key, made on first request; entries live as long as the dictionary.
    TEntry& Get(std::uint32_t Key) {
        TCSGuard guard(CriticalSection);
        std::unique_ptr<TEntry>& entry = Dictionary[Key];
        if (!entry)
            entry = std::make_unique<TEntry>();
        return *entry;
    }

private:
    std::map<std::uint32_t, std::unique_ptr<TEntry>> Dictionary;
    TCmnCriticalSection CriticalSection;
};

class TWaitClockDictionary {
public:
    TWaitClock& GetClock(std::uint32_t Key) { return FClocks.Get(Key); }

private:
    TKeyedDictionary<TWaitClock> FClocks;
};

class TWaitLockDictionary {
public:
    TCmnCriticalSection& GetLock(std::uint32_t Key) { return FLocks.Get(Key); }

private:
    TKeyedDictionary<TCmnCriticalSection> FLocks;
};

} // namespace pellion
