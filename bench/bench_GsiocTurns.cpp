// Moves of the arm while another thread polls the same GSIOC unit in a loop: the mover must
// get its turns. A move is the robot's MoveTo (probe up, travel, its motor-state polls), on a
// GX-274 emulator behind a pseudo-terminal with the real port layer and clock; the other
// thread reads the arm's position in a loop, without a pause (argument 0) or with the driver's
// own poll period between reads (100 ms, as its motor-state polls). The target: a move while
// polling takes at most 1.5 times a move alone (counter "vs_alone").

#include "bench/BenchTiming.h"
#include "common/UCmnD2XX.h"
#include "fluidics/UGilsonInstrDrvr.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "platform/Clock.h"
#include "platform/D2xx.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/Gx274ArmEmulator.h"
#include "testing/PtySerialDevice.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace pellion;
using namespace pellion::testing;

namespace {

constexpr int ArmUnit = 20;
constexpr int MovesPerRun = 4;
constexpr int BusyPolls = 3;  // motor-state polls that show the arm travelling
constexpr int Runs = 3;

struct TBus {
    TBus() {
        LoadD2xxLibrary();
        RestartGsiocUnit();
        auto arm = std::make_unique<TGx274ArmUnit>(ArmUnit);
        arm->SetBusyPolls(BusyPolls);
        Bus.AddUnit(std::move(arm));
        Bus.AddUnit(std::make_unique<TGx274SyringeUnit>(0));
        if (!Robot.Connect(ArmUnit))
            throw std::runtime_error("the arm emulator does not answer");
    }
    ~TBus() { RestartGsiocUnit(); }

    std::shared_ptr<TPtyAdapterList> Adapters = std::make_shared<TPtyAdapterList>();
    TScopedD2xxListSource Use{Adapters};
    TGsiocBusEmulator Bus{*Adapters, "GSIOC001"};
    TGX274_Kt_Instr Robot;
};

TBus& Bus() {
    static TBus bus;
    return bus;
}

void Moves() {
    for (int i = 0; i < MovesPerRun; ++i)
        if (!Bus().Robot.MoveTo(10 + 50 * (i % 2), 20, 30, false))
            throw std::runtime_error("a move failed: " + Bus().Robot.LastErrorText());
}

// Moves while another thread reads the unit's position, PauseMs apart.
void MovesWhilePolling(std::int64_t PauseMs, int& Polls) {
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::jthread poller([&] {
        while (!stop) {
            std::string reply;
            I_Cmd(ArmUnit, "X", reply);
            ++polls;
            if (PauseMs > 0)
                SystemClock().sleepFor(PauseMs);
        }
    });
    while (polls == 0)
        std::this_thread::yield();
    Moves();
    stop = true;
    poller.join();
    Polls = polls;
}

void BM_MovesAlone(benchmark::State& State) {
    Bus();
    for (auto _ : State)
        Moves();
    State.counters["ms_per_move"] = 1000 * bench::BestSeconds(Runs, Moves) / MovesPerRun;
}
BENCHMARK(BM_MovesAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MovesWhilePolling(benchmark::State& State) {
    Bus();
    const std::int64_t pauseMs = State.range(0);
    int polls = 0;
    for (auto _ : State)
        MovesWhilePolling(pauseMs, polls);
    const double alone = bench::BestSeconds(Runs, Moves);
    const double polling = bench::BestSeconds(Runs, [&] { MovesWhilePolling(pauseMs, polls); });
    State.counters["ms_per_move"] = 1000 * polling / MovesPerRun;
    State.counters["vs_alone"] = polling / alone;
    State.counters["polls"] = polls;
}
BENCHMARK(BM_MovesWhilePolling)->Arg(0)->Arg(GilsonPollMs)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
