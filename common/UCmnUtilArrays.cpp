/*
 * Searches, snaps and reductions over double and int arrays, with no shared state. The interval
 * searches bisect a sorted array, and FindIntervalIndex picks the ascending or descending search
 * by comparing the first and last values. The range functions call CheckArrayRange first, so a bad
 * range raises ERangeError before any value is read. MinMaxOfRange passes the range to
 * ExtremesOfValues, and MaxIndexOfRange keeps only the index half of MinMaxIndexOfRange.
 */
#include "common/UCmnUtil.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellion {

namespace {

// Needs 0 <= FromIndex <= ToIndex < Size, so an empty array or reversed range raises: with Size 5,
// From 2 and To 5 raise.
void CheckArrayRange(std::size_t Size, std::int32_t FromIndex, std::int32_t ToIndex) {
    if (FromIndex < 0 || ToIndex < FromIndex || std::size_t(ToIndex) >= Size)
        throw ERangeError();
}

} // namespace

std::int32_t FindIntervalIndex(const TDoubleArray& Values, double X) {
    if (Values.empty())
        throw ERangeError();
    // Equal ends count as descending; a single value gives 0 from either search because the loop
    // never runs.
    return Values.front() >= Values.back() ? FindIntervalIndexDesc(Values, X) : FindIntervalIndexAsc(Values, X);
}

// Returns the last index whose value is below X, or 0. Values[0] is never compared, so an X below
// everything gives 0 and one above everything gives size-1. With {0,10,20,30} and X 15: mid 2 sets
// hi 2, mid 1 sets lo 1, giving 1. X 10 gives 0, so a value equal to an entry falls in the
// interval below it.
std::int32_t FindIntervalIndexAsc(const TDoubleArray& Values, double X) {
    std::int32_t lo = 0, hi = std::int32_t(Values.size());
    while (hi - lo > 1) {
        std::int32_t mid = (lo + hi) / 2;
        if (X <= Values[mid])
            hi = mid;
        else
            lo = mid;
    }
    return lo;
}

// The mirror search returns the last index whose value is at least X. With {30,20,10,0} and X 15:
// mid 2 sets hi 2, mid 1 sets lo 1, giving 1.
std::int32_t FindIntervalIndexDesc(const TDoubleArray& Values, double X) {
    std::int32_t lo = 0, hi = std::int32_t(Values.size());
    while (hi - lo > 1) {
        std::int32_t mid = (lo + hi) / 2;
        if (X <= Values[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// Each window holds Width+1 values. Windows are compared by a running sum, and the result is the
// largest value inside the best window. Strict comparisons keep the earliest window and earliest
// peak on ties. With {1,5,2,8,1} and Width 1, the sums are 6, 7, 10 and 9, so the window at 2 wins
// and index 3 (value 8) is returned.
std::int32_t MaxSumWindowPeakIndex(const TDoubleArray& Values, std::int32_t Width) {
    const std::int64_t count = std::int64_t(Values.size()) - Width;  // window starts 0 .. count - 1
    if (Width < 0 || count <= 0)
        return 0;
    double sum = 0;
    for (std::int32_t i = 0; i <= Width; ++i)
        sum += Values[i];
    double best = sum;
    std::int64_t bestStart = 0;
    for (std::int64_t start = 1; start < count; ++start) {
        sum += Values[start + Width] - Values[start - 1];
        if (sum > best) {
            best = sum;
            bestStart = start;
        }
    }
    std::int64_t peak = bestStart;
    for (std::int64_t i = bestStart + 1; i <= bestStart + Width; ++i)
        if (Values[i] > Values[peak])
            peak = i;
    return std::int32_t(peak);
}

// Expects ascending Values and scans linearly for the first midpoint at or above X; a tie goes to
// the lower value. With {0,10,20}: X 5 gives index 0 (X becomes 0), and X 6 gives index 1 (X
// becomes 10). An X past every midpoint takes the last value.
std::int32_t SnapToNearestValue(double& X, const TDoubleArray& Values) {
    if (Values.empty())
        throw ERangeError();
    std::int32_t index = std::int32_t(Values.size()) - 1;
    for (std::size_t i = 1; i < Values.size(); ++i)
        if (X <= (Values[i - 1] + Values[i]) / 2) {
            index = std::int32_t(i - 1);
            break;
        }
    X = Values[index];
    return index;
}

std::int32_t SnapToNearestInt(std::int32_t& X, const TIntArray& Values) {
    if (Values.empty())
        throw ERangeError();
    std::int32_t index = std::int32_t(Values.size()) - 1;
    for (std::size_t i = 1; i < Values.size(); ++i)
        if (X <= (std::int64_t(Values[i - 1]) + Values[i]) / 2) {
            index = std::int32_t(i - 1);
            break;
        }
    X = Values[index];
    return index;
}

std::int32_t NearestValue(double& Nearest, const TDoubleArray& Values, double X) {
    // X is left untouched; only the copy in Nearest is snapped.
    Nearest = X;
    return SnapToNearestValue(Nearest, Values);
}

double MeanOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex) {
    CheckArrayRange(Values.size(), FromIndex, ToIndex);
    double sum = 0;
    for (std::int32_t i = FromIndex; i <= ToIndex; ++i)
        sum += Values[i];
    // The checked range holds at least one value, so the divisor is never zero.
    return sum / double(ToIndex - FromIndex + 1);
}

void MinMaxIndexOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, double& MinVal,
                        double& MaxVal, std::int32_t& MinIndex, std::int32_t& MaxIndex) {
    CheckArrayRange(Values.size(), FromIndex, ToIndex);
    // Only a strictly smaller or larger value moves an index, so ties keep the earliest position.
    MinIndex = MaxIndex = FromIndex;
    for (std::int32_t i = FromIndex + 1; i <= ToIndex; ++i) {
        if (Values[i] < Values[MinIndex])
            MinIndex = i;
        if (Values[i] > Values[MaxIndex])
            MaxIndex = i;
    }
    MinVal = Values[MinIndex];
    MaxVal = Values[MaxIndex];
}

// In independent chains so that a long run does not wait on each comparison, two values a step
// where SSE2 is there: g++ does not vectorise a min/max reduction that must respect NaN. A NaN
// value never enters a chain: the comparisons with it are false (and MINPD/MAXPD return their
// second operand for it).
void ExtremesOfValues(const double* Values, std::size_t Count, double& Lo, double& Hi) {
    double lo[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
    double hi[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128d lo01 = _mm_set1_pd(INFINITY), lo23 = lo01;
    __m128d hi01 = _mm_set1_pd(-INFINITY), hi23 = hi01;
    // Four values per step feed two lane pairs. The 0 to 3 values left over go through lane 0 in
    // the tail loop: with Count 7, indices 0 to 3 are in the main loop and 4 to 6 in the tail.
    for (; i + 4 <= Count; i += 4) {
        const __m128d a = _mm_loadu_pd(Values + i);
        const __m128d b = _mm_loadu_pd(Values + i + 2);
        lo01 = _mm_min_pd(a, lo01);
        lo23 = _mm_min_pd(b, lo23);
        hi01 = _mm_max_pd(a, hi01);
        hi23 = _mm_max_pd(b, hi23);
    }
    _mm_storeu_pd(lo, lo01);
    _mm_storeu_pd(lo + 2, lo23);
    _mm_storeu_pd(hi, hi01);
    _mm_storeu_pd(hi + 2, hi23);
#else
    for (; i + 4 <= Count; i += 4)
        for (std::size_t k = 0; k < 4; ++k) {
            const double v = Values[i + k];
            lo[k] = v < lo[k] ? v : lo[k];
            hi[k] = v > hi[k] ? v : hi[k];
        }
#endif
    for (; i < Count; ++i) {
        lo[0] = Values[i] < lo[0] ? Values[i] : lo[0];
        hi[0] = Values[i] > hi[0] ? Values[i] : hi[0];
    }
    // No lane ever holds a NaN, so the order of the final combination does not matter. Lanes that
    // saw nothing stay at +inf and -inf and lose to any real value.
    Lo = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
    Hi = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
}

// The range's first value decides as in MinMaxIndexOfRange: a NaN there is both extremes, as
// every comparison with it fails; after a number, NaNs are passed over.
void MinMaxOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, double& MinVal,
                   double& MaxVal) {
    CheckArrayRange(Values.size(), FromIndex, ToIndex);
    if (std::isnan(Values[std::size_t(FromIndex)])) {
        MinVal = MaxVal = Values[std::size_t(FromIndex)];
        return;
    }
    ExtremesOfValues(Values.data() + FromIndex, std::size_t(ToIndex - FromIndex) + 1, MinVal, MaxVal);
}

std::int32_t MaxIndexOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex,
                             double& MaxVal) {
    double minVal = 0;
    std::int32_t minIndex = 0, maxIndex = 0;
    // The minimum outputs are filled and then discarded.
    MinMaxIndexOfRange(Values, FromIndex, ToIndex, minVal, MaxVal, minIndex, maxIndex);
    return maxIndex;
}

void CopyDoubleArray(const TDoubleArray& Source, TDoubleArray& Dest) { Dest = Source; }

void SwapDoubles(double& A, double& B) { std::swap(A, B); }

} // namespace pellion
