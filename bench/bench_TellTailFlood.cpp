// Peers of the single-instance socket (processes of their own) that flood the first instance
// with requests and never read the answers (200,000 remote-control frames of an unknown request
// each; 1 peer, and 8 at once), while the GUI thread's 10 ms heartbeat runs. Each frame is
// answered as the main window answers an unknown request: a log line, the window's own work for
// a frame (its actions updated: about 0.3 ms, as measured on the program, stood in for by a busy
// wait) and an error reply; a peer is dropped once its unread answers pass the limit. "FloodGapMs" is the
// heartbeat's longest gap during the flood (target: at most 100 ms, however many peers),
// "IdleGapMs" the same for as long without a peer, in the same run; "Served" the frames handled
// before the peers were dropped. Resident memory: "RssBeforeMiB" with the guard listening and
// no peer, "RssFloodMiB" the most while they flood, "RssAfterMiB" once they have gone (target:
// back to the level before); "HeapAfterMiB" what the heap still holds then.
#include "acquisition/ui/mainpx/FMainPx.h"
#include "acquisition/ui/mainpx/UPellionPxTestHooks.h"
#include "bench/BenchHome.h"
#include "common/ULogFiler.h"
#include "common/ui/TellTail.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QUuid>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

using namespace pellion;

namespace {

constexpr int FloodFrames = 200000;
constexpr int BurstFrames = 1000;  // frames a peer writes at once
constexpr std::int64_t UnknownRequest = 99;
constexpr std::int64_t WindowWorkPerFrameUs = 300;

void WindowWork() {
    QElapsedTimer busy;
    busy.start();
    while (busy.nsecsElapsed() < WindowWorkPerFrameUs * 1000) {
    }
}

// What a peer sends and where, made before the fork: the child of a process that runs threads
// may make only async-signal-safe calls, so it neither allocates nor touches Qt.
struct TFloodPlan {
    sockaddr_un Address{};
    socklen_t AddressLength = 0;
    QByteArray Burst;  // BurstFrames frames
};

TFloodPlan MakeFloodPlan(const std::string& Name) {
    TFloodPlan plan;
    plan.Address.sun_family = AF_UNIX;
    const std::size_t length = std::min(Name.size(), sizeof plan.Address.sun_path - 1);
    std::memcpy(plan.Address.sun_path + 1, Name.data(), length);  // an abstract name: a zero first
    plan.AddressLength = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
    QByteArray payload(RemoteFrameSize, '\0');
    std::memcpy(payload.data(), &UnknownRequest, sizeof UnknownRequest);
    const QByteArray frame = EncodeTellTailFrame(WM_REMOTE_CONTROL_FRAME, payload);
    for (int i = 0; i < BurstFrames; ++i)
        plan.Burst += frame;
    return plan;
}

// Sends all of Bytes; false once the guard has dropped the peer.
bool SendAll(int Fd, const QByteArray& Bytes) {
    for (qsizetype at = 0; at < Bytes.size();) {
        const ssize_t n = ::send(Fd, Bytes.constData() + at, std::size_t(Bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// A flooding peer, in the forked child: connects and writes until done or dropped.
void Flood(const TFloodPlan& Plan) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&Plan.Address), Plan.AddressLength) == 0)
        for (int sent = 0; sent < FloodFrames; sent += BurstFrames)
            if (!SendAll(fd, Plan.Burst))
                break;
    ::close(fd);
}

struct TPumped {
    std::int64_t LongestGapMs = 0;
    std::int64_t PeakKiB = 0;
};

// Pumps the GUI thread until Done, then a little longer (deferred deletions included, as the
// program's event loop runs them); the heartbeat's longest gap and the most resident memory.
TPumped PumpWithHeartbeat(const std::string& HeartbeatFile, const std::function<bool()>& Done) {
    TGuiHeartbeat heartbeat(HeartbeatFile);
    while (!Done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    heartbeat.CloseSecond();
    TPumped pumped{heartbeat.LongestGapMs(), 0};
    for (const THeartbeatSecond& s : heartbeat.Seconds())
        pumped.PeakKiB = std::max(pumped.PeakKiB, s.ResidentKiB);
    return pumped;
}

double MiB(std::int64_t KiB) { return double(KiB) / 1024.0; }

void BM_TellTailFlood(benchmark::State& State) {
    const int peers = int(State.range(0));
    bench::TBenchHome home;
    const std::string map = "{bench-" + QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString() + "}";
    TTellTail first(map, map + "-lock");
    first.SetArguments({});
    if (!first.Execute()) {
        State.SkipWithError("no guard");
        return;
    }
    std::int64_t frames = 0;
    first.OnMessage = [&frames](std::uint16_t Kind, const QByteArray& Payload, QPointer<QLocalSocket> Sender) {
        ++frames;
        GlobalLogger().InfoMsg("Remote control: request {} of {} bytes is unknown", Kind, Payload.size());
        WindowWork();
        QByteArray reply(RemoteFrameSize, '\0');
        TTellTail::SendFrame(Sender.data(), WM_REMOTE_CONTROL_FRAME, reply);
    };
    // The level before: the guard listening and the log open.
    GlobalLogger().InfoMsg("Flood benchmark with {} peers", peers);
    const std::int64_t before = ResidentMemoryKiB();
    std::int64_t floodGap = 0, idleGap = 0, peak = before, served = 0;
    for (auto _ : State) {
        frames = 0;
        // The peers are processes of their own, as remote programs are: what they hold is not
        // counted as the guard's.
        const TFloodPlan plan = MakeFloodPlan(TTellTail::ServerName(map).toStdString());
        std::vector<pid_t> flooding;
        for (int p = 0; p < peers; ++p) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                Flood(plan);
                ::_exit(0);
            }
            if (pid > 0)
                flooding.push_back(pid);
        }
        QElapsedTimer floodTime;
        floodTime.start();
        const auto allDone = [&] {
            std::erase_if(flooding, [](pid_t Pid) { return ::waitpid(Pid, nullptr, WNOHANG) != 0; });
            return flooding.empty();
        };
        const TPumped flood = PumpWithHeartbeat(home.Path("flood.txt"), allDone);
        floodGap = std::max(floodGap, flood.LongestGapMs);
        peak = std::max(peak, flood.PeakKiB);
        const std::int64_t floodMs = floodTime.elapsed();
        served = frames;
        QElapsedTimer idleTime;
        idleTime.start();
        idleGap = std::max(idleGap, PumpWithHeartbeat(home.Path("idle.txt"), [&] { return idleTime.elapsed() >= floodMs; })
                                        .LongestGapMs);
    }
    FlushLog();
    State.counters["FloodGapMs"] = double(floodGap);
    State.counters["IdleGapMs"] = double(idleGap);
    State.counters["Served"] = double(served);
    State.counters["RssBeforeMiB"] = MiB(before);
    State.counters["RssFloodMiB"] = MiB(peak);
    State.counters["RssAfterMiB"] = MiB(ResidentMemoryKiB());
    State.counters["HeapAfterMiB"] = double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}
BENCHMARK(BM_TellTailFlood)->Arg(1)->Arg(8)->ArgName("peers")->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
