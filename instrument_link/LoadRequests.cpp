/*
 * Wraps the firmware download and I2C chunk requests, each one supervised transfer. CPU control
 * and anchor writes go through the driver's own calls, while loader writes and I2C chunks are
 * vendor requests through VendorOut and VendorIn.
 */
#include "instrument_link/LoadRequests.h"

#include "instrument_link/Transport.h"
#include "instrument_link/VendorRequests.h"

namespace pellion::kslnk {

namespace {

enum TLoadRequest : std::uint8_t {
    lrFirmwareLoad = 0xA0,   // the FX2's own: RAM and CPU control, one byte at a time here
    lrLoaderWrite = 0xA3,
    lrI2cRead = 0xCA,
    lrI2cWrite = 0xCB,
};

} // namespace

std::int32_t HoldCpuInReset(bool Hold) {
    TVendorRequest setup;
    setup.Request = lrFirmwareLoad;
    setup.Value = CpuControlRegister;
    setup.Length = 1;
    // One data byte goes to the CPU control register: 1 holds the core, 0 lets it run.
    setup.Data = Hold ? 1 : 0;
    return SupervisedTransfer(ioVendorRequest, [&](IEzUsbLink& Link) { return Link.VendorRequest(setup); }).Result;
}

std::int32_t AnchorWrite(std::uint16_t Address, const std::uint8_t* Bytes, std::size_t Count) {
    // The caller's bytes are copied into a vector before the transfer starts, because
    // AnchorDownload takes a vector.
    std::vector<std::uint8_t> bytes(Bytes, Bytes + Count);
    return SupervisedTransfer(ioAnchorDownload, [&](IEzUsbLink& Link) {
               return Link.AnchorDownload(Address, bytes);
           }).Result;
}

std::int32_t LoaderWrite(std::uint16_t Address, const std::uint8_t* Bytes, std::size_t Count) {
    return VendorOut(lrLoaderWrite, Address, 0, std::vector<std::uint8_t>(Bytes, Bytes + Count)).Result;
}

TI2cRead I2cReadChunk(std::uint8_t Memory, std::uint16_t Address, std::size_t Count) {
    // The memory number goes in the request's value and the address in its index, as in
    // I2cWriteChunk.
    TTransferOutcome outcome = VendorIn(lrI2cRead, Memory, Address, Count);
    TI2cRead read;
    read.Result = outcome.Result;
    if (outcome.Result == 1) {
        read.Data = std::move(outcome.Data);
        // The data is cut to the smallest of what came, the count the backend reported and Count.
        // For example, 64 asked, 40 reported and 64 held keep 40. On failure Data stays empty.
        read.Data.resize(std::min(read.Data.size(), std::min(outcome.BytesReturned, Count)));
    }
    return read;
}

std::int32_t I2cWriteChunk(std::uint8_t Memory, std::uint16_t Address, const std::uint8_t* Bytes, std::size_t Count) {
    return VendorOut(lrI2cWrite, Memory, Address, std::vector<std::uint8_t>(Bytes, Bytes + Count)).Result;
}

} // namespace pellion::kslnk
