/*
 * A source that lists one adapter and hands every port it opens the same shared script, so a test
 * sets replies through the source while the library talks to the port. A port's write records its
 * bytes and moves the next reply into the script's receive queue, its reads drain that queue from
 * the front, and a purge of the receive side empties it. Every access to the script takes the
 * script's one mutex, and the script stays alive as long as any port holds it.
 */
#include "fuzz/FuzzSerialDevice.h"

#include <algorithm>
#include <utility>

namespace pellion::fuzz {

namespace {

// Each call answers FT_OK until Close and FT_INVALID_HANDLE after it; the settings calls change
// nothing.
class TScriptedPort : public ID2xxPort {
public:
    TScriptedPort(std::string Path, std::shared_ptr<TScriptedSerialSource::TScript> Script)
        : FPath(std::move(Path)), FScript(std::move(Script)) {}

    const std::string& Path() const override { return FPath; }
    bool Dead() const override { return false; }
    void Close() override { FClosed = true; }
    FT_STATUS SetBaudRate(std::uint32_t) override { return Status(); }
    FT_STATUS SetDataCharacteristics(std::uint8_t, std::uint8_t, std::uint8_t) override { return Status(); }
    FT_STATUS SetFlowControl(std::uint16_t, std::uint8_t, std::uint8_t) override { return Status(); }
    FT_STATUS SetModemLine(int, bool) override { return Status(); }
    FT_STATUS SetTimeouts(std::uint32_t, std::uint32_t) override { return Status(); }

    // A read takes at most the buffer's size from the front of the queue, so queue "ABCDE" and a
    // 3-byte buffer give "ABC" and leave "DE"; an empty queue gives 0 bytes with FT_OK at once.
    FT_STATUS Read(std::span<std::uint8_t> Buffer, std::uint32_t& BytesReturned) override {
        std::lock_guard<std::mutex> lock(FScript->Lock);
        const std::size_t take = std::min(Buffer.size(), FScript->Queue.size());
        std::copy_n(FScript->Queue.begin(), take, Buffer.begin());
        FScript->Queue.erase(0, take);
        BytesReturned = std::uint32_t(take);
        return Status();
    }

    // Every byte counts as written; only a non-empty write takes a reply, and the reply goes
    // behind whatever already waits, so a late reply from SetScript is read first.
    FT_STATUS Write(std::span<const std::uint8_t> Buffer, std::uint32_t& BytesWritten) override {
        std::lock_guard<std::mutex> lock(FScript->Lock);
        FScript->Written.append(Buffer.begin(), Buffer.end());
        if (!Buffer.empty() && !FScript->Replies.empty()) {
            FScript->Queue += FScript->Replies.front();
            FScript->Replies.pop_front();
        }
        BytesWritten = std::uint32_t(Buffer.size());
        return Status();
    }

    // Only the receive bit does anything, since the port keeps no transmit queue.
    FT_STATUS Purge(std::uint32_t Mask) override {
        std::lock_guard<std::mutex> lock(FScript->Lock);
        if (Mask & FT_PURGE_RX)
            FScript->Queue.clear();
        return Status();
    }

    FT_STATUS QueueStatus(std::uint32_t& Bytes) override {
        std::lock_guard<std::mutex> lock(FScript->Lock);
        Bytes = std::uint32_t(FScript->Queue.size());
        return Status();
    }

private:
    FT_STATUS Status() const { return FClosed ? FT_INVALID_HANDLE : FT_OK; }

    const std::string FPath;
    const std::shared_ptr<TScriptedSerialSource::TScript> FScript;
    bool FClosed = false;
};

} // namespace

TScriptedSerialSource::TScriptedSerialSource(const std::string& SerialNumber) {
    TD2xxDeviceInfo info;
    info.SerialNumber = SerialNumber;
    info.Description = "FT232R USB UART";
    info.Type = FT_DEVICE_232R;
    // The vendor id sits in the upper 16 bits, where the D2XX listing check reads it with ID >>
    // 16.
    info.ID = std::uint32_t(FtdiVendorId) << 16 | 0x6001;
    info.Path = "memory:" + SerialNumber;
    Devices.push_back(info);
}

// Ports already open share this script, so they see the new replies and queue at once.
void TScriptedSerialSource::SetScript(std::deque<std::string> Replies, std::string Waiting) {
    std::lock_guard<std::mutex> lock(FScript->Lock);
    FScript->Replies = std::move(Replies);
    FScript->Queue = std::move(Waiting);
    FScript->Written.clear();
}

std::string TScriptedSerialSource::Written() const {
    std::lock_guard<std::mutex> lock(FScript->Lock);
    return FScript->Written;
}

// Only the device's path is used; every port opened shares FScript, so two open ports drain one
// queue.
std::unique_ptr<ID2xxPort> TScriptedSerialSource::OpenPort(const TD2xxDeviceInfo& Device) {
    return std::make_unique<TScriptedPort>(Device.Path, FScript);
}

} // namespace pellion::fuzz
