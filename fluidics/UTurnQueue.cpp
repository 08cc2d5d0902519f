#include "fluidics/UTurnQueue.h"

#include "platform/Clock.h"

namespace pellion {

TTurnQueue::TTurn::TTurn(TTurnQueue& Queue, std::int64_t LimitMs)
    : FQueue(Queue), FTicket(Queue.TakeTicket()), FTaken(Queue.WaitTurn(FTicket, LimitMs)) {}

TTurnQueue::TTurn::~TTurn() { FQueue.GiveBack(FTicket); }

std::size_t TTurnQueue::Holders() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FHeld.size();
}

std::uint64_t TTurnQueue::TakeTicket() {
    std::lock_guard<std::mutex> lock(FLock);
    const std::uint64_t ticket = FNext++;
    FHeld.insert(ticket);
    return ticket;
}

bool TTurnQueue::WaitTurn(std::uint64_t Ticket, std::int64_t LimitMs) {
    std::unique_lock<std::mutex> lock(FLock);
    const auto mine = [&] { return *FHeld.begin() == Ticket; };
    // Without anyone ahead the clock is not asked: an uncontended lock costs no wait.
    if (mine())
        return true;
    return CurrentClock().waitFor(lock, FChanged, LimitMs, {}, mine);
}

void TTurnQueue::GiveBack(std::uint64_t Ticket) {
    std::lock_guard<std::mutex> lock(FLock);  // the clock's waits want the change and its notice under it
    FHeld.erase(Ticket);
    FChanged.notify_all();
}

} // namespace pellion
