#pragma once
// What the grid writers of USaveGridData share: the grid's shape, checked cell access, and the
// catch that turns every failure into a false result with a message.
// Thread-safe: pure functions; OpenDocument reads the hook under its lock.

#include "rtl/UCmnTypes.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>

namespace pellion::gridexport {

// The first column gives the row count.
inline std::size_t RowCount(const TDoubleMatrix& Matrix) { return Matrix.empty() ? 0 : Matrix.front().size(); }

// A column shorter than the first has empty cells below its end.
inline double Cell(const TDoubleMatrix& Matrix, std::size_t Col, std::size_t Row) {
    const TDoubleArray& column = Matrix[Col];
    return Row < column.size() ? column[Row] : NAN;
}

// The text every format writes for an infinite cell, which no spreadsheet number can hold.
inline const char* InfinityText(double Value) { return Value > 0 ? "INF" : "-INF"; }

// A missing header is an empty one.
inline const std::string& Header(const TStringArray& Headers, std::size_t Col) {
    static const std::string empty;
    return Col < Headers.size() ? Headers[Col] : empty;
}

// "Excel cannot handle more than " + Limit + What, as the spreadsheet formats refuse a grid.
[[noreturn]] void RaiseTooLarge(std::size_t Limit, const char* What);

// Runs Body; ErrorStr is cleared first and receives the message of whatever it raises.
bool Guarded(std::string& ErrorStr, const std::function<void()>& Body) noexcept;

// Hands a saved document to the open-document hook; raises when none is set or it fails.
void OpenDocument(const std::string& FileName);

} // namespace pellion::gridexport
