#pragma once
// The seeded four-sensor acquisition that the backup crash test replays: the helper program
// runs it and writes a backup record after each step; the test runs it again in memory to
// know what every record held.

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/tests/FakeResonanceXtal.h"

#include <cstdint>
#include <random>

namespace pellion::testing {

constexpr TDateTime CrashScenarioStart = 46000.5;

// One step: a few laps for a seeded choice of resonances, with a temperature per lap.
class TBackupCrashScenario {
public:
    explicit TBackupCrashScenario(std::uint32_t Seed) : FRandom(Seed) {}

    void Start(TAcqDataContainer& Container) { Container.SetAcqStartTime(CrashScenarioStart); }

    void Step(TAcqDataContainer& Container) {
        const std::int32_t laps = 1 + std::int32_t(FRandom() % 4);
        const std::uint32_t mask = FRandom();
        for (std::int32_t i = 0; i < laps; ++i, ++FLap) {
            std::int32_t bit = 0;
            for (const auto& res : Container.Xtals().Resonances())
                if (res->IndexInXtal() < 6 && (mask >> (bit++ % 32)) & 1)
                    CommitAtLaps(*res, {FLap}, CrashScenarioStart);
            Container.ActTemperatureSeries().AddActTemperature(CrashScenarioStart + FLap / 86400.0, 20.0 + FLap);
        }
    }

private:
    std::mt19937 FRandom;
    std::int32_t FLap = 0;
};

} // namespace pellion::testing
