#pragma once
// What the fuzz targets share: a private home folder for the readers that go through the
// user's folders, the input written out as a file for the readers that take a file name,
// and a clock on which every wait ends at once.
// One input at a time: libFuzzer and the corpus runner call a target from one thread.

#include "platform/Clock.h"
#include "platform/D2xx.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellion::fuzz {

// HOME and the XDG folders point into a fresh temporary folder from the first call on, for
// the rest of the process (logs, settings and the registry store land there, never in the
// real home). The folder is removed at exit.
const std::string& FuzzHome();

// Writes the input to a file of that name in FuzzHome() and returns its path.
std::string WriteInputFile(const std::string& Name, const std::uint8_t* Data, std::size_t Size);
std::string WriteInputFile(const std::string& Name, std::string_view Text);

// A clock whose waits never block: a wait whose condition does not hold moves the time on to
// its deadline (at most an hour at a time) and returns. Code that waits only on its own
// thread runs its time-outs in no time and in the same order for the same input.
class TLeapClock : public Clock {
public:
    std::int64_t now() const override { return FNow.load(); }
    bool waitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable_any& Cv, std::int64_t DeadlineMs,
                   std::stop_token Stop, const Predicate& Pred) override;

private:
    std::atomic<std::int64_t> FNow{1000000};
};

// The leap clock as CurrentClock() from the first call on, for the rest of the process.
TLeapClock& UseLeapClock();

// The adapters the D2XX layer lists: exactly the ones the input describes.
class TFixedListSource : public ID2xxListSource {
public:
    std::vector<TD2xxDeviceInfo> ListDevices() override { return Devices; }
    std::vector<TD2xxDeviceInfo> Devices;
};

// A broken invariant: the message goes to stderr and the process aborts, so that libFuzzer
// keeps the input.
[[noreturn]] void Fail(std::string_view What);

} // namespace pellion::fuzz
