#include "acquisition/ui/mainpx/FMainPx.h"

#include "acquisition/control/controllers/USystemMngr.h"
#include "acquisition/control/datawindow/UAcqCntnrForms.h"
#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/data/tests/AcqDataCntnrFixture.h"
#include "acquisition/ui/mainpx/UMainStatusBar.h"
#include "acquisition/ui/mainpx/UPellionPxApp.h"
#include "common/UCmnUtil.h"
#include "common/ui/TellTail.h"
#include "testing/TempHome.h"
#include "testing/AcqDataCntnrFill.h"
#include "testing/FakeClockRun.h"
#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"

#include <thread>

#include <unistd.h>

#include <QApplication>
#include <QDataStream>
#include <QLocalSocket>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellion;
using namespace pellion::testing;

namespace mainpx_tests {

// The main window over the plain test loop: the delayed start-up (which connects) is not run
// unless a test pumps the loop (opening a file does).
class MainPxWindow : public AcqDataCntnrTest {
protected:
    MainPxWindow() { SetMainEventLoop(&FLoop); }
    ~MainPxWindow() override {
        if (!ApplicationShuttingDown.load())
            ShutDownAsTheProgramDoes();
        ApplicationShuttingDown = false;
        FWindow.reset();
        SetMainEventLoop(nullptr);
    }
    // The shutdown's waits are on the fixture's clock, moved here whenever one sleeps on it.
    void ShutDownAsTheProgramDoes() {
        TFakeClockDriver driver(FFake.FClock, 10);
        ShutdownSystem();
    }
    void Pump() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    std::vector<std::string> MenuTexts(QMenu* Menu) const {
        std::vector<std::string> texts;
        for (QAction* a : Menu->actions())
            texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return texts;
    }

    EventLoop FLoop;
    TScriptedUserPrompts FPrompts;
    std::unique_ptr<TfrmMain> FWindow = std::make_unique<TfrmMain>(FLoop, TMainPxStart{});
};

} // namespace mainpx_tests

using namespace mainpx_tests;

TEST_F(MainPxWindow, MenusInOrderWithTheirCaptionsAndShortcuts) {
    std::vector<std::string> titles;
    for (QAction* a : FWindow->menuBar()->actions())
        titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Window", "&Acquisition", "&Tools", "&Help"}));
    QMenu* file = FWindow->menuBar()->actions()[0]->menu();
    EXPECT_EQ(MenuTexts(file), (std::vector<std::string>{"&Save", "&Export data...", "&Open...", "-", "&Condense...",
                                                         "S&titch Data Files...", "-", "&Preferences...", "-", "E&xit"}));
    QMenu* acquisition = FWindow->menuBar()->actions()[2]->menu();
    ASSERT_EQ(acquisition->actions().size(), 6);
    EXPECT_TRUE(acquisition->actions()[4]->isSeparator());  // the divider before Sampliq
    EXPECT_EQ(FWindow->Action("acStartMeasurement")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(FWindow->Action("acRestartMeasurement")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    EXPECT_EQ(FWindow->Action("acCondenseAcqData")->statusTip(),
              QStringLiteral("Condenses a measurement to a smaller file size by stepwise averaging"));

    // Ctrl+Shift+C belongs to one action only, or Qt would fire neither.
    int boundToCalibration = 0;
    for (QAction* a : FWindow->findChildren<QAction*>())
        if (a->shortcut() == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C))
            ++boundToCalibration;
    EXPECT_EQ(boundToCalibration, 1);
    // The shortcut-only actions are the window's own.
    for (const char* name : {"acShowAdvInstrumentCtrlr", "acShowCalibrationForm", "acLooseContact", "acSaveRawDecays"})
        EXPECT_TRUE(FWindow->actions().contains(FWindow->Action(name))) << name;
}

TEST_F(MainPxWindow, BeforeAControllerTheWindowSaysItWaits) {
    EXPECT_EQ(FWindow->windowTitle().toStdString(), "PellionPx " + GetAppVersionStrFull());
    FWindow->UpdateMainActions();
    EXPECT_FALSE(FWindow->Action("acStartMeasurement")->isEnabled());
    EXPECT_FALSE(FWindow->Action("acSaveAcqData")->isEnabled());
    const TMainStatusPanels& panels = FWindow->StatusPanels()->Panels();
    EXPECT_EQ(panels.Panels[4].Text, "Trying to establish connection with instrument...");
    EXPECT_EQ(panels.Panels[3].Notes, "Initializing...");
    FWindow->StatusPanelClicked(3);  // nothing to do without a controller
    EXPECT_TRUE(FPrompts.Prompts().empty());
}

// A command whose work raises is reported as every window handler's exception is: the error
// box (or the program's report), and the exception goes no further into Qt.
TEST_F(MainPxWindow, AnActionWhoseHandlerRaisesIsReported) {
    class THelpFails : public TScriptedUserPrompts {
    public:
        void ShowHelp(std::int32_t) override { throw Exception("The help viewer could not be started"); }
    } prompts;
    QAction* help = FWindow->Action("acHelpContents");
    EXPECT_NO_THROW(help->trigger());
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{"The help viewer could not be started"});
}

TEST_F(MainPxWindow, ASecondStartsFileOpensInADataWindow) {
    std::shared_ptr<TAcqDataContainer> c = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    c->SetAcqStartTime(46000.5);
    FillAllSensors(*c, 3, 21, 60);
    const std::string file = UserDataFolder() + "second start.pld";
    c->SaveToFile(file);

    FWindow->HandOver("(empty)");
    FWindow->HandOver("\"" + UserDataFolder() + "missing.pld\"");
    EXPECT_EQ(FWindow->AcqCntnrForms().Count(), 0);
    FWindow->HandOver("\"" + file + "\"");
    Pump();
    ASSERT_EQ(FWindow->AcqCntnrForms().Count(), 1);
    EXPECT_TRUE(FWindow->Action("acSaveAcqData")->isEnabled());
    EXPECT_TRUE(FWindow->Action("acCondenseAcqData")->isEnabled());
    EXPECT_FALSE(FWindow->Action("acStitchDataFiles")->isEnabled());  // one window only

    FWindow->resize(1200, 800);
    FWindow->show();
    FWindow->MdiArea()->tileSubWindows();
    Pump();
    EXPECT_FALSE(GrabWidgetToPng(*FWindow, QStringLiteral("MainPxWithDataWindow")).isEmpty());
}

// Files of a command line, each whole: each data file opens in a window of its own, and one
// message names every name that is no file or no data file. The open dialog asks for a data
// file and takes a name typed without its extension.
TEST_F(MainPxWindow, EveryFileOfACommandLineOpensOrIsNamed) {
    std::shared_ptr<TAcqDataContainer> c = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    c->SetAcqStartTime(46000.5);
    FillAllSensors(*c, 3, 21, 60);
    const std::string spaced = UserDataFolder() + "with space.pld";
    const std::string quoted = UserDataFolder() + "q\"uote.pld";
    c->SaveToFile(spaced);
    c->SaveToFile(quoted);
    const std::string missing = UserDataFolder() + "missing.pld";
    const std::string garbage = UserDataFolder() + "garbage.pld";
    WriteBytes(garbage, {1, 2, 3});
    FWindow->OpenFiles({spaced, missing, quoted, UserDataFolder(), garbage});
    Pump();
    EXPECT_EQ(FWindow->AcqCntnrForms().Count(), 2);
    const std::vector<std::string> messages = FPrompts.MessageTexts();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "The file \"" + missing + "\" does not exist.\n\"" + UserDataFolder() +
                               "\" is a folder, not a data file.");
    EXPECT_EQ(messages[1].rfind("\"" + garbage + "\": ", 0), 0u) << messages[1];

    FPrompts.ChooseFile("");  // the dialog cancelled
    FWindow->Action("acOpenAcqData")->trigger();
    ASSERT_FALSE(FPrompts.Prompts().empty());
    EXPECT_EQ(FPrompts.Prompts().back().Choice.DefaultExt, "pld");
}

// The shutdown pumps the queue, where the start-up may still wait: it must start no search
// that would outlive the program.
TEST_F(MainPxWindow, AStartUpStillQueuedWhenTheShutdownBeganConnectsNothing) {
    ShutDownAsTheProgramDoes();
    EXPECT_EQ(InstrConnectionThread, nullptr);
    EXPECT_EQ(SystemInstrument(), nullptr);
    EXPECT_FALSE(FWindow->isVisible());  // nor maximised the window
}

// Ctrl+F4 closes the active data window whether the focus is inside it or on the main window.
TEST_F(MainPxWindow, CtrlF4ClosesTheActiveDataWindow) {
    std::shared_ptr<TAcqDataContainer> c = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    FillAllSensors(*c, 3, 21, 60);
    const std::string file = UserDataFolder() + "closed by keys.pld";
    c->SaveToFile(file);
    FWindow->resize(1200, 800);
    FWindow->show();
    QApplication::setActiveWindow(FWindow.get());
    for (const bool focusInside : {true, false}) {
        FWindow->OpenAcqData(file);
        Pump();
        ASSERT_EQ(FWindow->AcqCntnrForms().Count(), 1);
        QMdiSubWindow* sub = FWindow->MdiArea()->subWindowList().constLast();
        FWindow->MdiArea()->setActiveSubWindow(sub);
        QWidget* target = focusInside ? sub->widget() : static_cast<QWidget*>(FWindow.get());
        target->setFocus();
        QTest::keyClick(target, Qt::Key_F4, Qt::ControlModifier);
        FLoop.processPending();
        Pump();
        EXPECT_EQ(FWindow->AcqCntnrForms().Count(), 0) << (focusInside ? "focus in the data window" : "focus on the main window");
    }
}

TEST(MainPxArguments, SimulateAndFiles) {
    const TMainPxStart s = ParseMainPxArguments({"--simulate", "/d/a.pld", "/d/b c.pld"});
    EXPECT_TRUE(s.Simulate);
    EXPECT_EQ(s.Files, (std::vector<std::string>{"/d/a.pld", "/d/b c.pld"}));
    EXPECT_FALSE(ParseMainPxArguments({"/d/a.pld"}).Simulate);
}

namespace mainpx_tests {

// A remote program on the single-instance socket: it registers, sends requests and reads the
// replies as frames.
class MainPxRemote : public MainPxWindow {
protected:
    MainPxRemote() {
        FTellTail.SetArguments({});
        FTellTail.OnTerminate = [] {};
        FTellTail.OnMessage = [this](std::uint16_t Kind, const QByteArray& Payload, QPointer<QLocalSocket> Sender) {
            FWindow->RemoteControlFrame(Kind, Payload, Sender);
        };
        EXPECT_TRUE(FTellTail.Execute());
        TTellTail::ConnectToServer(FClient, FName);
        EXPECT_TRUE(FClient.waitForConnected(5000));
    }
    void Send(std::int64_t WParam, std::int64_t LParam = 0, int Size = RemoteFrameSize) {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out << qint64(WParam) << qint64(LParam);
        FClient.write(EncodeTellTailFrame(WM_REMOTE_CONTROL_FRAME, payload.left(Size)));
        FClient.flush();
    }
    // Pumps until a reply frame came or the window's queue has nothing more for it.
    std::optional<std::pair<std::int64_t, std::int64_t>> Reply() {
        for (int i = 0; i < 200; ++i) {
            QApplication::processEvents();
            FClient.waitForReadyRead(10);
            FBuffer += FClient.readAll();
            std::uint16_t kind = 0;
            QByteArray payload;
            if (TakeTellTailFrame(FBuffer, kind, payload) == TFrameResult::frComplete) {
                QDataStream in(payload);
                in.setByteOrder(QDataStream::LittleEndian);
                qint64 w = 0, l = 0;
                in >> w >> l;
                return std::make_pair(std::int64_t(w), std::int64_t(l));
            }
        }
        return std::nullopt;
    }
    void WaitRegistered() {
        for (int i = 0; i < 500 && !FWindow->RemoteRegistered(); ++i) {
            QApplication::processEvents();
            FClient.waitForBytesWritten(10);
        }
    }

    std::string FName = "mainpx-remote-" + std::to_string(::getpid());
    TTellTail FTellTail{FName, FName + "-lock"};
    QLocalSocket FClient;
    QByteArray FBuffer;
};

} // namespace mainpx_tests

TEST_F(MainPxRemote, WithoutAControllerEveryRequestGetsItsErrorAfterTheRegistration) {
    Send(0);
    WaitRegistered();
    ASSERT_TRUE(FWindow->RemoteRegistered());
    struct Case { std::int64_t request; std::int64_t error; };
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 1}, Case{7, 0}}) {
        SCOPED_TRACE(c.request);
        Send(c.request);
        const auto reply = Reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->first, RemoteReplyError);
        EXPECT_EQ(reply->second, c.error);
    }
    Send(1, 0, 12);  // another size: ignored, no reply
    Send(7);
    const auto reply = Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->second, 0);  // the answer to the 7, not to the short frame
}

TEST_F(MainPxRemote, AClosedRemoteIsUnregisteredAndAPeerThatNeverReadsIsDropped) {
    Send(0);
    WaitRegistered();
    ASSERT_TRUE(FWindow->RemoteRegistered());
    FClient.disconnectFromServer();
    for (int i = 0; i < 500 && FWindow->RemoteRegistered(); ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(FWindow->RemoteRegistered());

    // A client that connects and never reads: the queued frames stop at the limit.
    QLocalSocket idle;
    TTellTail::ConnectToServer(idle, FName);
    ASSERT_TRUE(idle.waitForConnected(5000));
    idle.write(EncodeTellTailFrame(WM_REMOTE_CONTROL_FRAME, QByteArray(RemoteFrameSize, '\0')));
    idle.flush();
    WaitRegistered();
    ASSERT_TRUE(FWindow->RemoteRegistered());
    const QByteArray big(60000, 'x');
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i)
        dropped = !TTellTail::SendFrame(FWindow->RemoteConnection(), 101, big);
    EXPECT_TRUE(dropped);
}
