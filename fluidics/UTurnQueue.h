#pragma once
// Turns at a lock that a caller may take again at once: a thread polling a bus unit in a loop
// would otherwise catch the lock free every time and leave a thread that tries it now and
// then (a move of the arm) waiting without end. Each caller takes a ticket before it asks for
// the lock and gives it back once it has left the lock; it is let on when every caller who
// came before has given theirs back. The wait is on the current clock, notified by the giving
// back, and ends after a limit in any case: the lock's own wait and its report then follow.
// Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace pellion {

class TTurnQueue {
public:
    // A ticket, given back when it goes.
    class TTurn {
    public:
        TTurn(TTurnQueue& Queue, std::int64_t LimitMs);
        ~TTurn();
        TTurn(const TTurn&) = delete;
        TTurn& operator=(const TTurn&) = delete;

        // Whether the turn came before the limit.
        bool Taken() const { return FTaken; }

    private:
        TTurnQueue& FQueue;
        std::uint64_t FTicket;
        bool FTaken;
    };

    // Callers holding a ticket now.
    std::size_t Holders() const;

private:
    std::uint64_t TakeTicket();
    bool WaitTurn(std::uint64_t Ticket, std::int64_t LimitMs);
    void GiveBack(std::uint64_t Ticket);

    mutable std::mutex FLock;
    std::condition_variable_any FChanged;
    std::uint64_t FNext = 0;
    std::set<std::uint64_t> FHeld;  // tickets taken and not given back, oldest first
};

} // namespace pellion
