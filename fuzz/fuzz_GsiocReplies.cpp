// What the units of a GSIOC bus send back, fed to the driver's paced commands with their
// retries, through the real port layer on a pseudo-terminal. The input is:
//   a mode byte: bit 0 a buffered command (else immediate), bits 1-7 the unit id;
//   a command byte (the immediate command, or the length of a buffered one, which is then
//   made of letters);
//   the rest: every byte the bus sends, queued before the command starts (at most 1024).
// Whatever comes, a command ends on its own (the leap clock runs every read time-out out at
// once), answers a failure text or a well-formed reply, and writes a bounded number of bytes
// that begin with the unit's select.

#include "fuzz/FuzzSupport.h"

#include "common/UCmnD2XX.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "platform/D2xx.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;
using pellion::fuzz::TFixedListSource;

namespace {

constexpr std::size_t MaxBusBytes = 1024;

// One pseudo-terminal for the whole run, claimed as the bus's adapter with its settings.
int Master() {
    static const int master = [] {
        termios raw{};
        ::cfmakeraw(&raw);
        int m = -1;
        int slave = -1;
        if (::openpty(&m, &slave, nullptr, &raw, nullptr) != 0)
            Fail("no pseudo-terminal");
        ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
        char name[128] = {};
        if (::ttyname_r(slave, name, sizeof name) != 0)
            Fail("no name for the pseudo-terminal");
        auto source = std::make_shared<TFixedListSource>();
        TD2xxDeviceInfo info;
        info.SerialNumber = "GSIOCFZ1";
        info.Path = name;
        source->Devices.push_back(info);
        D2xxSetListSource(source);
        FT_HANDLE handle = 0;
        if (FT_OpenEx("GSIOCFZ1", FT_OPEN_BY_SERIAL_NUMBER, handle) != FT_OK)
            Fail("the pseudo-terminal does not open as an adapter");
        if (!ApplyPortSettings(handle, GsiocPortSettings))
            Fail("the bus's port settings are refused");
        GsiocHandle() = handle;
        GsiocPortOpen() = true;
        return m;  // the slave stays open for the run, so the master never sees a hang-up
    }();
    return master;
}

std::string TakeHostBytes() {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(Master(), chunk, sizeof chunk);
        if (got <= 0)
            return bytes;
        bytes.append(chunk, std::size_t(got));
    }
}

void QueueBusBytes(const std::string& Bytes) {
    if (D2xxPurgeRx(GsiocHandle()) != FT_OK)
        Fail("no purge");
    for (std::size_t done = 0; done < Bytes.size();) {
        const ssize_t put = ::write(Master(), Bytes.data() + done, Bytes.size() - done);
        if (put > 0) {
            done += std::size_t(put);
        } else {
            pollfd out{Master(), POLLOUT, 0};
            ::poll(&out, 1, 100);
        }
    }
    // Everything in the port's queue before the command starts: a read never races the bus.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::uint32_t queued = 0;
    while (D2xxGetQueueStatus(GsiocHandle(), queued) == FT_OK && queued < Bytes.size()) {
        if (std::chrono::steady_clock::now() > limit)
            Fail("the bus's bytes never reached the port");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (queued != Bytes.size())
        Fail("the port holds other bytes than the bus sent");
}

bool IsFailureText(const std::string& Reply) {
    static const char* const texts[] = {"#1", "#1 Could not open port", "#1 Could not send unit ID",
                                        "#1 Could not WriteCmd", "#1 Could not ReadOneByte",
                                        "#1 Could not write ACK", "#1 Reply too long"};
    return std::find(std::begin(texts), std::end(texts), Reply) != std::end(texts);
}

void CheckImmediate(char Cmd, const std::string& Reply, const std::string& Host) {
    if (!IsFailureText(Reply)) {
        if (Reply.empty() || Reply.size() > GsiocMaxOpenReply)
            Fail("an immediate reply of impossible length");
        if (std::any_of(Reply.begin(), Reply.end(), [](char c) { return std::uint8_t(c) >= 128; }))
            Fail("an immediate reply holds a byte with bit 7");
    }
    // Per attempt at most: select, command, 254 ACKs, the deselect.
    if (Host.size() > 3 * (2 + (GsiocMaxOpenReply - 1) + 1))
        Fail("more bytes written than three attempts can take");
    if (Host.size() < 2 && !Reply.starts_with('#'))
        Fail("a reply without a command sent");
    if (Host.size() >= 2 && Host[1] != Cmd && Host[1] != char(GsiocDeselectAll))
        Fail("the command is not what follows the select");
}

// A buffered command whose CR went out but whose CR echo did not come back may have been
// carried out: the driver says so and never sends it again.
constexpr const char* UnconfirmedEnd = "#1 Could not confirm the end of the command";

void CheckBuffered(const std::string& Cmd, const std::string& Reply, const std::string& Host) {
    if (Reply != "." && Reply != "#1" && Reply != UnconfirmedEnd)
        Fail("a buffered command answered something else than \".\", \"#1\" or the unconfirmed end");
    if (Host.size() > 3 * (Cmd.size() + 4))
        Fail("more bytes written than three attempts can take");
    if ((Reply == "." || Reply == UnconfirmedEnd) && Host.find("\n" + Cmd + "\r") == std::string::npos)
        Fail("a buffered command ended without its text on the wire");
    // After an unconfirmed end only the deselect follows: no attempt more.
    if (Reply == UnconfirmedEnd && !Host.ends_with("\n" + Cmd + "\r" + char(GsiocDeselectAll)))
        Fail("a buffered command sent on after its CR went out unconfirmed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    LoadD2xxLibrary();
    D2xxSetClock(pellion::fuzz::UseLeapClock());
    RestartGsiocUnit();  // its wait clocks on the leap clock
    Master();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2)
        return 0;
    const bool buffered = Data[0] & 1;
    const std::int32_t unit = Data[0] >> 1;
    std::string bus(reinterpret_cast<const char*>(Data) + 2, std::min(Size - 2, MaxBusBytes));

    TakeHostBytes();
    QueueBusBytes(bus);
    std::string reply;
    std::string host;
    if (buffered) {
        std::string cmd;
        for (int i = 0; i < Data[1] % 16; ++i)
            cmd += char('A' + i);
        B_Cmd(unit, cmd, reply);
        host = TakeHostBytes();
        CheckBuffered(cmd, reply, host);
    } else {
        const char cmd = char(Data[1] & 0x7F);
        I_Cmd(unit, std::string(1, cmd), reply);
        host = TakeHostBytes();
        CheckImmediate(cmd, reply, host);
    }
    if (host.empty() || std::uint8_t(host[0]) != unit + GsiocSelectBase)
        Fail("a command that does not begin with its unit's select");
    return 0;
}
