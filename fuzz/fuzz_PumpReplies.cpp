// What the pumps send, without a port: the Univentor reply as it is read from the counted
// receive queue, trimmed and traced, the Ismatec inquiry reply gathered byte by byte, and a
// reply read back as a volume. The input: a selector byte, then
//   0: a count byte (bytes the queue claims), then the bytes that really come;
//   1: the command's first character, then the bytes of the reply;
//   2: the text of a volume;
//   3: a Univentor reply that may hold an end-of-stroke line beside its answer.
// Whatever comes: the Univentor read takes exactly what came up to the count and fails only
// when less came, its text has no blank or control character at either end, and its trace no
// CR or LF; the Ismatec reply never takes more than its bound, holds no CR or LF, and ends
// only as the pump's replies end; a volume text parses to a number or is refused cleanly; an
// end of stroke is taken out of a reply only where a line of it is "EP", and what stays is no
// longer than the reply and never gains a line end at either end; of several answer lines the
// last is kept, one line that ended the reply.

#include "fuzz/FuzzSupport.h"

#include "fluidics/UIpcCmdDrvr.h"
#include "fluidics/UUniventorCmdDrvr.h"
#include "fluidics/UVolumeStrUtils.h"
#include "rtl/UCmnTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

void UnivReply(std::string_view Input) {
    if (Input.empty())
        return;
    const std::uint32_t counted = static_cast<unsigned char>(Input[0]);
    const std::string_view line = Input.substr(1);
    std::size_t next = 0;
    std::string raw;
    const bool ok = ReadUnivBytes(
        counted,
        [&](std::uint8_t& Byte) {
            if (next == line.size())
                return false;
            Byte = static_cast<std::uint8_t>(line[next++]);
            return true;
        },
        raw);
    if (ok != (line.size() >= counted))
        Fail("the read failed with the bytes there, or succeeded without them");
    if (raw != line.substr(0, counted))
        Fail("the read did not take exactly the bytes that came");
    const std::string text = UnivResponseText(raw);
    if (!text.empty() && (static_cast<unsigned char>(text.front()) <= ' ' || static_cast<unsigned char>(text.back()) <= ' '))
        Fail("a blank or control character left at an end of the reply");
    const std::string shown = ShowUnivLineEnds(text);
    if (shown.size() != text.size() || shown.find_first_of("\r\n") != std::string::npos)
        Fail("the trace shows a line end");
}

void IpcReply(std::string_view Input) {
    if (Input.empty())
        return;
    const std::string cmd(1, Input[0]);
    TIpcInquiryReply reply(cmd);
    std::size_t taken = 0;
    TIpcInquiryReply::TState state = TIpcInquiryReply::irMore;
    while (state == TIpcInquiryReply::irMore && taken < Input.size() - 1)
        state = reply.Add(static_cast<std::uint8_t>(Input[1 + taken++]));
    if (taken > IpcInquiryReplyMax)
        Fail("the inquiry took more bytes than its bound");
    if (state == TIpcInquiryReply::irTooLong && taken != IpcInquiryReplyMax)
        Fail("the inquiry gave up before its bound");
    const std::string text = reply.Text();
    if (text.find_first_of("\r\n") != std::string::npos)
        Fail("a line end kept in the reply");
    if (state == TIpcInquiryReply::irComplete && Input[taken] != '\n' && text != "+" && !(cmd == "E" && text == "-"))
        Fail("the inquiry ended where no reply ends");
}

void Volume(std::string_view Input) {
    double value = 0;
    try {
        value = StrToVolume(Input);
    } catch (const EStrToFloatError&) {
        return;
    }
    if (VolumeToStr(false, value).empty())
        Fail("a volume without a text");
}

void EndOfStroke(std::string_view Input) {
    std::string response(Input);
    const TUnivEndOfStroke where = TakeUnivEndOfStroke(response);
    const bool taken = where != TUnivEndOfStroke::ueNone;
    if (where == TUnivEndOfStroke::ueAfterAnswer && response.empty())
        Fail("an end of stroke after the answer without an answer before it");
    if (!taken && response != Input)
        Fail("a reply changed without an end of stroke taken out");
    if (taken && Input.find_first_of("\r\n") == std::string_view::npos)
        Fail("an end of stroke taken out of a one-line reply");
    if (taken && Input.find(UnivEndOfStroke) == std::string_view::npos)
        Fail("an end of stroke taken out of a reply without one");
    if (response.size() > Input.size())
        Fail("the answer grew");
    if (taken && !response.empty() &&
        (response.front() == '\r' || response.front() == '\n' || response.back() == '\r' || response.back() == '\n'))
        Fail("the answer keeps a line end at an end");
    // Of several answers the pump's last is the command's: one line, no longer than the reply.
    const std::string before = response;
    const bool dropped = KeepLastUnivAnswer(response);
    const std::size_t at = dropped ? before.rfind(response) : 0;
    if (dropped && (response.find_first_of("\r\n") != std::string::npos || response.empty() || at == std::string::npos ||
                    std::any_of(before.begin() + std::ptrdiff_t(at + response.size()), before.end(),
                                [](char c) { return static_cast<unsigned char>(c) > ' '; })))
        Fail("the last answer is not one line that ended the reply");
    if (!dropped && response != before)
        Fail("a reply of one answer changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    switch (Data[0] % 4) {
    case 0: UnivReply(input); break;
    case 1: IpcReply(input); break;
    case 2: Volume(input); break;
    default: EndOfStroke(input); break;
    }
    return 0;
}
