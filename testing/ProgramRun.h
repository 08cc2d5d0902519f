#pragma once
// For the tests that run a real program in a child process: waiting on the events of this
// process and finding the files the program made.

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace pellion::testing {

inline std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Polls What (pumping this process's events) until it holds or LimitMs of real time passed.
inline bool WaitFor(const std::function<bool()>& What, int LimitMs) {
    const std::int64_t end = SteadyMs() + LimitMs;
    while (!What()) {
        if (SteadyMs() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The files below Folder (at any depth) whose names end with Ending.
inline std::vector<std::string> FilesEndingWith(const std::string& Folder, const std::string& Ending) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().string();
        if (it->is_regular_file(ec) && name.size() >= Ending.size() &&
            name.compare(name.size() - Ending.size(), Ending.size(), Ending) == 0)
            found.push_back(name);
    }
    return found;
}

} // namespace pellion::testing
