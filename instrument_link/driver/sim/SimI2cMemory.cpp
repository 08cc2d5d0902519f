/*
 * Simulates the instrument's I2C memories as an array of byte buffers numbered from FirstMemory,
 * each with its own queue of scripted faults, stuck-bit mask, write log and read counter, all
 * under one mutex. Tests seed the contents with Fill, Poke or StoreValidRecords and inspect them
 * with Peek, Writes and ReadRequests, while the simulated device reaches Read and Write through
 * I2C vendor requests. Read and Write turn away unknown memories and requests over 64 bytes with a
 * default answer, each consumes at most one matching scripted fault, and Write keeps stuck bits at
 * their stored value.
 */
#include "instrument_link/driver/sim/SimI2cMemory.h"

#include "instrument_link/InstrWireRecords.h"

#include <algorithm>
#include <stdexcept>

namespace pellion::kslnk {

std::shared_ptr<TSimI2cMemories> MakeSimI2cMemories() {
    return std::make_shared<TSimI2cMemories>();
}

TSimI2cMemories::TMemory* TSimI2cMemories::Find(std::uint8_t Memory) {
    // Null for a number outside the range; At turns that into an out_of_range exception.
    return Memory >= FirstMemory && Memory <= LastMemory ? &FMemories[Memory - FirstMemory] : nullptr;
}

TSimI2cMemories::TMemory& TSimI2cMemories::At(std::uint8_t Memory) {
    if (TMemory* m = Find(Memory))
        return *m;
    throw std::out_of_range("no such simulated I2C memory");
}

const TSimI2cMemories::TMemory& TSimI2cMemories::At(std::uint8_t Memory) const {
    // Reuses the non-const lookup, which changes nothing.
    return const_cast<TSimI2cMemories*>(this)->At(Memory);
}

void TSimI2cMemories::Fill(std::uint8_t Memory, std::uint8_t Value) {
    std::lock_guard guard(FLock);
    auto& bytes = At(Memory).Bytes;
    std::fill(bytes.begin(), bytes.end(), Value);
}

void TSimI2cMemories::Poke(std::uint8_t Memory, std::uint16_t Address, const std::vector<std::uint8_t>& Bytes) {
    std::lock_guard guard(FLock);
    auto& bytes = At(Memory).Bytes;
    // Throws rather than truncating, e.g. 4 bytes at two bytes before the end.
    if (Address + Bytes.size() > bytes.size())
        throw std::out_of_range("poke beyond the simulated I2C memory");
    std::copy(Bytes.begin(), Bytes.end(), bytes.begin() + Address);
}

std::vector<std::uint8_t> TSimI2cMemories::Peek(std::uint8_t Memory, std::uint16_t Address, std::size_t Length) const {
    std::lock_guard guard(FLock);
    const auto& bytes = At(Memory).Bytes;
    const std::size_t end = std::min(bytes.size(), Address + Length);
    // Clamped like the controller's Ram: past the end gives fewer bytes or none.
    return {bytes.begin() + std::min<std::size_t>(Address, end), bytes.begin() + end};
}

namespace {
template <class TRecord>
void SetHeader(TRecord& Record) {
    Record.usLength = std::uint16_t(TRecord::Size);
    Record.usAllocatedSize = TRecord::AllocatedSize;
    Record.usMajor = TRecord::FormatMajor;
    Record.usMinor = TRecord::FormatMinor;
}
template <class TRecord>
std::vector<std::uint8_t> Bytes(const TRecord& Record) {
    auto bytes = encodeRecord(Record);
    return {bytes.begin(), bytes.end()};
}
} // namespace

void TSimI2cMemories::StoreValidRecords(std::uint8_t Memory) {
    TInstrumentParConfig config;
    SetHeader(config);
    TParConfigCnfg2 ids;
    const char serial[] = "KS-000123";
    // Copies the serial without its terminating NUL.
    std::copy(std::begin(serial), std::end(serial) - 1, ids.ucSNO_unit.begin());
    ids.SetusIntrumentFamily(2);
    config.SetCnfg2(ids);
    TInstrumentParCalibrate calibrate;
    SetHeader(calibrate);
    TParCalibrateCnfg2 tables;
    tables.DacDdsGain = 120;
    calibrate.SetCnfg2(tables);
    TInstrumentParStatistic statistic;
    SetHeader(statistic);
    statistic.RunTime = 3600;
    TInstrumentParPrivate priv;
    SetHeader(priv);
    for (std::size_t i = 0; i < priv.ucBuf.size(); ++i)
        priv.ucBuf[i] = std::uint8_t(i);
    TInstrumentParBootstat boot;
    // The boot record gets only its length, not the full header the others get.
    boot.usLength = TInstrumentParBootstat::Size;
    boot.ulPowerCycles1 = 17;
    // Each record goes to its own fixed address; Poke throws if one does not fit.
    Poke(Memory, TInstrumentParConfig::Address, Bytes(config));
    Poke(Memory, TInstrumentParCalibrate::Address, Bytes(calibrate));
    Poke(Memory, TInstrumentParStatistic::Address, Bytes(statistic));
    Poke(Memory, TInstrumentParPrivate::Address, Bytes(priv));
    Poke(Memory, TInstrumentParBootstat::Address, Bytes(boot));
}

// Times of zero or less queues nothing; each queued entry is consumed by one matching request.
void TSimI2cMemories::ScriptFault(std::uint8_t Memory, TSimI2cFault Fault, int Times) {
    std::lock_guard guard(FLock);
    auto& faults = At(Memory).Faults;
    for (int i = 0; i < Times; ++i)
        faults.push_back(Fault);
}

void TSimI2cMemories::StickBits(std::uint8_t Memory, std::uint16_t Address, std::uint8_t Mask) {
    std::lock_guard guard(FLock);
    // Bits accumulate by OR, so a mask once stuck is never cleared here; at() throws for an
    // address outside the mask array.
    At(Memory).Stuck.at(Address) |= Mask;
}

std::vector<TSimI2cMemories::TWrite> TSimI2cMemories::Writes(std::uint8_t Memory) const {
    std::lock_guard guard(FLock);
    return At(Memory).Writes;
}

int TSimI2cMemories::ReadRequests(std::uint8_t Memory) const {
    std::lock_guard guard(FLock);
    return At(Memory).Reads;
}

// Removes only the first matching entry, so faults of different kinds queue independently of their
// order.
bool TSimI2cMemories::TakeFault(TMemory& M, TSimI2cFault Fault) {
    auto it = std::find(M.Faults.begin(), M.Faults.end(), Fault);
    if (it == M.Faults.end())
        return false;
    M.Faults.erase(it);
    return true;
}

TSimAnswer TSimI2cMemories::Read(std::uint8_t Memory, std::uint16_t Address, std::size_t Length) {
    std::lock_guard guard(FLock);
    TMemory* m = Find(Memory);
    // Refused requests are not counted as reads.
    if (!m || Length > 64)
        return {};
    // Counted before the fault check, so scripted failures still count as reads.
    ++m->Reads;
    if (TakeFault(*m, TSimI2cFault::ifFailRead))
        return {};
    // Clamped to the bytes left after Address, e.g. 64 bytes asked at MemorySize-10 gives 10.
    std::size_t count = std::min(Length, m->Bytes.size() - std::min<std::size_t>(Address, m->Bytes.size()));
    // A short read drops the last byte, e.g. 16 asked gives 15; a read of zero bytes leaves the
    // fault queued.
    if (count > 0 && TakeFault(*m, TSimI2cFault::ifShortRead))
        --count;
    std::vector<std::uint8_t> data(m->Bytes.begin() + Address, m->Bytes.begin() + Address + std::ptrdiff_t(count));
    return {TTransferStatus::tsCompleted, data, count};
}

TSimAnswer TSimI2cMemories::Write(std::uint8_t Memory, std::uint16_t Address, const std::vector<std::uint8_t>& Bytes) {
    std::lock_guard guard(FLock);
    TMemory* m = Find(Memory);
    // Unlike Read, a write that would run past the end is refused as a whole.
    if (!m || Bytes.size() > 64 || Address + Bytes.size() > m->Bytes.size())
        return {};
    // A failed write is not logged.
    if (TakeFault(*m, TSimI2cFault::ifFailWrite))
        return {};
    // Logs the requested length, before stuck bits are applied.
    m->Writes.push_back({Address, Bytes.size()});
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        std::uint8_t& cell = m->Bytes[Address + i];
        const std::uint8_t stuck = m->Stuck[Address + i];
        // Stuck bits keep the old value, e.g. stored 0x0F, stuck 0x0F, written 0xA0 gives 0xAF.
        cell = std::uint8_t((cell & stuck) | (Bytes[i] & ~stuck));
    }
    // Reports the full length moved, even where stuck bits kept old values.
    return {TTransferStatus::tsCompleted, {}, Bytes.size()};
}

} // namespace pellion::kslnk
