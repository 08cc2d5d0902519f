#include "common/UCmnUtil.h"

#include <utility>

namespace pellion {

namespace {

void CheckArrayRange(std::size_t Size, std::int32_t FromIndex, std::int32_t ToIndex) {
    if (FromIndex < 0 || ToIndex < FromIndex || std::size_t(ToIndex) >= Size)
        throw ERangeError();
}

} // namespace

std::int32_t FindIntervalIndex(const TDoubleArray& Values, double X) {
    if (Values.empty())
        throw ERangeError();
    return Values.front() >= Values.back() ? FindIntervalIndexDesc(Values, X) : FindIntervalIndexAsc(Values, X);
}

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
    Nearest = X;
    return SnapToNearestValue(Nearest, Values);
}

double MeanOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex) {
    CheckArrayRange(Values.size(), FromIndex, ToIndex);
    double sum = 0;
    for (std::int32_t i = FromIndex; i <= ToIndex; ++i)
        sum += Values[i];
    return sum / double(ToIndex - FromIndex + 1);
}

void MinMaxIndexOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, double& MinVal,
                        double& MaxVal, std::int32_t& MinIndex, std::int32_t& MaxIndex) {
    CheckArrayRange(Values.size(), FromIndex, ToIndex);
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

void MinMaxOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex, double& MinVal,
                   double& MaxVal) {
    std::int32_t minIndex = 0, maxIndex = 0;
    MinMaxIndexOfRange(Values, FromIndex, ToIndex, MinVal, MaxVal, minIndex, maxIndex);
}

std::int32_t MaxIndexOfRange(const TDoubleArray& Values, std::int32_t FromIndex, std::int32_t ToIndex,
                             double& MaxVal) {
    double minVal = 0;
    std::int32_t minIndex = 0, maxIndex = 0;
    MinMaxIndexOfRange(Values, FromIndex, ToIndex, minVal, MaxVal, minIndex, maxIndex);
    return maxIndex;
}

void CopyDoubleArray(const TDoubleArray& Source, TDoubleArray& Dest) { Dest = Source; }

void SwapDoubles(double& A, double& B) { std::swap(A, B); }

} // namespace pellion
