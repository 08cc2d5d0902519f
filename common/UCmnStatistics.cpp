#include "common/UCmnStatistics.h"

#include <cmath>

namespace pellion {

TRunningAverage::TRunningAverage(std::int32_t AnAveCount) { TRunningAverage::SetAveCount(AnAveCount); }

void TRunningAverage::SetAveCount(std::int32_t Value) {
    if (Value < 0)
        throw ERangeError();
    if (Value > FAveCount)
        FArrayFilled = false;
    FValues.resize(std::size_t(Value));
    FAveCount = Value;
    FAveCountMinusOne = Value - 1;
    // A ring shortened to or below the write position holds only written values: it is full, and
    // the next value starts it over.
    if (FCurrentIndex >= Value) {
        FCurrentIndex = 0;
        FArrayFilled = Value > 0;
    }
}

bool TRunningAverage::GetArrayFilled() const { return FArrayFilled; }

double TRunningAverage::GetLastValue() const { return FLastValue; }

bool TRunningAverage::GetHasValue() const { return FArrayFilled || FCurrentIndex > 0; }

void TRunningAverage::Clear() {
    FCurrentIndex = 0;
    FArrayFilled = false;
}

void TRunningAverage::Add(double Value) {
    if (FAveCount < 1)
        throw ERangeError();
    FLastValue = Value;
    FValues[FCurrentIndex] = Value;
    if (FCurrentIndex >= FAveCountMinusOne) {
        FArrayFilled = true;
        FCurrentIndex = 0;
    } else {
        ++FCurrentIndex;
    }
}

double TRunningAverage::CurrentAverage() const {
    const std::int32_t count = FArrayFilled ? FAveCount : FCurrentIndex;
    if (count == 0)
        return 0.0;
    double sum = 0.0;
    for (std::int32_t i = 0; i < count; ++i)
        sum += FValues[i];
    return sum / count;
}

// ---- TSynchedRunningAverage ----

TSynchedRunningAverage::TSynchedRunningAverage(std::int32_t AveCount,
                                               TMultiReadExclusiveWriteSynchronizer& Synchronizer)
    : TRunningAverage(AveCount), FSynchronizer(Synchronizer) {}

void TSynchedRunningAverage::SetAveCount(std::int32_t Value) {
    TExclusiveWriteGuard section(FSynchronizer);
    TRunningAverage::SetAveCount(Value);
}

bool TSynchedRunningAverage::GetArrayFilled() const {
    TMultiReadGuard section(FSynchronizer);
    return TRunningAverage::GetArrayFilled();
}

double TSynchedRunningAverage::GetLastValue() const {
    TMultiReadGuard section(FSynchronizer);
    return TRunningAverage::GetLastValue();
}

void TSynchedRunningAverage::Clear() {
    TExclusiveWriteGuard section(FSynchronizer);
    TRunningAverage::Clear();
}

void TSynchedRunningAverage::Add(double Value) {
    TExclusiveWriteGuard section(FSynchronizer);
    TRunningAverage::Add(Value);
}

double TSynchedRunningAverage::CurrentAverage() const {
    TMultiReadGuard section(FSynchronizer);
    return TRunningAverage::CurrentAverage();
}

bool TSynchedRunningAverage::GetHasValue() const {
    TMultiReadGuard section(FSynchronizer);
    return TRunningAverage::GetHasValue();
}

// ---- RandomGauss ----

namespace {

// A uniform number in [0, 1) from the engine's top 53 bits. The standard library's
// distribution takes two long-double logarithms per number where the compiler does not fold
// them, which made the noise of the simulated instrument most of what an unoptimised build of
// it computes.
double UniformUnit(std::mt19937_64& Engine) {
    return double(Engine() >> 11) * 0x1.0p-53;
}

} // namespace

double RandomGauss(std::mt19937_64& Engine) {
    for (;;) {
        const double x = (UniformUnit(Engine) - 0.5) * 8.0;
        if (std::exp(-x * x / 2.0) > UniformUnit(Engine))
            return x;
    }
}

double RandomGauss() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return RandomGauss(engine);
}

} // namespace pellion
