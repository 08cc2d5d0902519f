#pragma once
// The running mean of the last N values of a signal (temperature readings, service views) and
// the cut normal noise of the simulated instrument.
// TRunningAverage is not thread-safe; TSynchedRunningAverage takes a multi-reader lock.

#include "common/UCmnLocks.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <random>

namespace pellion {

class TRunningAverage {
public:
    explicit TRunningAverage(std::int32_t AnAveCount);
    virtual ~TRunningAverage() = default;
    TRunningAverage(const TRunningAverage&) = delete;
    TRunningAverage& operator=(const TRunningAverage&) = delete;

    const TDoubleArray& Values() const { return FValues; }
    std::int32_t AveCount() const { return FAveCount; }
    bool ArrayFilled() const { return GetArrayFilled(); }
    double LastValue() const { return GetLastValue(); }
    bool HasValue() const { return GetHasValue(); }

    // A larger count than before clears ArrayFilled; the values are kept, the write position too
    // unless it falls outside the shorter ring.
    virtual void SetAveCount(std::int32_t Value);
    virtual bool GetArrayFilled() const;
    virtual double GetLastValue() const;
    virtual void Clear();  // nothing counted any more; the values stay
    virtual void Add(double Value);
    virtual double CurrentAverage() const;  // 0 before the first value

protected:
    // Full, or at least one value written; virtual so that the synchronised variant reads it
    // inside its read section.
    virtual bool GetHasValue() const;

private:
    TDoubleArray FValues;
    bool FArrayFilled = false;
    std::int32_t FCurrentIndex = 0;
    std::int32_t FAveCount = 0;
    std::int32_t FAveCountMinusOne = -1;
    double FLastValue = 0.0;
};

// The running average for one writer and many readers: every operation runs inside the
// synchroniser's write or read section. The synchroniser is the owner's, not owned here.
class TSynchedRunningAverage : public TRunningAverage {
public:
    TSynchedRunningAverage(std::int32_t AveCount, TMultiReadExclusiveWriteSynchronizer& Synchronizer);

    void SetAveCount(std::int32_t Value) override;
    bool GetArrayFilled() const override;
    double GetLastValue() const override;
    void Clear() override;
    void Add(double Value) override;
    double CurrentAverage() const override;

protected:
    bool GetHasValue() const override;

private:
    TMultiReadExclusiveWriteSynchronizer& FSynchronizer;
};

// A standard normal value cut at +-4, by rejection from uniform numbers.
double RandomGauss();
double RandomGauss(std::mt19937_64& Engine);  // reproducible, for tests and simulations

} // namespace pellion
