#pragma once
// How often the program's log tells something, for tests of what a reader logs.

#include "common/ULogFiler.h"
#include "testing/TempHome.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace pellion::testing {

// Log lines that hold Text.
inline std::int32_t LogLinesWith(const std::string& Text) {
    FlushLog();
    std::istringstream log(FileContent(LogFileName()));
    std::int32_t count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.find(Text) != std::string::npos;
    return count;
}

} // namespace pellion::testing
