/*
 * Gives each fuzz process a private home folder, built once on the first FuzzHome call. It picks
 * /dev/shm when writable, else the system temp folder, removes folders left by runs that ended,
 * creates its own and points HOME and the XDG variables into it. The folder is removed when static
 * objects are destroyed at exit. Input files go under its inputs folder, the leap clock is
 * installed once for the process, and Fail aborts.
 */
#include "fuzz/FuzzSupport.h"

#include "platform/SpecialFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace pellion::fuzz {

namespace {

// A run that crashed (or was killed) never removed its home: the next run removes every home
// whose process has ended.
void RemoveHomesOfEndedRuns(const std::filesystem::path& Base) {
    // Any iteration error ends the scan quietly; paths are collected first and removed afterwards
    // so removal never disturbs the iterator.
    std::error_code ec;
    std::vector<std::filesystem::path> ended;
    for (std::filesystem::directory_iterator it(Base, ec), end; !ec && it != end; it.increment(ec)) {
        int pid = 0;
        // "pellion-fuzz-4242-ab12cd" gives pid 4242; a folder is removed only when kill reports
        // ESRCH, so a live process of another user (EPERM) keeps its folder.
        if (std::sscanf(it->path().filename().c_str(), "pellion-fuzz-%d-", &pid) == 1 && pid > 0 &&
            ::kill(pid, 0) != 0 && errno == ESRCH)
            ended.push_back(it->path());
    }
    for (const std::filesystem::path& home : ended)
        std::filesystem::remove_all(home, ec);
}

class THome {
public:
    THome() {
        // In memory where there is such a folder: the readers' saves sync, and millions of runs
        // should not wait for a disk.
        std::error_code ec;
        const bool inMemory = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
        const std::filesystem::path base = inMemory ? std::filesystem::path("/dev/shm")
                                                    : std::filesystem::temp_directory_path();
        RemoveHomesOfEndedRuns(base);
        // The pid in the name is what RemoveHomesOfEndedRuns parses; mkdtemp fills the XXXXXX in
        // place, so pattern becomes the created path.
        std::string pattern = (base / ("pellion-fuzz-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            Fail("no temporary folder for the fuzz home");
        FRoot = pattern;
        ::setenv("HOME", FRoot.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (FRoot + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (FRoot + "/state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (FRoot + "/run").c_str(), 1);
        std::filesystem::create_directories(FRoot + "/run");
        std::filesystem::create_directories(FRoot + "/inputs");
        ClearAppDataFolderCache();
    }
    // A crash or abort skips this, which is why each start clears the folders of ended runs.
    ~THome() {
        std::error_code ignored;
        std::filesystem::remove_all(FRoot, ignored);
    }
    THome(const THome&) = delete;
    THome& operator=(const THome&) = delete;

    const std::string& Root() const { return FRoot; }

private:
    std::string FRoot;
};

} // namespace

const std::string& FuzzHome() {
    // A function-local static: built on the first call, thread-safe, destroyed at exit.
    static const THome home;
    return home.Root();
}

std::string WriteInputFile(const std::string& Name, const std::uint8_t* Data, std::size_t Size) {
    const std::string path = FuzzHome() + "/inputs/" + Name;
    // Truncation lets each input replace the previous file of that name; checking after close also
    // catches a failed flush.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
    file.close();
    if (!file)
        Fail("could not write the input file " + path);
    return path;
}

std::string WriteInputFile(const std::string& Name, std::string_view Text) {
    return WriteInputFile(Name, reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size());
}

// Lock and Cv are never touched. Time never goes back and leaps at most an hour: at now 1,000,000
// a deadline of 1,005,000 is reached at once, one of 10,000,000 stops at 4,600,000 and the caller
// waits again.
bool TLeapClock::waitUntil(std::unique_lock<std::mutex>&, std::condition_variable_any&, std::int64_t DeadlineMs,
                           std::stop_token Stop, const Predicate& Pred) {
    if (Pred() || Stop.stop_requested())
        return Pred();
    constexpr std::int64_t maxLeap = 3600 * 1000;
    const std::int64_t now = FNow.load();
    FNow.store(std::max(now, std::min(DeadlineMs, now + maxLeap)));
    return Pred();
}

TLeapClock& UseLeapClock() {
    static TLeapClock clock;
    // The ScopedClock is a static too, so the leap clock stays current from the first call until
    // exit.
    static const ScopedClock use(clock);
    return clock;
}

void Fail(std::string_view What) {
    // %.* prints the view by its length, since a string_view need not end in a null; the abort
    // makes libFuzzer treat the run as a crash.
    std::fprintf(stderr, "fuzz invariant broken: %.*s\n", int(What.size()), What.data());
    std::abort();
}

} // namespace pellion::fuzz
