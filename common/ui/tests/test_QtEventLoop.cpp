#include "common/ui/QtEventLoop.h"

#include "common/UCmnUtilMessages.h"
#include "common/ULogFiler.h"
#include "common/ui/UHandlerGuard.h"
#include "platform/Clock.h"
#include "rtl/UCmnTypes.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace pellion;

namespace {

constexpr std::uint32_t msgCount = 0x8001;

// The loop as the programs have it: the main loop, pumped by Qt alone.
class QtEventLoopTest : public ::testing::Test {
protected:
    QtEventLoopTest() { SetMainEventLoop(&FLoop); }
    ~QtEventLoopTest() override { SetMainEventLoop(nullptr); }

    QtEventLoop FLoop;
};

// A receiving window: keeps what reaches it, with the sender's number in WParam and the
// sender's running number in LParam.
class TReceiver : public QWidget {
public:
    TReceiver(EventLoop& Loop, std::vector<std::vector<LPARAM>>& Received, std::atomic<int>& Total)
        : FReceived(Received), FTotal(Total),
          FTarget(Loop, [this](const TMessage& M) { return Take(M); }) {}

    TargetRef Ref() const { return FTarget.Ref(); }

private:
    LRESULT Take(const TMessage& M) {
        FReceived.at(M.WParam).push_back(M.LParam);
        ++FTotal;
        return 1;
    }

    std::vector<std::vector<LPARAM>>& FReceived;
    std::atomic<int>& FTotal;
    WidgetMessageTarget FTarget;  // last: goes first
};

} // namespace

TEST_F(QtEventLoopTest, APostFromAWorkerRunsFromQtsOwnQueue) {
    std::atomic<int> handled{0};
    WidgetMessageTarget target(FLoop, [&](const TMessage& M) {
        EXPECT_TRUE(FLoop.isLoopThread());
        handled += int(M.WParam);
        return 0;
    });
    std::jthread worker([&] {
        for (int i = 0; i < 3; ++i)
            FLoop.post(target.Ref(), TMessage(msgCount, 1, 0));
    });
    worker.join();
    // Nobody calls processPending: Qt's queue alone must deliver.
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled.load() == 3; }, 5000));
}

TEST_F(QtEventLoopTest, ASendFromAWorkerIsAnsweredByTheGuiThread) {
    WidgetMessageTarget target(FLoop, [](const TMessage& M) { return LRESULT(M.WParam * 2); });
    // The answer crosses from the worker through a future: the GUI thread only looks at it
    // once the worker has handed it over.
    std::promise<std::optional<LRESULT>> answered;
    std::future<std::optional<LRESULT>> answering = answered.get_future();
    std::jthread worker([&] { answered.set_value(FLoop.send(target.Ref(), TMessage(msgCount, 21, 0), {})); });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return answering.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
    worker.join();
    const std::optional<LRESULT> answer = answering.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 42);
    EXPECT_EQ(FLoop.pendingCount(), 0u);
}

// A handler that throws must not stop the items behind it.
TEST_F(QtEventLoopTest, AThrowingHandlerLeavesTheRestToRun) {
    pellion::testing::TScriptedUserPrompts prompts;  // the error box it now gets
    int handled = 0;
    WidgetMessageTarget target(FLoop, [&](const TMessage& M) -> LRESULT {
        if (M.WParam == 1)
            throw Exception("handler failed");
        ++handled;
        return 0;
    });
    FLoop.post(target.Ref(), TMessage(msgCount, 1, 0));
    FLoop.post(target.Ref(), TMessage(msgCount, 2, 0));
    FLoop.post(target.Ref(), TMessage(msgCount, 3, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled == 2; }, 5000));
}

// What escapes a posted message (a thread's end, a request from a worker) is told as a window
// handler's exception is: the program's report where one is installed, else the error box; and
// it is logged either way.
TEST_F(QtEventLoopTest, AnExceptionOfAPostedMessageIsReportedAndLogged) {
    pellion::testing::TTempHome home;
    CloseLogDestination();
    pellion::testing::TScriptedUserPrompts prompts;
    WidgetMessageTarget target(FLoop, [](const TMessage& M) -> LRESULT {
        if (M.WParam == 1)
            throw EInvalidOp();
        throw Exception("ContineousMeasureThread unexpectedly terminated. USB gone");
    });
    FLoop.post(target.Ref(), TMessage(msgCount, 1, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.Prompts().size() == 1; }, 5000));
    EXPECT_EQ(prompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{"Invalid floating point operation"});

    std::vector<std::pair<std::string, std::string>> reported;
    SetEscapedExceptionHandler([&](const std::string& Message, const std::string& ClassName) {
        reported.emplace_back(Message, ClassName);
    });
    FLoop.post(target.Ref(), TMessage(msgCount, 2, 0));
    const bool seen = QTest::qWaitFor([&] { return reported.size() == 1; }, 5000);
    SetEscapedExceptionHandler(nullptr);
    ASSERT_TRUE(seen);
    EXPECT_EQ(reported[0].first, "ContineousMeasureThread unexpectedly terminated. USB gone");
    EXPECT_EQ(reported[0].second, "Exception");
    EXPECT_EQ(prompts.Prompts().size(), 1u) << "the installed report replaces the box";

    FlushLog();
    const std::string log = pellion::testing::FileContent(LogFileName());
    EXPECT_NE(log.find("(EInvalidOp): Invalid floating point operation"), std::string::npos) << log;
    EXPECT_NE(log.find("(Exception): ContineousMeasureThread unexpectedly terminated. USB gone"), std::string::npos)
        << log;
    CloseLogDestination();
}

TEST_F(QtEventLoopTest, KeepResponsiveRunsQtEventsAndMessages) {
    bool qtRan = false;
    int delivered = 0;
    WidgetMessageTarget target(FLoop, [&](const TMessage&) { return ++delivered; });
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { qtRan = true; }, Qt::QueuedConnection);
    FLoop.post(target.Ref(), TMessage(msgCount, 0, 0));
    KeepResponsive(0);
    EXPECT_TRUE(qtRan);
    EXPECT_EQ(delivered, 1);
}

// A delay on the GUI thread keeps Qt's queue running; its time is the fake clock's.
TEST(QtEventLoopDelay, DelayMsOnTheGuiThreadRunsQtEventsUntilTheClockHasPassed) {
    FakeClock fake;
    ScopedClock use(fake);
    QtEventLoop loop(fake);
    SetMainEventLoop(&loop);
    bool qtRan = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { qtRan = true; }, Qt::QueuedConnection);
    std::jthread advancer([&] {
        while (fake.now() < 100) {
            fake.waitForWaiters(1);
            fake.advance(QtEventLoop::ToolkitSliceMs);
        }
    });
    const std::int64_t passed = DelayMs(100);
    advancer.join();
    SetMainEventLoop(nullptr);
    EXPECT_TRUE(qtRan);
    EXPECT_GE(passed, 100);
    EXPECT_LT(passed, 100 + QtEventLoop::ToolkitSliceMs);
}

// The kernel's promise to windows: 8 threads post while the window goes half-way; what came
// before keeps each sender's order, nothing arrives after, nothing crashes. The senders post
// their first halves, then their second halves race the destruction with messages queued.
TEST_F(QtEventLoopTest, AWindowDestroyedWhileEightThreadsPostGetsNothingAfterwards) {
    constexpr int threads = 8;
    constexpr int perThread = 10000;
    constexpr int half = perThread / 2;
    std::vector<std::vector<LPARAM>> received(threads);
    std::atomic<int> total{0};
    auto window = std::make_unique<TReceiver>(FLoop, received, total);
    const TargetRef ref = window->Ref();
    std::latch secondHalf(1);
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < threads; ++t)
            senders.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    if (i == half)
                        secondHalf.wait();
                    SafePostMessage(ref, msgCount, WPARAM(t), LPARAM(i));
                }
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return total.load() == threads * half; }, 30000));
        secondHalf.count_down();
        // No event runs from here to the destruction: what the second halves queued so far
        // waits, and must be dropped.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (FLoop.pendingCount() < 1000 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        EXPECT_GE(FLoop.pendingCount(), 1000u);
        window.reset();
        for (auto& s : senders)
            s.join();
    }
    QCoreApplication::processEvents();
    FLoop.processPending();
    EXPECT_TRUE(ref.expired());
    EXPECT_EQ(total.load(), threads * half);
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(received[t].size(), std::size_t(half));
        for (int i = 0; i < half; ++i)
            ASSERT_EQ(received[t][i], LPARAM(i));  // each sender's messages in its order
    }
    EXPECT_EQ(FLoop.pendingCount(), 0u);
}
