#include "acquisition/ui/datawindow/FAcqFormChild.h"

#include "common/UCmnUtilMessages.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace pellion;

namespace {

class CountingView : public TfrmAcqFormChild {
public:
    using TfrmAcqFormChild::TfrmAcqFormChild;

    bool GetIncluded() const override { return HasData; }
    void DoRefreshForm() override {
        ++Rebuilds;
        RebuildThread = std::this_thread::get_id();
        if (OnRebuild)
            OnRebuild();
    }
    void ShowCompensatedFSwitch() override {}
    void ResetForm() override {}

    void FormMessage(const TMessage& Message) override { Others.push_back({Message.Msg, Message.WParam}); }

    bool HasData = true;
    int Rebuilds = 0;
    std::vector<std::pair<std::uint32_t, WPARAM>> Others;
    std::thread::id RebuildThread;
    std::function<void()> OnRebuild;
};

struct RefreshFixture : ::testing::Test {
    EventLoop Loop;
    CountingView View{nullptr, &Loop};
};

} // namespace

TEST_F(RefreshFixture, RefreshFormOnACleanViewQueuesMessagesButRebuildsNothing) {
    for (int i = 0; i < 3; ++i)
        View.RefreshForm();
    EXPECT_EQ(Loop.pendingCount(), 3u);
    EXPECT_EQ(Loop.processPending(), 3);
    EXPECT_EQ(View.Rebuilds, 0);

    View.ForceRefresh();
    EXPECT_TRUE(View.Dirty());
    Loop.processPending();
    EXPECT_EQ(View.Rebuilds, 1);
    EXPECT_FALSE(View.Dirty());
}

TEST_F(RefreshFixture, WParamOneRebuildsACleanViewAndZeroDoesNot) {
    ASSERT_TRUE(SafePostMessage(View.Handle(), WM_REFRESH_FORM, 0, 0));
    Loop.processPending();
    EXPECT_EQ(View.Rebuilds, 0);
    ASSERT_TRUE(SafePostMessage(View.Handle(), WM_REFRESH_FORM, 1, 0));
    Loop.processPending();
    EXPECT_EQ(View.Rebuilds, 1);
}

// Another window's message to the view's handle reaches the view and rebuilds nothing.
TEST_F(RefreshFixture, OtherMessagesToTheHandleReachTheView) {
    ASSERT_TRUE(SafePostMessage(View.Handle(), 0x86F2, 1, 0));
    ASSERT_TRUE(SafePostMessage(View.Handle(), WM_REFRESH_FORM, 1, 0));
    Loop.processPending();
    EXPECT_EQ(View.Others, (std::vector<std::pair<std::uint32_t, WPARAM>>{{0x86F2u, WPARAM(1)}}));
    EXPECT_EQ(View.Rebuilds, 1);
}

// Data changes on a worker: each marks and posts, the rebuilds happen once, on the view's thread.
TEST_F(RefreshFixture, ABurstOfChangesFromAnotherThreadRebuildsOnceOnTheViewsThread) {
    std::thread worker([this] {
        for (int i = 0; i < 100; ++i)
            View.ForceRefresh();
    });
    worker.join();
    EXPECT_EQ(Loop.pendingCount(), 100u);
    Loop.processPending();
    EXPECT_EQ(View.Rebuilds, 1);
    EXPECT_EQ(View.RebuildThread, std::this_thread::get_id());
}

// A change that arrives while the view rebuilds must not be lost with the flag.
TEST_F(RefreshFixture, AChangeDuringTheRebuildRebuildsAgain) {
    View.OnRebuild = [this] {
        if (View.Rebuilds == 1)
            View.ForceRefresh();
    };
    View.ForceRefresh();
    Loop.processPending();
    Loop.processPending();
    EXPECT_EQ(View.Rebuilds, 2);
}

TEST(AcqFormChild, MessagesQueuedForAViewThatIsGoneAreDropped) {
    EventLoop loop;
    auto view = std::make_unique<CountingView>(nullptr, &loop);
    const TargetRef handle = view->Handle();
    view->ForceRefresh();
    view.reset();
    EXPECT_EQ(loop.processPending(), 1);  // ran, found no target
    EXPECT_FALSE(SafePostMessage(handle, WM_REFRESH_FORM, 1, 0));
}

// A view that counts its rebuilds outside itself, so a rebuild after it is gone is seen (and,
// under AddressSanitizer, caught as the use after free it would be).
class OutsideCountingView : public CountingView {
public:
    OutsideCountingView(EventLoop& Loop, std::atomic<int>& Count) : CountingView(nullptr, &Loop), FCount(Count) {}
    void DoRefreshForm() override { ++FCount; }

private:
    std::atomic<int>& FCount;
};

// A poster holds the target while the view is destroyed: the message already queued reaches
// nothing of the view.
TEST(AcqFormChild, AMessageQueuedWhileAPosterHoldsTheTargetDoesNotReachADestroyedView) {
    EventLoop loop;
    std::atomic<int> rebuilds{0};
    auto view = std::make_unique<OutsideCountingView>(loop, rebuilds);
    const std::shared_ptr<MessageTarget> held = view->Handle().lock();
    ASSERT_TRUE(SafePostMessage(held, WM_REFRESH_FORM, 1, 0));
    view.reset();
    EXPECT_EQ(loop.processPending(), 1);
    EXPECT_EQ(rebuilds.load(), 0);
}

// Three threads post refreshes to whatever view is current while this thread makes, pumps and
// destroys views.
TEST(AcqFormChild, RefreshesFromThreadsWhileViewsComeAndGoReachOnlyLiveViews) {
    EventLoop loop;
    std::atomic<int> rebuilds{0};
    std::mutex currentLock;
    TargetRef current;
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::vector<std::jthread> posters;
    for (int i = 0; i < 3; ++i)
        posters.emplace_back([&] {
            while (!stop) {
                TargetRef target;
                {
                    std::lock_guard guard(currentLock);
                    target = current;
                }
                if (SafePostMessage(target, WM_REFRESH_FORM, 1, 0))
                    ++posted;
                std::this_thread::yield();
            }
        });
    // At least 300 views, and on until the posters have landed 300 refreshes (a slow machine
    // may start them late); bounded by a count of views, never by a time.
    for (int i = 0; i < 300 || (posted.load() < 300 && i < 1000000); ++i) {
        auto view = std::make_unique<OutsideCountingView>(loop, rebuilds);
        {
            std::lock_guard guard(currentLock);
            current = view->Handle();
        }
        loop.processPending();
        view.reset();  // the posters may hold the target right now
        loop.processPending();
    }
    stop = true;
    posters.clear();
    loop.processPending();
    EXPECT_GT(posted.load(), 0);
    EXPECT_LE(rebuilds.load(), posted.load());
}

TEST(AcqFormChild, IsShownOnlyWhenTheUserWantsItAndItHasData) {
    EventLoop loop;
    CountingView view(nullptr, &loop);
    EXPECT_TRUE(view.UserVisibility());  // a new view is wanted
    struct Case { bool user; bool data; bool shown; };
    for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                          Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "user " << c.user << " data " << c.data);
        view.SetUserVisibility(c.user);
        view.HasData = c.data;
        EXPECT_EQ(view.Included(), c.data);
        EXPECT_EQ(view.IncludedAndShouldShow(), c.shown);
    }
}

TEST(AcqFormChild, ADoubleClickReportsTheView) {
    EventLoop loop;
    CountingView view(nullptr, &loop);
    view.resize(100, 100);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(50, 50));  // nobody listens: nothing happens
    TfrmAcqFormChild* sender = nullptr;
    view.SetOnDoubleClickForm([&](TfrmAcqFormChild& Sender) { sender = &Sender; });
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(sender, &view);
}

TEST(AcqFormChild, SettersOfTheVirtualPropertiesStore) {
    EventLoop loop;
    CountingView view(nullptr, &loop);
    EXPECT_FALSE(view.DisplayAsSingleForm());
    view.SetDisplayAsSingleForm(true);
    view.SetActiveFormForAcquisition(true);
    EXPECT_TRUE(view.DisplayAsSingleForm());
    EXPECT_TRUE(view.ActiveFormForAcquisition());
}
