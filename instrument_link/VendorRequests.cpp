/*
 * Sends the instrument's vendor requests on the control pipe through SupervisedTransfer, and turns
 * their replies into state. VendorIn and VendorOut differ only in the setup's first field and
 * whether a data stage is sent. The status and temperature helpers lay replies over kept values
 * only as far as the bytes arrived.
 */
#include "instrument_link/VendorRequests.h"

#include "instrument_link/LinkState.h"

#include <algorithm>

namespace pellion::kslnk {

namespace {

// These are byte offsets of the twelve 16-bit status fields; each pair at an offset is swapped to
// host order.
constexpr std::array<std::size_t, 12> StatusWordOffsets{26, 28, 30, 32, 34, 36, 46, 48, 54, 56, 58, 60};

TTransferOutcome Vendor(const TVendorOrClassRequest& Setup, std::vector<std::uint8_t> Out, std::size_t Length) {
    return SupervisedTransfer(ioVendorOrClassRequest, [&](IEzUsbLink& Link) {
        return Link.VendorOrClassRequest(Setup, Out, Length);
    });
}

std::int32_t Word16(const std::vector<std::uint8_t>& Bytes, std::size_t Index) {
    // The word at Index is read little-endian from bytes 2·Index and 2·Index+1: 0x34 then 0x12
    // gives 4660. The result is never negative.
    return std::int32_t(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8));
}

} // namespace

TTransferOutcome VendorIn(std::uint8_t Request, std::uint16_t Value, std::uint16_t Index, std::size_t Length) {
    // A first field of 1 marks the IN request, against 0 in VendorOut; no data stage goes out.
    return Vendor({1, 2, 0, Request, Value, Index}, {}, Length);
}

TTransferOutcome VendorOut(std::uint8_t Request, std::uint16_t Value, std::uint16_t Index,
                           std::vector<std::uint8_t> Data) {
    // The size is read first because the order of argument evaluation is unspecified, and the move
    // into Vendor's by-value parameter could empty Data before a size() in the same call.
    const std::size_t length = Data.size();
    return Vendor({0, 2, 0, Request, Value, Index}, std::move(Data), length);
}

std::array<std::uint8_t, 10> EncodeSetupRecord(const TVendorOrClassRequest& Setup) {
    // The layout is direction, type, recipient, a zero, request, a zero, then value and index low
    // byte first, so a value of 0xE600 gives 0x00 then 0xE6.
    return {Setup.Direction, Setup.RequestType, Setup.Recipient, 0, Setup.Request, 0,
            std::uint8_t(Setup.Value), std::uint8_t(Setup.Value >> 8),
            std::uint8_t(Setup.Index), std::uint8_t(Setup.Index >> 8)};
}

// Only the words that arrived are turned: a field cut in half stays as it came.
void SwapStatusFields(std::uint8_t* Block, std::size_t Count) {
    // A field is swapped only when both its bytes arrived: a 40-byte reply swaps offsets 26 to 36
    // and leaves offset 46 and beyond.
    for (std::size_t at : StatusWordOffsets)
        if (at + 1 < Count)
            std::swap(Block[at], Block[at + 1]);
}

std::size_t TakeStatusBlock(const std::vector<std::uint8_t>& Reply) {
    std::array<std::uint8_t, StatusBlockSize> block{};
    const std::size_t count = std::min(Reply.size(), block.size());
    // The swap happens on a local copy, so Lock is held only for the final copy; block bytes past
    // count keep their earlier values.
    std::copy_n(Reply.begin(), count, block.begin());
    SwapStatusFields(block.data(), count);
    TLinkState& s = State();
    std::lock_guard guard(s.Lock);
    std::copy_n(block.begin(), count, s.StatusBlock.begin());
    return count;
}

std::int32_t TakeTemperatureReply(const std::vector<std::uint8_t>& Reply, std::int32_t* Temp1, std::int32_t* Temp2,
                                  std::array<std::int32_t, 7>& Groups) {
    if (Reply.size() < 4)
        return KSLNK_ERR_WRONG_LENGTH;
    // Null outputs are skipped, while the two temperatures are still required in the reply.
    if (Temp1)
        *Temp1 = Word16(Reply, 0);
    if (Temp2)
        *Temp2 = Word16(Reply, 1);
    // A group is taken only when every word of it came: a shorter reply leaves it as it was.
    if (Reply.size() >= 10)
        for (std::size_t i = 0; i < 3; ++i)
            Groups[i] = Word16(Reply, 2 + i);
    // Groups 3 to 6 need words 5 to 8, that is 18 bytes; a 12-byte reply sets the temperatures and
    // groups 0 to 2 only.
    if (Reply.size() >= 18)
        for (std::size_t i = 0; i < 4; ++i)
            Groups[3 + i] = Word16(Reply, 5 + i);
    return KSLNK_SUCCESS;
}

} // namespace pellion::kslnk
