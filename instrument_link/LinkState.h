#pragma once
// The process-wide state of the link library: one device at a time, set up at load.
// Flags and numbers that other threads read while a call runs are atomics; the connection
// data (name, descriptors, texts, the open link) sit behind one lock that no transfer holds.

#include "instrument_link/InstrWireRecords.h"
#include "instrument_link/driver/EzUsbDriver.h"
#include "instrument_link/kslnk01.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pellion::kslnk {

// Four progress bytes written by the threads of one operation, read after a failure.
class TTraceWord {
public:
    void Clear();
    void Set(int Byte, std::uint8_t Step) { FBytes[std::size_t(Byte)].store(Step, std::memory_order_relaxed); }
    void Or(int Byte, std::uint8_t Bits) { FBytes[std::size_t(Byte)].fetch_or(Bits, std::memory_order_relaxed); }
    std::uint32_t Value() const;

private:
    std::array<std::atomic<std::uint8_t>, 4> FBytes{};
};

inline constexpr std::size_t MaxDeviceNameLength = 63;
inline constexpr std::size_t MaxDescriptorTextLength = 257;
inline constexpr std::size_t StatusBlockSize = TInstrumentStatus::Size;
static_assert(StatusBlockSize == KSLNK_STATUS_BLOCK_SIZE, "the public header and the record disagree");

struct TLinkState {
    // Connection data, under Lock.
    std::mutex Lock;
    std::string DeviceName;
    std::array<std::uint8_t, DeviceDescriptorSize> DeviceDescriptor{};
    std::array<std::uint8_t, InterfaceInfoSize> InterfaceInfo{};
    std::string ManufacturerText, ProductText, SerialText;
    std::string FirmwareFileName;
    std::array<std::uint8_t, StatusBlockSize> StatusBlock{};
    std::array<std::int32_t, 7> TemperatureWords{};
    std::shared_ptr<IEzUsbDriver> Driver;   // made at the first connect
    std::shared_ptr<IEzUsbLink> Link;       // the handle of the open device

    std::atomic<bool> DeviceOpen{false};
    std::atomic<bool> AbortFlag{false};
    std::atomic<std::uint32_t> IoTimeout{4000}, ResetTimeout{2000}, PollInterval{10}, KillWait{5};
    std::atomic<std::uint32_t> UnusedTimeout{1};
    std::atomic<std::int32_t> DataSize{1024};
    std::atomic<std::uint16_t> DriveTime{10}, AfterDecayDelay{0};
    std::atomic<std::int32_t> DecayCount{1};
    std::atomic<std::int32_t> SampleRatio{0};
    std::array<std::atomic<std::uint16_t>, 2> MemoryBusy{};   // parameter memory, data memory
    // The five parameter records of each memory as last read or written. Only the holder of
    // that memory's busy flag touches them, so operations on the two memories may overlap.
    std::array<std::array<std::vector<std::uint8_t>, 5>, 2> RecordImages{};
    TTraceWord ControlTrace, DecayTrace;
    std::atomic<TKslnkOwnerProc> OwnerWindow{nullptr};
    // Counts every abort and every disconnect: a decay read is aborted by each one that came
    // after its call began, also before its reader started.
    std::atomic<std::uint64_t> AbortRequests{0};
    std::atomic<bool> DecayReading{false};
    // One decay read at a time; the transfer buffer and its count belong to the read that
    // holds this lock.
    std::mutex DecayReadLock;
    std::vector<std::uint8_t> TransferBuffer;
    std::size_t BytesRead = 0;
    std::atomic<std::int32_t> DebugLevel{0};

    // The open link, or null when none.
    std::shared_ptr<IEzUsbLink> CurrentLink();
    // The driver of this build (made once).
    std::shared_ptr<IEzUsbDriver> CurrentDriver();
    // Ends the connection: DeviceOpen cleared and the handle let go.
    void CloseLink();
};

TLinkState& State();

// Back to the values at load, closing any link (tests start each case from here).
void ResetStateToLoadValues();

} // namespace pellion::kslnk
