#pragma once
// The instrument's vendor requests on the default control pipe: one supervised transfer per
// request, data stages built little-endian, and the reply rules shared by several exports
// (status byte order, temperature groups, the reversed chamber answer).

#include "instrument_link/Transport.h"

#include <array>
#include <cstdint>
#include <vector>

namespace pellion::kslnk {

enum TInstrumentRequest : std::uint8_t {
    rqStatus = 0xB1, rqSetMode = 0xB2, rqXtalMode1 = 0xB3, rqSetChamber = 0xB6, rqGetTemps = 0xB7,
    rqCheckChamber = 0xB8, rqSetSmplRatio = 0xB9, rqSetFrequencys = 0xBA, rqSetDACsoPRly = 0xBB,
    rqStartDecayNoStatus = 0xBC, rqStartDecay = 0xBD, rqAbortDecay = 0xBE, rqFifoReset = 0xBF,
    rqSpiOverride = 0xC0, rqTstMeasLgk = 0xC1, rqProbeChamber = 0xC9, rqGetPots = 0xCC, rqSetPots = 0xCD,
    rqGetMemProbe = 0xCE, rqGetPcbVersion = 0xCF, rqChamberAnswer = 0xD1, rqTstFstMs = 0xF2,
};

// An IN request that asks for up to Length bytes; the outcome holds what came in.
TTransferOutcome VendorIn(std::uint8_t Request, std::uint16_t Value, std::uint16_t Index, std::size_t Length);
// An OUT request with its data stage (empty: none).
TTransferOutcome VendorOut(std::uint8_t Request, std::uint16_t Value, std::uint16_t Index,
                           std::vector<std::uint8_t> Data = {});

// The 10-byte setup record of the driver's vendor-or-class request.
std::array<std::uint8_t, 10> EncodeSetupRecord(const TVendorOrClassRequest& Setup);

// The instrument sends the twelve 16-bit fields of its status block big-endian.
void SwapStatusFields(std::uint8_t* Block, std::size_t Count);

// Lays a status reply over the kept status block, as far as it came, in host byte order;
// returns the bytes taken.
std::size_t TakeStatusBlock(const std::vector<std::uint8_t>& Reply);

// Lays a 0xB7 reply over the outputs and the kept groups; -12 for a reply under 4 bytes.
std::int32_t TakeTemperatureReply(const std::vector<std::uint8_t>& Reply, std::int32_t* Temp1, std::int32_t* Temp2,
                                  std::array<std::int32_t, 7>& Groups);

} // namespace pellion::kslnk
