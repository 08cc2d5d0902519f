/*
 * Checks TLiqPgrmEvent: that a default-constructed event holds zero, false or empty in every
 * field, that each event kind constant keeps a fixed numeric value, and that Displayer only weakly
 * refers to its display row, so it goes empty when the row is destroyed.
 */
#include "acquisition/core/series/ULiqPgrmEvent.h"

#include <gtest/gtest.h>

#include <memory>

using namespace pellion;

namespace {

// An empty ILiqPgrmEventDisplayer, enough to be owned by a shared_ptr and pointed at by an event's
// weak Displayer.
struct DisplayRow : ILiqPgrmEventDisplayer {};

} // namespace

TEST(LiqPgrmEvent, StartsWithEveryFieldZeroFalseOrEmpty) {
    const TLiqPgrmEvent event;
    EXPECT_EQ(event.EventType, 0);
    EXPECT_TRUE(event.Displayer.expired());
    EXPECT_EQ(event.LimitValue, 0);
    EXPECT_FALSE(event.LimitIsVolume);
    EXPECT_EQ(event.PauseTime, 0);
    EXPECT_EQ(event.EndPauseTime, 0);
    EXPECT_EQ(event.Speed, 0);
    EXPECT_EQ(event.Rack, 0);
    EXPECT_EQ(event.Row, 0);
    EXPECT_EQ(event.DoneTime, 0);
    EXPECT_TRUE(event.Caption.empty());
    EXPECT_FALSE(event.FinalItem);
}

// The kinds are stored in data files; their numbers must never move.
TEST(LiqPgrmEvent, KindsKeepTheirStoredNumbers) {
    struct Case { std::uint8_t kind; int value; };
    for (const Case& c : {Case{lpePump, 0}, Case{lpeMoveTo, 1}, Case{lpeRinse, 2}, Case{lpeNextProgramLine, 3},
                          Case{lpeEndLimit, 4}, Case{lpePausePump, 5}, Case{lpeMoveHome, 6}, Case{lpeStartPump, 8}}) {
        // Each kind is checked on its own, so a failure names the number that moved. The list
        // skips 7 and says nothing about it.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(int(c.kind), c.value);
    }
}

// The container keeps events after the auto-program window and its rows are gone.
TEST(LiqPgrmEvent, OutlivesItsDisplayRowWithoutDangling) {
    auto event = std::make_shared<TLiqPgrmEvent>();
    {
        auto row = std::make_shared<DisplayRow>();
        event->Displayer = row;
        EXPECT_EQ(event->Displayer.lock(), row);
    }
    // The row's last shared_ptr died at the end of the block, so lock() yields null and the event
    // holds no dangling pointer.
    EXPECT_EQ(event->Displayer.lock(), nullptr);
}
