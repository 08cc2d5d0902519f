// A peer of the single-instance socket that floods the first instance with requests and never
// reads the answers (200,000 remote-control frames of an unknown request), while the GUI
// thread's 10 ms heartbeat runs. Each frame is answered as the main window answers an unknown
// request: a log line, the window's own work for a frame (its actions updated: about 0.3 ms, as
// measured on the program, stood in for by a busy wait) and an error reply; the peer is
// dropped once its unread answers pass the limit. "FloodGapMs" is the heartbeat's longest gap during the flood (target: at most 100 ms),
// "IdleGapMs" the same for as long without a peer, in the same run; "Served" the frames handled
// before the peer was dropped.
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

#include <atomic>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace pellion;

namespace {

constexpr int FloodFrames = 200000;
constexpr std::int64_t UnknownRequest = 99;
constexpr std::int64_t WindowWorkPerFrameUs = 300;

void WindowWork() {
    QElapsedTimer busy;
    busy.start();
    while (busy.nsecsElapsed() < WindowWorkPerFrameUs * 1000) {
    }
}

// The flooding peer: connects to the abstract name and writes until done or dropped.
void Flood(const std::string& Name, std::atomic<bool>& Done) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, Name.data(), Name.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  socklen_t(offsetof(sockaddr_un, sun_path) + 1 + Name.size())) == 0) {
        QByteArray payload(RemoteFrameSize, '\0');
        std::memcpy(payload.data(), &UnknownRequest, sizeof UnknownRequest);
        const QByteArray frame = EncodeTellTailFrame(WM_REMOTE_CONTROL_FRAME, payload);
        QByteArray burst;
        for (int i = 0; i < 1000; ++i)
            burst += frame;
        for (int sent = 0; sent < FloodFrames; sent += 1000) {
            qsizetype at = 0;
            while (at < burst.size()) {
                const ssize_t n = ::send(fd, burst.constData() + at, std::size_t(burst.size() - at), MSG_NOSIGNAL);
                if (n <= 0)
                    goto dropped;
                at += n;
            }
        }
    }
dropped:
    ::close(fd);
    Done = true;
}

// Pumps the GUI thread until Done, then as long again; the heartbeat's longest gap.
std::int64_t PumpWithHeartbeat(const std::string& HeartbeatFile, const std::function<bool()>& Done) {
    TGuiHeartbeat heartbeat(HeartbeatFile);
    while (!Done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return heartbeat.LongestGapMs();
}

void BM_TellTailFlood(benchmark::State& State) {
    bench::TBenchHome home;
    std::int64_t floodGap = 0, idleGap = 0, served = 0;
    for (auto _ : State) {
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
        std::atomic<bool> done{false};
        QElapsedTimer floodTime;
        floodTime.start();
        std::thread peer(Flood, TTellTail::ServerName(map).toStdString(), std::ref(done));
        floodGap = std::max(floodGap, PumpWithHeartbeat(home.Path("flood.txt"), [&] { return done.load(); }));
        peer.join();
        const std::int64_t floodMs = floodTime.elapsed();
        served = frames;
        QElapsedTimer idleTime;
        idleTime.start();
        idleGap = std::max(idleGap, PumpWithHeartbeat(home.Path("idle.txt"), [&] { return idleTime.elapsed() >= floodMs; }));
    }
    State.counters["FloodGapMs"] = double(floodGap);
    State.counters["IdleGapMs"] = double(idleGap);
    State.counters["Served"] = double(served);
}
BENCHMARK(BM_TellTailFlood)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
