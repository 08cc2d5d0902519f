#pragma once
// One timed event of a running automated sample program, as the runner carries it out and
// hands it on: the data container keeps it, the event series draws it, the notes stamp it.
// Not thread-safe: one thread at a time fills or reads an event; it travels between threads
// (and as a message payload) only whole, held by std::shared_ptr.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pellion {

// The event kinds (EventType). 7 is not used.
constexpr std::uint8_t lpePump = 0;
constexpr std::uint8_t lpeMoveTo = 1;
constexpr std::uint8_t lpeRinse = 2;
constexpr std::uint8_t lpeNextProgramLine = 3;
constexpr std::uint8_t lpeEndLimit = 4;
constexpr std::uint8_t lpePausePump = 5;
constexpr std::uint8_t lpeMoveHome = 6;
constexpr std::uint8_t lpeStartPump = 8;

// What shows the program step an event came from: the runner's display row implements it.
// Events outlive the auto-program window (the data container keeps them), so an event holds
// its row only weakly; a consumer locks it and finds nothing once the row is gone.
class ILiqPgrmEventDisplayer {
public:
    virtual ~ILiqPgrmEventDisplayer() = default;

protected:
    ILiqPgrmEventDisplayer() = default;
    ILiqPgrmEventDisplayer(const ILiqPgrmEventDisplayer&) = default;
    ILiqPgrmEventDisplayer& operator=(const ILiqPgrmEventDisplayer&) = default;
};

// Every field zero, false or empty at creation; the runner sets what its kind uses.
struct TLiqPgrmEvent {
    std::uint8_t EventType = lpePump;
    std::weak_ptr<ILiqPgrmEventDisplayer> Displayer;  // empty when handed over without a row
    double LimitValue = 0;                             // program seconds, or ml when LimitIsVolume
    bool LimitIsVolume = false;
    double PauseTime = 0;                              // s
    double EndPauseTime = 0;                           // program s; 0 until the pause starts
    double Speed = 0;                                  // ml/min
    std::int32_t Rack = 0;
    std::int32_t Row = 0;
    TDateTime DoneTime = 0;
    std::string Caption;                               // may be empty: nothing is shown then
    bool FinalItem = false;                            // part of the final rinse-out step
};

using TLiqPgrmEventPtr = std::shared_ptr<TLiqPgrmEvent>;

} // namespace pellion
