// The test's handle on the stand-in's bus: devices are made and driven here, inside the
// stand-in, so a test never runs its own copy of the simulated device on them.

#include "testing/libusb_standin/StandInBus.h"

#include "instrument_link/driver/sim/SimI2cMemory.h"
#include "platform/Clock.h"

namespace pellion::testing {

namespace {

using kslnk::TSimulatedEzUsbDevice;

// The ids of a Cypress FX2 that found no EEPROM to boot from.
constexpr std::uint16_t CypressVendorId = 0x04B4;
constexpr std::uint16_t Fx2ProductId = 0x8613;

// Each call either goes to TStandInBus, for what happens on the bus (unplugging, failing,
// refusing, stalling, holding reaping), or straight to the simulated device, for what happens
// inside it. It must only wrap a bus device that has a simulated device, because FSim binds *Sim.
class TStandInDevice : public IStandInDevice {
public:
    // FDevice holds the bus device, and the bus device's Sim pointer owns the simulated device, so
    // FSim stays valid for as long as this wrapper lives.
    explicit TStandInDevice(std::shared_ptr<TBusDevice> Device) : FDevice(std::move(Device)), FSim(*FDevice->Sim) {}

    void Unplug() override { TStandInBus::Instance().Unplug(*FDevice); }
    void Plug() override {
        FSim.Plug();
        // Plugging changes the simulated device without the bus knowing, so the bus's waits are
        // woken to check again.
        TStandInBus::Instance().Wake();
    }
    bool WaitUntilOnBus(std::int64_t RealLimitMs) override {
        // The simulated device comes back at a time on its clock and tells no one: look often.
        Clock& clock = CurrentClock();
        const std::int64_t limit = clock.now() + RealLimitMs;
        while (!FSim.Plugged()) {
            if (clock.now() >= limit)
                return false;
            clock.sleepFor(1);
        }
        return true;
    }
    std::uint32_t Departures() override { return FSim.Departures(); }
    void SetRenumerationDelay(std::int64_t Ms) override { FSim.SetRenumerationDelay(Ms); }
    void FailTransfersInFlight(std::int64_t LeavesAfterMs) override {
        TStandInBus::Instance().FailTransfersInFlight(*FDevice, LeavesAfterMs);
    }
    void RefuseAccess(bool Refuse) override { TStandInBus::Instance().RefuseAccess(*FDevice, Refuse); }
    void StallNextBulkRead(std::size_t Bytes) override { TStandInBus::Instance().StallNextBulkRead(*FDevice, Bytes); }
    void HoldDepartureReaping(bool Hold) override { TStandInBus::Instance().HoldDepartureReaping(*FDevice, Hold); }

    void ScriptFault(std::uint32_t Code, kslnk::TSimFault Fault, int Times) override {
        FSim.ScriptFault(Code, Fault, Times);
    }
    std::size_t HungCalls() override { return FSim.HungTransfers(); }
    void ReleaseHungCalls(std::uint8_t Fill) override {
        FSim.ReleaseHungTransfers(Fill);
        // Released calls end inside the simulated device, so the bus is woken for event handling
        // and waits to see them finish.
        TStandInBus::Instance().Wake();
    }
    int ResetCount() override { return FSim.ResetCount(); }
    int CallCount(std::uint32_t Code) override { return FSim.CallCount(Code); }
    bool WaitForCalls(std::uint32_t Code, int Count, std::int64_t RealLimitMs) override {
        // The lambda captures Code and Count by reference, which is fine because WaitUntil returns
        // before this frame ends. It returns true once the simulated device has counted Count
        // calls of Code, and false at the limit.
        return TStandInBus::Instance().WaitUntil(RealLimitMs, [&] { return FSim.CallCount(Code) >= Count; });
    }
    std::vector<kslnk::TSimRequest> Requests() override { return FSim.Requests(); }

    std::array<std::uint8_t, 2> DecaySampleBytes(std::size_t Index, std::size_t DataSize) override {
        return FSim.DecaySampleBytes(Index, DataSize);
    }
    std::vector<kslnk::TSimLoadStep> LoadSteps() override { return FSim.Controller().Steps(); }
    std::vector<std::uint8_t> Ram(std::uint32_t Address, std::size_t Length) override {
        return FSim.Controller().Ram(Address, Length);
    }
    void StoreValidRecords(std::uint8_t Memory) override { FSim.Memories().StoreValidRecords(Memory); }
    std::vector<std::uint8_t> PeekMemory(std::uint8_t Memory, std::uint16_t Address, std::size_t Length) override {
        return FSim.Memories().Peek(Memory, Address, Length);
    }

private:
    std::shared_ptr<TBusDevice> FDevice;
    TSimulatedEzUsbDevice& FSim;
};

// Each attach builds a fresh simulated device and registers it with the single bus. All state
// lives in TStandInBus::Instance(), so this object keeps none of its own.
class TStandInControl : public IStandInBus {
public:
    std::shared_ptr<IStandInDevice> AttachInstrument(const TUsbPlace& Place, bool FirmwareRunning,
                                                     std::uint16_t ProductId) override {
        auto sim = std::make_shared<TSimulatedEzUsbDevice>(FirmwareRunning);
        // The product id is set before Attach, so every enumeration of the new device reports it.
        sim->SetProductId(ProductId);
        return std::make_shared<TStandInDevice>(TStandInBus::Instance().Attach(Place, std::move(sim)));
    }
    std::shared_ptr<IStandInDevice> AttachBlankController(const TUsbPlace& Place) override {
        // No firmware runs, and the boot identity makes it enumerate with the Cypress FX2 ids
        // above.
        auto sim = std::make_shared<TSimulatedEzUsbDevice>(false);
        sim->SetBootIdentity(CypressVendorId, Fx2ProductId);
        return std::make_shared<TStandInDevice>(TStandInBus::Instance().Attach(Place, std::move(sim)));
    }
    void AttachForeign(const TUsbPlace& Place, std::uint16_t VendorId, std::uint16_t ProductId) override {
        // A null simulated device marks this as foreign: only its ids exist, and nothing is
        // returned for the test to drive.
        TStandInBus::Instance().Attach(Place, nullptr, VendorId, ProductId);
    }
    void DetachAll() override { TStandInBus::Instance().DetachAll(); }

    TStandInCounts Counts() override { return TStandInBus::Instance().Counts(); }
    std::vector<std::string> Violations() override { return TStandInBus::Instance().Violations(); }
    std::vector<std::string> Log() override { return TStandInBus::Instance().Log(); }
    bool WaitUntil(const std::function<bool(const TStandInCounts&)>& Done, std::int64_t RealLimitMs) override {
        return TStandInBus::Instance().WaitUntilCounts(Done, RealLimitMs);
    }
};

} // namespace

IStandInBus& LibUsbStandIn() {
    // The function-local static is built on the first call, and every later call returns the same
    // object.
    static TStandInControl control;
    return control;
}

} // namespace pellion::testing
