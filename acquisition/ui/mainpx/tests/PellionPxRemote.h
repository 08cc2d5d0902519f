#pragma once
// For the tests that run the real PellionPx in a child process: waiting on the events of this
// process, finding the files it made, and the remote-control side of its single-instance socket.

#include "acquisition/control/dialogs/UPellionPxUserSettings.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/ui/mainpx/FMainPx.h"
#include "common/ui/TellTail.h"
#include "testing/ProgramRun.h"
#include "testing/Sanitizers.h"
#include "testing/UserTestLock.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QLocalSocket>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellion::testing {

inline constexpr int RemoteMinuteMs = 60 * 1000;

// How much faster than real time the program's clock runs. Its own time-outs shrink with it: at
// 50 times, a measurement of the simulated instrument has about 40 ms of real time, which a
// sanitized program on a loaded machine overruns again and again (a search then hardly ends).
inline constexpr double TestClockRate = PELLION_UNDER_SANITIZER ? 20 : 50;

// The program refuses to start beside another process of its name (a left-over, it assumes),
// and a start ends such processes once their guard is gone (one still ending after its window
// closed, too), so every test of this user that starts the real programs, in any build tree,
// takes this lock around them (packaging/tests/test_Package.sh takes it for its --version runs).
// A started PellionPx makes the user's debug section too: the lock of that comes second.
class TRealProgramLock {
public:
    bool Held() const { return FPrograms.Held() && FSection.Held(); }

private:
    TUserTestLock FPrograms{"real-programs", 20 * RemoteMinuteMs};  // the longest another holder may take
    TDebugSectionTestLock FSection;
};

// The settings of a simulated run in the test's home: first run done, no web update, the
// four-sensor chamber with the sensors IncludeSensor names, each with its fundamental and third
// overtone.
inline void PrepareSimulatedFourSensorRun(const std::function<bool(std::int32_t Xtal)>& IncludeSensor) {
    CreateUserOptions();
    UserOptions->HaveShownNewPreferenceDialog = true;
    UserOptions->AutomaticWebUpdate = false;
    UserOptions->UseUserDefinedDIZUInstrAndChamber = true;
    UserOptions->UserDefinedInstrFamily = 5;
    UserOptions->UserDefinedChamber = ChamberModelFourSensor;
    FreeUserOptions();
    std::unique_ptr<TAcqDataContainerKt> chamber = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    for (std::int32_t xtal = 0; xtal < chamber->MaxXtalCount(); ++xtal) {
        TXtal& sensor = chamber->Xtals().Items(xtal);
        sensor.SetInclude(IncludeSensor(xtal));
        for (std::int32_t res = 0; res < sensor.Resonances().Count(); ++res)
            sensor.Resonances().Items(res).SetInclude(res < 2);
    }
    chamber->WriteSettingsToRegistry();
}


// The remote-control side of the single-instance socket.
class TRemote {
public:
    bool Connect(const std::string& MapFileName) {
        return WaitFor(
            [&] {
                if (FSocket.state() == QLocalSocket::ConnectedState)
                    return true;
                FSocket.abort();
                TTellTail::ConnectToServer(FSocket, MapFileName);
                return FSocket.waitForConnected(1000);
            },
            2 * RemoteMinuteMs);
    }

    void Send(std::int64_t WParam) {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out << qint64(WParam) << qint64(0);
        FSocket.write(EncodeTellTailFrame(WM_REMOTE_CONTROL_FRAME, payload));
        FSocket.flush();
    }

    // The next reply (WParam, LParam), or nothing within LimitMs.
    std::optional<std::pair<std::int64_t, std::int64_t>> Reply(int LimitMs = RemoteMinuteMs) {
        std::optional<std::pair<std::int64_t, std::int64_t>> reply;
        WaitFor(
            [&] {
                FBuffer += FSocket.readAll();
                std::uint16_t kind = 0;
                QByteArray payload;
                while (TakeTellTailFrame(FBuffer, kind, payload) == TFrameResult::frComplete) {
                    if (kind != WM_REMOTE_CONTROL_FRAME || payload.size() != RemoteFrameSize)
                        continue;
                    QDataStream in(payload);
                    in.setByteOrder(QDataStream::LittleEndian);
                    qint64 w = 0, l = 0;
                    in >> w >> l;
                    reply = std::make_pair(std::int64_t(w), std::int64_t(l));
                    return true;
                }
                return false;
            },
            LimitMs);
        return reply;
    }

private:
    QLocalSocket FSocket;
    QByteArray FBuffer;
};


} // namespace pellion::testing
