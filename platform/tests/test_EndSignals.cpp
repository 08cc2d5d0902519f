#include "platform/EndSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

using namespace pellion;

namespace {

bool Readable(int Fd) {
    pollfd p{Fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

} // namespace

// Each of the three signals arrives as its number on the pipe, in order, and the process goes
// on; uninstalled, the handlers found before are back.
TEST(EndSignals, TheSignalsArriveOnThePipeInsteadOfEndingTheProcess) {
    struct sigaction before {};
    ::sigaction(SIGHUP, nullptr, &before);
    InstallEndSignals();
    ASSERT_GE(EndSignalsReadFd(), 0);
    EXPECT_EQ(TakeEndSignal(), 0);
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    ::raise(SIGINT);
    EXPECT_TRUE(Readable(EndSignalsReadFd()));
    EXPECT_EQ(TakeEndSignal(), SIGTERM);
    EXPECT_EQ(TakeEndSignal(), SIGHUP);
    EXPECT_EQ(TakeEndSignal(), SIGINT);
    EXPECT_EQ(TakeEndSignal(), 0);
    EXPECT_STREQ(EndSignalName(SIGHUP), "SIGHUP");
    UninstallEndSignals();
    EXPECT_EQ(EndSignalsReadFd(), -1);
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
