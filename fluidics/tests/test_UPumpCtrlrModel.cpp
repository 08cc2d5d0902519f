#include "fluidics/UPumpCtrlrModel.h"

#include "acquisition/core/UGlobals.h"
#include "common/UCmnD2XX.h"
#include "common/UCmnThreads.h"
#include "common/ULogFiler.h"
#include "fluidics/UAutoInstr.h"
#include "fluidics/UPumpCtrlrSettings.h"
#include "fluidics/tests/PumpTestFixtures.h"
#include "common/UCmnFileUtils.h"
#include "platform/SpecialFolders.h"
#include "testing/FakeClockRun.h"
#include "testing/IsmatecPumpEmulator.h"
#include "testing/ScriptedUserPrompts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

// Flowdeck's fluidics in a private home, with the pump controller's model and its panels.
class PumpCtrlrModel : public ::testing::Test {
protected:
    void SetUp() override {
        ClearAppDataFolderCache();
        InitializeGlobalsFor("/opt/Pellion/bin/Flowdeck", "");
        LoadD2xxLibrary();
        InitializeFluidics();
        SetMainEventLoop(&FLoop);
    }
    void TearDown() override {
        FModel.reset();
        SetMainEventLoop(nullptr);
        ASSERT_TRUE(WaitForKeptThreads(5000));
        FinalizeFluidics();
        FinalizeGlobals();
        ClearAppDataFolderCache();
        CloseLogDestination();
    }

    // Pumps the loop until the background connection has reported (bounded).
    bool WaitConnectFinished() {
        return RealWait([&] {
            FLoop.processPending();
            return !FModel->Connecting();
        }, std::chrono::milliseconds(10000));
    }

    TTempHome FHome;
    EventLoop FLoop{SystemClock()};
    std::vector<TPumpModel> FShown;
    std::unique_ptr<TPumpCtrlrModel> FModel =
        std::make_unique<TPumpCtrlrModel>([this](TPumpModel Model) { FShown.push_back(Model); });
    TScriptedUserPrompts FPrompts;
};

// A listing of adapters that, the first time it is asked, holds the asking thread until the
// test lets it go: a pump's Connect that does not come back.
class THeldListing : public ID2xxListSource {
public:
    std::vector<TD2xxDeviceInfo> ListDevices() override {
        std::unique_lock lock(FLock);
        if (FCalls++ == 0) {
            FEntered = true;
            FChanged.notify_all();
            FChanged.wait(lock, [&] { return FReleased; });
        }
        return {};
    }
    bool WaitEntered() {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FEntered; });
    }
    void Release() {
        std::lock_guard lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FCalls = 0;
    bool FEntered = false;
    bool FReleased = false;
};

} // namespace

TEST_F(PumpCtrlrModel, WithoutASettingsFileStartsWithTheIsmatecPump) {
    FModel->Start(PumpCtrlrSettingsFileName());
    EXPECT_EQ(FShown, std::vector<TPumpModel>{pmIsmatecIPC_N});
    EXPECT_EQ(FModel->CurrentPumpModel(), pmIsmatecIPC_N);
    EXPECT_EQ(FModel->LastUsedModelIndex(), 0);
    ASSERT_NE(CurrentPump(), nullptr);
    EXPECT_EQ(CurrentPump()->Model(), pmIsmatecIPC_N);
    EXPECT_TRUE(FModel->Connecting());
    EXPECT_TRUE(FPrompts.Prompts().empty());
}

TEST_F(PumpCtrlrModel, StartsWithTheLastModelAndSavesItWithThePump) {
    SavePumpCtrlrSettingsToFile(PumpCtrlrSettingsFileName(), pmUniventor846);
    FModel->Start(PumpCtrlrSettingsFileName());
    EXPECT_EQ(FShown, std::vector<TPumpModel>{pmUniventor846});
    EXPECT_EQ(FModel->LastUsedModelIndex(), 1);
    std::remove(DefaultUniventorPumpSettingsFileName().c_str());
    FModel->SaveAll(PumpCtrlrSettingsFileName());
    EXPECT_EQ(LoadPumpCtrlrSettingsFromFile(PumpCtrlrSettingsFileName()), pmUniventor846);
    EXPECT_TRUE(FileExists(DefaultUniventorPumpSettingsFileName()));
}

TEST_F(PumpCtrlrModel, AnUnreadableSettingsFileIsReportedAndTheIsmatecPumpUsed) {
    std::ofstream(PumpCtrlrSettingsFileName(), std::ios::binary) << "garbage";
    FModel->Start(PumpCtrlrSettingsFileName());
    EXPECT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"\"" + PumpCtrlrSettingsFileName() + "\" does not have the proper format!"});
    EXPECT_EQ(FShown, std::vector<TPumpModel>{pmIsmatecIPC_N});
}

TEST_F(PumpCtrlrModel, TheSameModelWhileNotConnectedMakesANewPumpAndConnection) {
    FModel->Start(PumpCtrlrSettingsFileName());
    const std::shared_ptr<TCustomPump> first = CurrentPump();
    FModel->SetPumpModel(pmIsmatecIPC_N);
    EXPECT_NE(CurrentPump(), first);
    EXPECT_EQ(FShown.size(), 2u);
    EXPECT_TRUE(FModel->Connecting());
    FModel->ModelChosen(1);
    EXPECT_EQ(CurrentPump()->Model(), pmUniventor846);
    EXPECT_EQ(FShown.back(), pmUniventor846);
    EXPECT_THROW(FModel->ModelChosen(2), Exception);
}

TEST_F(PumpCtrlrModel, TheConnectedModelAgainDoesNothing) {
    auto adapters = std::make_shared<TPtyAdapterList>(SystemClock());
    TScopedD2xxListSource useAdapters(adapters, SystemClock());
    TIsmatecPumpEmulator emulator(*adapters, "IPC0", 1);
    FModel->Start(PumpCtrlrSettingsFileName());
    ASSERT_TRUE(WaitConnectFinished());
    ASSERT_TRUE(CurrentPump()->Connected());
    EXPECT_EQ(FModel->LastUsedPumpModel(), pmIsmatecIPC_N);
    EXPECT_TRUE(FModel->UpdateStatus());
    EXPECT_EQ(FModel->Status().Text, "Connected");
    EXPECT_FALSE(FModel->UpdateStatus());  // unchanged: no repaint
    const std::shared_ptr<TCustomPump> pump = CurrentPump();
    FModel->SetPumpModel(pmIsmatecIPC_N);
    EXPECT_EQ(CurrentPump(), pump);
    EXPECT_EQ(FShown.size(), 1u);
    CurrentPump()->Disconnect();
}

// The old pump's connection never comes back: the change of model returns after the bounded
// wait, and the old pump lives on (the thread is still inside it) until the thread has ended.
TEST_F(PumpCtrlrModel, AConnectionThatNeverReturnsKeepsTheOldPumpAliveUntilItEnds) {
    FakeClock fake(1000000);
    ScopedClock useFake(fake);
    auto listing = std::make_shared<THeldListing>();
    TScopedD2xxListSource useListing(listing, fake);
    FModel->Start(PumpCtrlrSettingsFileName());
    ASSERT_TRUE(listing->WaitEntered());
    std::weak_ptr<TCustomPump> old = CurrentPump();
    std::int64_t elapsed = 0;
    RunOnFakeClock(fake, [&] {
        FModel->SetPumpModel(pmUniventor846);
        return 0;
    }, elapsed);
    EXPECT_GE(elapsed, 10000);  // the bounded wait ran out
    EXPECT_EQ(CurrentPump()->Model(), pmUniventor846);
    EXPECT_FALSE(old.expired());
    EXPECT_EQ(KeptThreadCount(static_cast<TCustomInstrument*>(old.lock().get())), 1u);
    listing->Release();
    EXPECT_TRUE(RealWait([&] { return old.expired(); }, std::chrono::milliseconds(10000)));
    RunOnFakeClock(fake, [&] {
        FModel.reset();      // stops the new pump's connection on the fake clock
        FinalizeFluidics();  // the pump's status timer ticks on the fake clock too
        return 0;
    }, elapsed);
}

// The end of the program with a connection still hanging inside the pump: the fluidics wait
// for it (bounded) and then leave the pump alive until the thread has ended.
TEST_F(PumpCtrlrModel, FinalizeFluidicsKeepsAPumpWithAThreadInsideUntilItEnds) {
    FakeClock fake(1000000);
    ScopedClock useFake(fake);
    auto listing = std::make_shared<THeldListing>();
    TScopedD2xxListSource useListing(listing, fake);
    FModel->Start(PumpCtrlrSettingsFileName());
    ASSERT_TRUE(listing->WaitEntered());
    std::weak_ptr<TCustomPump> pump = CurrentPump();
    std::int64_t elapsed = 0;
    RunOnFakeClock(fake, [&] {
        FModel.reset();      // gives the hanging connection up to the keeper
        FinalizeFluidics();  // waits for it, bounded
        return 0;
    }, elapsed);
    EXPECT_GE(elapsed, 20000);  // both bounded waits ran out
    EXPECT_EQ(CurrentPump(), nullptr);
    EXPECT_FALSE(pump.expired());
    listing->Release();
    EXPECT_TRUE(RealWait([&] { return pump.expired(); }, std::chrono::milliseconds(10000)));
}
