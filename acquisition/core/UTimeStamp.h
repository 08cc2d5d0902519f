#pragma once
// A switchable time-stamp trace for diagnostics: entries of a caller position and the
// milliseconds since the trace started, shown by a diagnostic check box of the controller.
// Nothing in the program records entries yet, so the text it shows is empty.
// Thread-safe: the entries are read and written under a re-entrant multi-reader lock.

#include <array>
#include <cstdint>
#include <string>

namespace pellion {

struct TTimeStamp {
    std::int32_t PosID = 0;
    std::int32_t Time = 0;   // milliseconds since StartTimeStamps
};

constexpr std::int32_t TimeStampCapacity = 1002;
using TTimeStamps = std::array<TTimeStamp, TimeStampCapacity>;

// Enables the trace, restarts its stopwatch and forgets the entries.
void StartTimeStamps();
// Disables the trace; the entries stay for TimeStampsToText.
void StopTimeStamps();
bool TimeStampsEnabled();
// Text := one line per recorded entry.
void TimeStampsToText(std::string& Text);

// The first Count entries (clamped to 0 .. TimeStampCapacity), each as its Time, two blanks,
// its PosID, CR LF.
std::string FormatTimeStamps(const TTimeStamps& Stamps, std::int32_t Count);

} // namespace pellion
