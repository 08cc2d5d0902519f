#include "common/UCmnThreads.h"

#include "common/ULogFiler.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/StackTrace.h"
#include "platform/Sync.h"
#include "rtl/UCmnTypes.h"
#include "testing/TempHome.h"
#include "testing/UserTestLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <pthread.h>

using namespace pellion;
using pellion::testing::FileContent;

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
    pellion::testing::TDebugSectionTestLock exclusive;
    ASSERT_TRUE(exclusive.Held()) << "another test kept the debug section for 20 minutes";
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

namespace {

// A thread whose name cannot be made: the failure comes after the system thread exists.
class TUnnameableThread : public TNamedThread {
public:
    TUnnameableThread() : TNamedThread("unnameable") {}
    ~TUnnameableThread() override { Shutdown(); }
    std::string GetThreadName() const override { throw Exception("no name for this thread"); }
    std::atomic<bool> Executed{false};

protected:
    void Execute() override { Executed = true; }
};

} // namespace

TEST(NamedThread, AFailedStartReleasesTheNewThreadWithoutRunningIt) {
    auto t = std::make_unique<TUnnameableThread>();
    EXPECT_THROW(t->Start(), Exception);
    if (!t->WaitFor(10000)) {
        ADD_FAILURE() << "the new thread still waits for its go signal";
        t.release();  // left behind: destroying it would join a thread that never ends
        return;
    }
    EXPECT_FALSE(t->Executed);
    EXPECT_EQ(t->FatalException(), nullptr);
    t->Start();  // a spent thread does not start again
    EXPECT_TRUE(t->WaitFor(10000));
    EXPECT_FALSE(t->Executed);
}

namespace {

bool SharedObjectExists(const std::string& Name) {
    const int fd = ::shm_open(Name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A section that was there before the program: made by someone else, or left by an earlier
// run of ours. Word 0 carries a mark the program would overwrite if it took the section.
class TPlantedSection {
public:
    static constexpr std::uint16_t Mark = 0x5A5A;

    TPlantedSection(mode_t Mode, off_t Size, uid_t Owner) : FName(RemoteDebugInfoSharedName()), FSize(Size) {
        ::shm_unlink(FName.c_str());
        const int fd = ::shm_open(FName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, Size), 0);
        EXPECT_EQ(::fchmod(fd, Mode), 0);
        if (Owner != ::geteuid()) {
            EXPECT_EQ(::fchown(fd, Owner, gid_t(-1)), 0);
        }
        void* p = ::mmap(nullptr, std::size_t(Size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        EXPECT_NE(p, MAP_FAILED);
        FWords = p == MAP_FAILED ? nullptr : static_cast<std::uint16_t*>(p);
        if (FWords)
            FWords[0] = Mark;
    }
    ~TPlantedSection() {
        if (FWords)
            ::munmap(FWords, std::size_t(FSize));
        ::shm_unlink(FName.c_str());
    }
    TPlantedSection(const TPlantedSection&) = delete;
    TPlantedSection& operator=(const TPlantedSection&) = delete;

    std::uint16_t Word0() const { return FWords ? std::atomic_ref<std::uint16_t>(FWords[0]).load() : 0; }

private:
    std::string FName;
    off_t FSize;
    std::uint16_t* FWords = nullptr;
};

} // namespace

// Another user could make the section first, readable to all, and read the traces: a section
// that is not ours alone is left alone, and the program goes on without the service.
TEST(RemoteDebugInfo, UsesAnExistingSectionOnlyWhenItIsOursAlone) {
    pellion::testing::TDebugSectionTestLock exclusive;
    ASSERT_TRUE(exclusive.Held()) << "another test kept the debug section for 20 minutes";
    struct Case {
        const char* what;
        mode_t mode;
        off_t size;
        bool otherOwner;
        bool used;
    };
    for (const Case& c : {Case{"open to group and others", 0644, 40002, false, false},
                          Case{"readable by the group", 0640, 40002, false, false},
                          Case{"of another size", 0600, 4096, false, false},
                          Case{"of another user", 0600, 40002, true, false},
                          Case{"left by an earlier run of ours", 0600, 40002, false, true}}) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::geteuid() != 0)
            continue;  // only root can give a section to another user
        pellion::testing::TTempHome home;
        CloseLogDestination();
        FakeClock fake;
        ScopedClock use(fake);
        const std::string name = RemoteDebugInfoSharedName();
        {
            TPlantedSection planted(c.mode, c.size, c.otherOwner ? uid_t(65534) : ::geteuid());
            EXPECT_NO_THROW(StartRemoteDebugInfo(true));
            EXPECT_EQ(planted.Word0(), c.used ? 0 : TPlantedSection::Mark);
            StopRemoteDebugInfo();
            EXPECT_EQ(SharedObjectExists(name), !c.used);  // someone else's is not removed
            FlushLog();
            const std::string log = FileContent(LogFileName());
            EXPECT_EQ(log.find("Remote debug information is off") != std::string::npos, !c.used) << log;
        }
        CloseLogDestination();
    }
}

// ---- Termination hook, termination event and the keeper ----

namespace {

class TCountingThread : public TNamedThread {
public:
    TCountingThread() : TNamedThread("counting") {}
    ~TCountingThread() override { Shutdown(); }
    std::atomic<int> Hooks{0};
    std::atomic<bool> StopSeenByHook{false};
    std::thread::id HookThread;

protected:
    void Execute() override {
        Event never(true, false, SystemClock());
        never.wait(InfiniteWait, StopToken());
    }
    void TerminatedSet() override {
        StopSeenByHook = Terminated();
        HookThread = std::this_thread::get_id();
        ++Hooks;
    }
};

// The program's main loop for one test, given back afterwards.
class TMainLoopScope {
public:
    explicit TMainLoopScope(EventLoop* Loop) : FPrevious(MainEventLoop()) { SetMainEventLoop(Loop); }
    ~TMainLoopScope() { SetMainEventLoop(FPrevious); }

private:
    EventLoop* FPrevious;
};

// A thread parked until the test lets it go (or 10 s of real time pass).
std::shared_ptr<TNamedThread> ParkedThread(const std::shared_ptr<Event>& LetGo) {
    auto t = std::make_shared<TNamedThread>("Parked for the keeper", [LetGo](TNamedThread&) { LetGo->wait(10000); });
    t->Start();
    return t;
}

// Runs the keeper's wait on its own thread; a hang fails the test instead of the run.
std::future<bool> WaitForKeeperAsync(std::int64_t TimeoutMs, const void* Inside) {
    return std::async(std::launch::async, [=] { return WaitForKeptThreads(TimeoutMs, Inside); });
}

} // namespace

TEST(NamedThread, TerminateCallsTheHookOnTheCallingThreadAfterTheStopIsAsked) {
    TCountingThread t;
    t.Start();
    t.Terminate();
    t.WaitFor();
    EXPECT_EQ(t.Hooks.load(), 1);
    EXPECT_TRUE(t.StopSeenByHook.load());
    EXPECT_EQ(t.HookThread, std::this_thread::get_id());
}

TEST(NamedThread, TheTerminationEventRunsOnceOnTheMainLoopUnlessDetached) {
    enum class Detach { Never, BeforeTheEnd, WhileQueued };
    struct Case {
        Detach detach;
        int runs;
    };
    for (const Case& c : {Case{Detach::Never, 1}, Case{Detach::BeforeTheEnd, 0}, Case{Detach::WhileQueued, 0}}) {
        SCOPED_TRACE(int(c.detach));
        EventLoop loop(SystemClock());
        TMainLoopScope main(&loop);
        std::atomic<int> runs{0};
        std::thread::id ranOn;
        auto letGo = std::make_shared<Event>(true, false, SystemClock());
        TNamedThread t("with event", [&](TNamedThread&) { letGo->wait(10000); });
        t.SetOnTerminate([&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        });
        t.Start();
        if (c.detach == Detach::BeforeTheEnd)
            t.DetachOnTerminate();
        letGo->set();
        t.WaitFor();
        EXPECT_EQ(runs.load(), 0);  // never on the ending thread while a main loop exists
        if (c.detach == Detach::WhileQueued)
            t.DetachOnTerminate();
        loop.processPending();
        loop.processPending();
        EXPECT_EQ(runs.load(), c.runs);
        if (c.runs > 0) {
            EXPECT_EQ(ranOn, std::this_thread::get_id());
        }
    }
}

TEST(NamedThread, WithoutAMainLoopTheEventRunsOnTheEndingThreadAndMayReleaseIt) {
    TMainLoopScope none(nullptr);
    std::promise<std::thread::id> ranOn;
    auto t = std::make_shared<TNamedThread>("releases itself", [](TNamedThread&) {});
    // The event holds the last reference: the thread ends its own object and must not join itself.
    t->SetOnTerminate([t, &ranOn] { ranOn.set_value(std::this_thread::get_id()); });
    std::weak_ptr<TNamedThread> watch = t;
    t->Start();
    t.reset();
    auto ran = ranOn.get_future();
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(ran.get(), std::this_thread::get_id());
    for (int i = 0; i < 10000 && !watch.expired(); ++i)
        std::this_thread::yield();
    EXPECT_TRUE(watch.expired());
}

TEST(ThreadKeeper, WaitsOnTheClockThenJoinsAndReleasesAThreadOnceItEnds) {
    FakeClock fake;
    ScopedClock use(fake);
    // A static's address: a local may sit where an earlier test's tag did while that test's
    // thread is still kept, and then it would count here.
    static const int tag = 0;
    auto letGo = std::make_shared<Event>(true, false, SystemClock());
    std::shared_ptr<TNamedThread> t = ParkedThread(letGo);
    std::weak_ptr<TNamedThread> watch = t;
    KeepThread(std::move(t), &tag);
    EXPECT_EQ(KeptThreadCount(&tag), 1u);

    auto timedOut = WaitForKeeperAsync(300, &tag);
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(299);
    EXPECT_EQ(timedOut.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    fake.advance(1);
    ASSERT_EQ(timedOut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(timedOut.get());
    EXPECT_FALSE(watch.expired());

    auto done = WaitForKeeperAsync(60000, &tag);  // ends by the release, not by the clock
    letGo->set();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_EQ(KeptThreadCount(&tag), 0u);
    EXPECT_TRUE(watch.expired());
}

// While the keeper destroys what one object held, a wait for another object's threads is not
// held up by it (the earlier test's release must not fail a later test's check).
TEST(ThreadKeeper, AWaitForOneObjectsThreadsIsNotHeldByAnotherObjectsRelease) {
    static const int device = 0, otherDevice = 0;
    struct TSlowToDestroy {
        TSlowToDestroy(std::shared_ptr<Event> Destroying, std::shared_ptr<Event> Finish)
            : FDestroying(std::move(Destroying)), FFinish(std::move(Finish)) {}
        ~TSlowToDestroy() {
            FDestroying->set();
            FFinish->wait(60000);
        }
        std::shared_ptr<Event> FDestroying, FFinish;
    };
    auto letGo = std::make_shared<Event>(true, false, SystemClock());
    auto destroying = std::make_shared<Event>(true, false, SystemClock());
    auto finish = std::make_shared<Event>(true, false, SystemClock());
    KeepThread(ParkedThread(letGo), &device);
    KeepAliveWhileThreadsInside(&device, std::make_shared<TSlowToDestroy>(destroying, finish));
    letGo->set();
    ASSERT_TRUE(destroying->wait(60000));  // the keeper is destroying the device's object now
    EXPECT_TRUE(WaitForKeptThreads(0, &otherDevice));
    EXPECT_FALSE(WaitForKeptThreads(0, &device)) << "the device's own release is still going on";
    finish->set();
    EXPECT_TRUE(WaitForKeptThreads(60000, &device));
}

TEST(ThreadKeeper, KeepsAnObjectAliveWhileAKeptThreadIsInsideIt) {
    FakeClock fake;
    ScopedClock use(fake);
    static const int device = 0, otherDevice = 0;  // addresses no earlier test's kept thread can have
    auto letGo = std::make_shared<Event>(true, false, SystemClock());
    KeepThread(ParkedThread(letGo), &device);
    auto object = std::make_shared<int>(7);
    std::weak_ptr<int> watch = object;
    KeepAliveWhileThreadsInside(&device, std::move(object));
    EXPECT_TRUE(WaitForKeptThreads(0, &otherDevice));  // a thread inside another object does not count
    EXPECT_FALSE(watch.expired());

    auto done = WaitForKeeperAsync(60000, &device);
    letGo->set();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(watch.expired());
}
