#pragma once
// The test stand's EZ-USB instrument: a device behind the same driver operations as the
// libusb backend, with its identities before and after firmware, its interface and pipes,
// and a script of faults (a call fails, hangs until the port is reset, never returns, or
// the device is unplugged). Built only into tests and the test variant of the library.
// Thread-safe: the transport, a test and later the decay reader call it from any thread.

#include "instrument_link/driver/EzUsbDriver.h"

#include "instrument_link/InstrWireRecords.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace pellion::kslnk {

enum class TSimFault {
    sfFail,             // the driver refuses the call
    sfHangUntilReset,   // the call ends only when the port is reset
    sfNeverReturn,      // the call ends neither on cancel nor on reset
    sfUnplug,           // the device leaves the bus as the call is made
};

class TSimController;
class TSimI2cMemories;
std::shared_ptr<TSimController> MakeSimController();
std::shared_ptr<TSimI2cMemories> MakeSimI2cMemories();

// What the device answers to one request.
struct TSimAnswer {
    TTransferStatus Status = TTransferStatus::tsFailed;   // a stall by default
    std::vector<std::uint8_t> Data;                       // IN bytes
    std::size_t Moved = 0;                                // bytes moved (OUT: bytes taken)
    // A paced answer: given when the clock reaches ReadyAt (ms), unless the decays were
    // stopped before; until then, and for ever when Held, only a pipe abort or a port reset
    // ends the call (as cancelled).
    std::int64_t ReadyAt = -1;
    bool Held = false;
};

// One vendor request as it reached the device.
struct TSimRequest {
    TVendorOrClassRequest Setup;
    std::vector<std::uint8_t> Out;
    std::size_t Length = 0;
};

// The ring-down the device streams: A exp(-t / DecayTime) cos(2 pi Frequency t) plus a
// deterministic noise of up to NoiseLsb, one sample every SampleInterval seconds.
struct TSimDecayWave {
    double Frequency = 20000.0;        // Hz, the beat frequency
    double DecayTime = 200e-6;         // s
    double Amplitude = 1800.0;         // converter steps
    double SampleInterval = 1e-6;      // s
    double NoiseLsb = 3.0;
    std::uint8_t UpperNibble = 0;      // bits the converter leaves in the high byte's top
};

class TSimulatedEzUsbDevice {
public:
    explicit TSimulatedEzUsbDevice(bool FirmwareRunning = true);
    virtual ~TSimulatedEzUsbDevice() = default;

    // Identity: before firmware the controller shows a low bcdDevice and the controller's
    // default interface; the instrument firmware brings its own bcdDevice, texts and pipes.
    void SetFirmwareRunning(bool Running);
    bool FirmwareRunning() const;
    void SetProductId(std::uint16_t ProductId);
    void SetInterface(TInterfaceDescription Interface);
    // Interface information exactly as given, for a device that reports nonsense.
    void SetInterfaceInfoBytes(std::vector<std::uint8_t> Bytes);
    // The ids shown while no firmware runs, in place of the instrument's (an FX2 without an
    // EEPROM shows the controller maker's).
    void SetBootIdentity(std::uint16_t VendorId, std::uint16_t ProductId);
    std::vector<std::uint8_t> DeviceDescriptor() const;
    // The interface and pipes the device shows now (before or after firmware).
    TInterfaceDescription ActiveInterface() const;

    // Faults: each scripted fault hits the next call with that I/O-control code (0: any).
    void ScriptFault(std::uint32_t Code, TSimFault Fault, int Times = 1);
    void Unplug();
    void Plug();
    bool Plugged() const;
    // How often the device has left the bus (unplugged, or re-enumerating with new firmware):
    // a host's handle from before a departure belongs to a device that is gone.
    std::uint32_t Departures() const;

    int ResetCount() const;
    int CallCount(std::uint32_t Code) const;
    std::size_t HungTransfers() const;
    // Ends every call that was scripted never to return, writing Fill over its whole buffer:
    // whoever gave up on such a call must not see the bytes.
    void ReleaseHungTransfers(std::uint8_t Fill);
    // The host gives up one call (a USB stack's cancel): it ends as cancelled, unless it was
    // scripted never to return; false when it goes on.
    bool CancelCall(const TUsbTransferPtr& Call);

    // The instrument's requests: every one received, the replies it gives, its decays.
    std::vector<TSimRequest> Requests() const;
    TInstrumentStatus Status() const;                       // what the status block echoes
    void SetStatusReply(std::vector<std::uint8_t> Bytes);   // raw 0xB1 reply instead
    void SetTemperatureReply(std::vector<std::uint8_t> Bytes);
    // The set and actual temperature monitor words the status block echoes.
    void SetTemperatureWords(std::uint16_t SetWord, std::uint16_t ActWord);
    void SetChamberAnswer(std::vector<std::uint8_t> Bytes);  // 0xD1
    void SetChamberWord(std::vector<std::uint8_t> Bytes);    // 0xB8 and 0xC9
    void SetDecayWave(const TSimDecayWave& Wave);
    // The next bulk read returns only Bytes bytes (a short read).
    void ScriptShortBulk(std::size_t Bytes);
    // The wire bytes of sample Index of the stream (decay Index / DataSize).
    std::array<std::uint8_t, 2> DecaySampleBytes(std::size_t Index, std::size_t DataSize) const;
    // The controller's boot (SimFirmware.cpp) and its I2C memories (SimI2cMemory.cpp).
    TSimController& Controller() { return *FController; }
    TSimI2cMemories& Memories() { return *FMemories; }
    // How long the started firmware keeps the device off the bus (clock milliseconds).
    void SetRenumerationDelay(std::int64_t Ms);
    // The loader's RAM writes and the I2C requests; nothing for any other request.
    std::optional<TSimAnswer> LoaderOrMemoryRequest(const TVendorOrClassRequest& Setup,
                                                    const std::vector<std::uint8_t>& Out, std::size_t Length);

    // Called by the simulated link.
    TUsbTransferPtr Start(std::uint32_t Code, std::size_t InLength,
                          const std::function<TSimAnswer()>& Answer);
    void ResetPort();
    void AbortBulk();

protected:
    // The later request families (vendor requests, decays, memories, firmware) answer here.
    virtual TSimAnswer VendorOrClass(const TVendorOrClassRequest& Setup,
                                     const std::vector<std::uint8_t>& Out, std::size_t Length);
    virtual TSimAnswer Vendor(const TVendorRequest& Setup);
    virtual TSimAnswer Anchor(std::uint16_t Address, const std::vector<std::uint8_t>& Bytes);
    virtual TSimAnswer Bulk(std::uint32_t Pipe, std::size_t Length);
    // Requests this device does not know (the firmware and memory families answer here).
    virtual TSimAnswer OtherVendorOrClass(const TVendorOrClassRequest& Setup, const std::vector<std::uint8_t>& Out,
                                          std::size_t Length);
    TSimAnswer StringDescriptor(std::uint8_t Index) const;

    friend class TSimulatedLink;
    mutable std::mutex FLock;

private:
    struct TScripted {
        std::uint32_t Code;
        TSimFault Fault;
    };
    class TSimTransfer;

    bool TakeFault(std::uint32_t Code, TSimFault& Fault);
    void LeaveBusForRenumeration();
    bool PluggedLocked() const;   // with FLock held: on the bus, and not re-enumerating
    TInterfaceDescription ActiveInterfaceLocked() const;
    void EndPending(TTransferStatus Status, bool NeverReturning, std::uint8_t Fill);

    bool FFirmware;
    std::uint16_t FProductId = 4;
    TInterfaceDescription FInterface;
    bool FInterfaceSet = false;
    std::vector<std::uint8_t> FInterfaceBytes;   // when not empty, sent instead
    std::optional<std::pair<std::uint16_t, std::uint16_t>> FBootIdentity;
    bool FPlugged = true;
    std::uint32_t FDepartures = 0;
    int FResets = 0;
    std::map<std::uint32_t, int> FCalls;
    std::deque<TScripted> FScript;
    struct TPending {
        std::shared_ptr<TSimTransfer> Transfer;
        bool NeverReturning;
    };
    std::vector<TPending> FPending;   // the device owns the buffers of calls that hang

    // The instrument (vendor requests and decays), under FLock.
    struct TDecayStream {
        bool Running = false;
        std::int64_t Start = 0;
        std::size_t DataSize = 0, Total = 0, Position = 0;
        std::int64_t DecayMs = 0;
    };
    TSimAnswer InstrumentRequest(const TVendorOrClassRequest& Setup, const std::vector<std::uint8_t>& Out,
                                 std::size_t Length);
    TSimAnswer StartDecays(const TVendorOrClassRequest& Setup);
    std::vector<std::uint8_t> StatusBytes() const;
    std::vector<TSimRequest> FRequests;
    TInstrumentStatus FStatus{};
    std::vector<std::uint8_t> FStatusReply, FTemperatureReply, FChamberAnswer, FChamberWord;
    std::uint16_t FDriveTime = 10, FAfterDecayDelay = 0;
    std::uint8_t FCurrentLimit = 0, FPcbVersion = 3;
    TSimDecayWave FWave;
    TDecayStream FStream;
    std::size_t FShortBulk = 0;
    bool FShortBulkScripted = false;

    // Paced answers end by themselves when the clock reaches their time (whoever waits for
    // them sees that), so no thread of the device races the caller's waits. Under FLock.
    void Pace(std::shared_ptr<TSimTransfer> Transfer, TSimAnswer Answer);
    void HoldPacedAnswers();   // under FLock: the decays stopped, answers not yet due never come
    void CancelPaced();
    std::vector<std::shared_ptr<TSimTransfer>> FPaced;
    std::shared_ptr<TSimController> FController = MakeSimController();
    std::shared_ptr<TSimI2cMemories> FMemories = MakeSimI2cMemories();
    std::int64_t FRenumerationDelay = 300;
    std::optional<std::int64_t> FBackOnBusAt;
};

// The bus: "KSUSB-n" is the n-th attached simulated device.
class TSimulatedEzUsbBus : public IEzUsbDriver {
public:
    // Returns the device's number in the order of attaching.
    std::size_t Attach(std::shared_ptr<TSimulatedEzUsbDevice> Device);
    std::shared_ptr<TSimulatedEzUsbDevice> Device(std::size_t Number);
    void DetachAll();
    std::shared_ptr<IEzUsbLink> Open(const std::string& DeviceName) override;

private:
    std::mutex FLock;
    std::vector<std::shared_ptr<TSimulatedEzUsbDevice>> FDevices;
};

// The bus the test variant of the library opens its devices on.
std::shared_ptr<TSimulatedEzUsbBus> SimulatedBus();

// A handle on one simulated device, as the bus opens it (also for a host that keeps its own
// bus, such as the tests' USB stack).
std::shared_ptr<IEzUsbLink> OpenSimulatedLink(std::shared_ptr<TSimulatedEzUsbDevice> Device);

} // namespace pellion::kslnk
