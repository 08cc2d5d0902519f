#include "common/UCmnThreads.h"

#include "platform/StackTrace.h"
#include "rtl/UCmnTypes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <pthread.h>

using namespace pellion;

TEST(NamedThread, IsNamedBeforeItRunsAndTheSystemSeesTheFirst15Bytes) {
    std::string registered, systemName;
    TNamedThread t("Measuring thread of chamber 1", [&](TNamedThread& self) {
        FindThreadName(self.ThreadID(), registered);
        char buf[32] = {};
        ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
        systemName = buf;
    });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(registered, "Measuring thread of chamber 1");
    EXPECT_EQ(systemName, "Measuring threa");
    EXPECT_EQ(GetThreadLabel(t.ThreadID()), "Measuring thread of chamber 1 (" + std::to_string(t.ThreadID()) + ")");
}

TEST(NamedThread, EmptyNameShowsAsTheIdAndCountersIncrease) {
    TNamedThread a(""), b("b");
    EXPECT_GT(b.Counter(), a.Counter());
    a.Start();
    a.WaitFor();
    EXPECT_EQ(a.GetThreadName(), std::to_string(a.ThreadID()));
}

TEST(NamedThread, ReusedIdKeepsTheLaterName) {
    RegisterThreadName(4000000001u, "first");
    RegisterThreadName(4000000001u, "second");
    std::string name;
    ASSERT_TRUE(FindThreadName(4000000001u, name));
    EXPECT_EQ(name, "second");
    EXPECT_EQ(GetThreadLabel(4000000002u), "(4000000002)");
    EXPECT_EQ(GetThreadLabel(MainThreadId()), "MainThread (" + std::to_string(MainThreadId()) + ")");
}

TEST(NamedThread, ControlledWaitEndsOnTerminateAndAnExceptionIsKept) {
    Event never(true, false, SystemClock());
    std::promise<bool> result;
    TNamedThread waiter("waiter", [&](TNamedThread& self) { result.set_value(self.ControlledWaitFor(never)); });
    waiter.Start();
    waiter.Terminate();
    EXPECT_FALSE(result.get_future().get());
    EXPECT_FALSE(waiter.InControlledWait());

    TNamedThread failing("failing", [](TNamedThread&) { throw ERangeError(); });
    failing.Start();
    failing.WaitFor();
    EXPECT_THROW(std::rethrow_exception(failing.FatalException()), ERangeError);
}

TEST(NamedThread, StackTracesListRegisteredThreadsByName) {
    Event letGo(true, false, SystemClock());
    TNamedThread parked("Parked worker", [&](TNamedThread&) { letGo.wait(InfiniteWait); });
    parked.Start();
    const std::string all = GetNamedThreadsStackTraces(true, true);
    letGo.set();
    parked.WaitFor();
    EXPECT_EQ(all.rfind("StackTrace for Main thread\r\n", 0), 0u);
    EXPECT_NE(all.find("StackTrace for Parked worker\r\n"), std::string::npos);
}

// An outside reader asks through word 0; the answer is cut at 20000 code units.
TEST(RemoteDebugInfo, AnswersARequestThroughThePrivateSection) {
    FakeClock fake;
    ScopedClock use(fake);
    StartRemoteDebugInfo(true);
    const std::string name = RemoteDebugInfoSharedName();
    EXPECT_EQ(name, "/MyDebugInfo-" + std::to_string(::getuid()));
    int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ::fstat(fd, &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto* words = static_cast<std::uint16_t*>(::mmap(nullptr, 40002, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(words, MAP_FAILED);
    std::atomic_ref<std::uint16_t> command(words[0]);
    EXPECT_EQ(command.load(), 0);
    ASSERT_TRUE(fake.waitForWaiters(1));
    command.store(1);
    fake.advance(1000);
    for (int i = 0; i < 1000000 && command.load() != 2; ++i)
        std::this_thread::yield();
    EXPECT_EQ(command.load(), 2);
    const std::u16string expected = u"StackTrace for Main thread";
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(words + 1), expected.size()), expected);
    EXPECT_EQ(words[20000], 0);
    ::munmap(words, 40002);
    StopRemoteDebugInfo();
}
