#pragma once
// An adapter in memory for the fuzz targets of the serial drivers: listed by its source and
// opened through the D2XX calls like any adapter, it answers each write with the next reply of
// its script. Reads never wait (a read time-out passes at once), a purge drops what waits, and
// a script that has run out answers nothing. No pseudo-terminal and no thread: thousands of
// exchanges a second.
// Thread-safe (one lock), though a target drives it from one thread.

#include "fuzz/FuzzSupport.h"
#include "platform/D2xx.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace pellion::fuzz {

class TScriptedSerialSource : public TFixedListSource {
public:
    explicit TScriptedSerialSource(const std::string& SerialNumber);

    // The replies to the next writes, in order, and the bytes waiting in the receive queue
    // from now on (a late reply of an earlier exchange).
    void SetScript(std::deque<std::string> Replies, std::string Waiting = {});
    // Every byte written since SetScript.
    std::string Written() const;

    std::unique_ptr<ID2xxPort> OpenPort(const TD2xxDeviceInfo& Device) override;

    struct TScript {
        mutable std::mutex Lock;
        std::deque<std::string> Replies;
        std::string Queue;  // the receive queue of the adapter
        std::string Written;
    };

private:
    std::shared_ptr<TScript> FScript = std::make_shared<TScript>();
};

} // namespace pellion::fuzz
