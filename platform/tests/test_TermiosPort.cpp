/*
 * Checks MakeD2xxTermios, which turns a TD2xxLine of D2xx line codes into termios settings, and
 * TermiosBaudRate, which reads the rate back. Every case starts from a cooked terminal in which
 * each bit raw mode must clear is set, so a leftover bit shows up. The tests cover the raw-mode
 * bits, each accepted code for data bits, stop bits, parity and flow control, the refusals with
 * their status codes, and a range of rates read back.
 */
#include "platform/TermiosPort.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pellion;

namespace {

// A line as a terminal starts: cooked, echoing, translating CR and LF, with signals.
termios CookedTermios() {
    // Seven data bits, parity, 300 baud and a nonzero VTIME are set as well, so each later check
    // sees a change rather than a zero default.
    termios t{};
    t.c_iflag = ICRNL | IXON | BRKINT | ISTRIP | INLCR | IGNCR;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ECHOE | ICANON | ISIG | IEXTEN;
    t.c_cflag = CS7 | PARENB | HUPCL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B300);
    cfsetospeed(&t, B300);
    return t;
}

// Compares field by field, only the fields a line setting touches plus the output speed, so bytes
// outside them do not matter.
bool Same(const termios& A, const termios& B) {
    return A.c_iflag == B.c_iflag && A.c_oflag == B.c_oflag && A.c_lflag == B.c_lflag && A.c_cflag == B.c_cflag &&
           std::memcmp(A.c_cc, B.c_cc, sizeof A.c_cc) == 0 && cfgetospeed(&A) == cfgetospeed(&B);
}

} // namespace

// Whatever the terminal was, the port is raw: a byte the device sends is the byte read.
TEST(D2xxTermios, MakesTheLineRawWhateverItWas) {
    termios t = CookedTermios();
    // A default TD2xxLine is accepted; the rate check below shows its default rate is 9600.
    ASSERT_EQ(MakeD2xxTermios(TD2xxLine{}, t), FT_OK);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    // Among size, parity, stop-bit and hardware-flow bits only CS8 may remain: eight data bits, no
    // parity, one stop bit, no RTS/CTS.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    // CREAD turns the receiver on and CLOCAL ignores the modem lines; both must be set.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cc[VMIN], 1);  // a non-blocking read of nothing must not look like a hang-up
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(TermiosBaudRate(t), 9600u);
}

TEST(D2xxTermios, MapsEveryD2xxCodeOfTheLine) {
    struct Case {
        const char* name;
        TD2xxLine line;
        tcflag_t cflagMask;
        tcflag_t cflag;
        tcflag_t iflag;  // of IXON | IXOFF
    };
    // The mask covers every bit any case can set, so a parity or flow bit left from the cooked
    // start fails the case.
    const tcflag_t lineBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
    // Mark parity maps to CMSPAR with PARODD and space to CMSPAR alone; only the xon/xoff case
    // sets IXON and IXOFF, and it carries its own start and stop characters 0x21 and 0x22.
    const Case cases[] = {
        {"19200 7E2", {19200, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_EVEN}, lineBits, CS7 | CSTOPB | PARENB, 0},
        {"odd", {9600, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_ODD}, lineBits, CS8 | PARENB | PARODD, 0},
        {"mark", {9600, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK}, lineBits, CS8 | PARENB | CMSPAR | PARODD, 0},
        {"space", {9600, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_SPACE}, lineBits, CS8 | PARENB | CMSPAR, 0},
        {"rts/cts", {9600, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE, FT_FLOW_RTS_CTS}, lineBits, CS8 | CRTSCTS, 0},
        {"xon/xoff", {9600, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE, FT_FLOW_XON_XOFF, 0x21, 0x22}, lineBits, CS8,
         IXON | IXOFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        termios t = CookedTermios();
        ASSERT_EQ(MakeD2xxTermios(c.line, t), FT_OK);
        EXPECT_EQ(t.c_cflag & c.cflagMask, c.cflag);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflag);
        EXPECT_EQ(TermiosBaudRate(t), c.line.BaudRate);
        // Cases that give no XOn and XOff expect the TD2xxLine defaults copied into VSTART and
        // VSTOP.
        EXPECT_EQ(t.c_cc[VSTART], c.line.XOn);
        EXPECT_EQ(t.c_cc[VSTOP], c.line.XOff);
    }
}

// A refused line leaves the terminal as it was, so a half-applied line never reaches the port.
TEST(D2xxTermios, RefusesWhatD2xxOrTermiosCannotDoAndLeavesTheLineAlone) {
    struct Case {
        const char* name;
        TD2xxLine line;
        FT_STATUS status;
    };
    // A rate such as 12345 or 0 gives FT_INVALID_BAUD_RATE; an unknown data-bit, stop-bit or
    // parity code, DTR/DSR flow, or two flows combined give FT_INVALID_PARAMETER.
    const Case cases[] = {
        {"baud 12345", {12345}, FT_INVALID_BAUD_RATE},
        {"baud 0", {0}, FT_INVALID_BAUD_RATE},
        {"6 data bits", {9600, 6}, FT_INVALID_PARAMETER},
        {"stop bits code 1", {9600, FT_BITS_8, 1}, FT_INVALID_PARAMETER},
        {"parity code 5", {9600, FT_BITS_8, FT_STOP_BITS_1, 5}, FT_INVALID_PARAMETER},
        {"dtr/dsr flow", {9600, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE, FT_FLOW_DTR_DSR}, FT_INVALID_PARAMETER},
        {"two flows at once",
         {9600, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE, FT_FLOW_RTS_CTS | FT_FLOW_XON_XOFF},
         FT_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const termios before = CookedTermios();
        termios t = before;
        EXPECT_EQ(MakeD2xxTermios(c.line, t), c.status);
        // The whole line must be untouched, not only the field in error.
        EXPECT_TRUE(Same(t, before));
    }
}

TEST(D2xxTermios, ReadsBackEveryRateItSets) {
    // Each rate starts from a zeroed termios, so only the function can have set the speed that is
    // read back.
    for (std::uint32_t rate : {50u, 300u, 9600u, 19200u, 38400u, 115200u, 921600u, 3000000u}) {
        SCOPED_TRACE(rate);
        termios t{};
        TD2xxLine line;
        line.BaudRate = rate;
        ASSERT_EQ(MakeD2xxTermios(line, t), FT_OK);
        EXPECT_EQ(TermiosBaudRate(t), rate);
    }
}
