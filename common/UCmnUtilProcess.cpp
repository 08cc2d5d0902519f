/*
 * Process and version helpers that read Linux /proc. ForEachOwnProcess walks the numeric /proc
 * entries owned by the effective user and hands each pid and executable path to a visitor. A
 * leftover must have the reference's executable path, a start-tick count from /proc/<pid>/stat no
 * later than the reference's, and no descriptor on a listening unix socket named by the guard
 * prefix, taken from /proc/net/unix. Version answers come from the compiled PELLION_VERSION
 * constants, and the spreadsheet queries return fixed answers.
 */
#include "PellionVersion.h"
#include "common/UCmnUtil.h"
#include "platform/SpecialFolders.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pellion {

namespace {

namespace fs = std::filesystem;

std::string ProcessExe(const std::string& PidDir) {
    std::error_code ec;
    // An unreadable link, as for another user's or a vanished process, gives an empty text, and
    // callers then skip or reject the process.
    fs::path exe = fs::read_symlink(PidDir + "/exe", ec);
    return ec ? std::string() : exe.string();
}

bool OwnedByCurrentUser(const std::string& PidDir) {
    struct stat st {};
    // The owner of /proc/<pid> is compared with the effective user id.
    return ::stat(PidDir.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Calls Visit(pid, exePath) for every process of the current user whose executable we can read.
template <typename F>
void ForEachOwnProcess(F Visit) {
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        std::int32_t pid = 0;
        // Keeps only entries whose names start with a decimal digit and read as a positive
        // integer; names such as "self" are skipped.
        if (!TryStrToInt(entry->d_name, pid) || pid <= 0 || entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::string pidDir = std::string("/proc/") + entry->d_name;
        if (!OwnedByCurrentUser(pidDir))
            continue;
        std::string exe = ProcessExe(pidDir);
        if (!exe.empty())
            Visit(pid, exe);
    }
    ::closedir(dir);
}

std::string BaseName(const std::string& Path) { return fs::path(Path).filename().string(); }

// The process's start in clock ticks since boot (field 22 of /proc/<pid>/stat); 0 when gone.
std::uint64_t ProcessStartTicks(std::int32_t Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const std::size_t nameEnd = line.rfind(')');  // the name may hold blanks and parentheses
    if (nameEnd == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    // The first field after the name is field 3, the state; counting reaches field 22, the start
    // time.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    return 0;
}

// Inodes of the listening sockets whose abstract name, or whose file's name, begins with Prefix.
std::set<std::string> ListeningGuardInodes(const std::string& Prefix) {
    constexpr unsigned long Listening = 0x10000;  // __SO_ACCEPTCON
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/unix");
    std::string line;
    // The first line is the header and is skipped.
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refCount, protocol, flags, type, state, inode, path;
        // The name is the rest of the line: a home folder's name may hold blanks.
        if (!(fields >> num >> refCount >> protocol >> flags >> type >> state >> inode) ||
            !std::getline(fields >> std::ws, path) || path.empty())
            continue;
        // Abstract names are listed with a leading '@'. Filesystem paths are matched on their last
        // component only.
        const bool named = path.rfind("@" + Prefix, 0) == 0 ||
                           (path[0] == '/' && path.compare(path.rfind('/') + 1, Prefix.size(), Prefix) == 0);
        if ((std::strtoul(flags.c_str(), nullptr, 16) & Listening) && named)
            inodes.insert(inode);
    }
    return inodes;
}

bool HoldsSocketOf(std::int32_t Pid, const std::set<std::string>& Inodes) {
    // With no guard sockets at all, nothing can be held.
    if (Inodes.empty())
        return false;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string target = fs::read_symlink(it->path(), ec).string();
        // A target such as "socket:[4711]" yields "4711" by dropping the 8-character "socket:["
        // and the closing bracket. Errors on single entries are cleared so the walk continues; an
        // fd directory that cannot be opened ends the loop with false.
        if (!ec && target.rfind("socket:[", 0) == 0 && Inodes.count(target.substr(8, target.size() - 9)))
            return true;
        ec.clear();
    }
    return false;
}

bool IsLeftOver(std::int32_t Pid, const std::string& Exe, const std::set<std::string>& GuardInodes,
                std::int32_t Reference, const std::string& ReferenceExe) {
    // The reference itself and any other executable path are never leftovers.
    if (Pid == Reference || Exe != ReferenceExe)
        return false;
    const std::uint64_t started = ProcessStartTicks(Pid);
    const std::uint64_t referenceStarted = ProcessStartTicks(Reference);
    // A start time that cannot be read rules the process out; equal ticks still count as started
    // no later.
    if (started == 0 || referenceStarted == 0 || started > referenceStarted)
        return false;
    return !HoldsSocketOf(Pid, GuardInodes);
}

} // namespace

bool IsDebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            return Trim(line.substr(10)) != "0";
    return false;
}

// The debugger's output is our standard error; nothing is written when no debugger listens.
void OutputDebugMsg(const std::string& Text, bool Beep) {
    bool attached = IsDebuggerAttached();
    std::string out = attached ? Text + "\n" : std::string();
    // The bell is sent only when standard error is a terminal.
    if ((Beep || attached) && ::isatty(2))
        out += '\a';
    if (!out.empty())
        [[maybe_unused]] auto written = ::write(2, out.data(), out.size());
}

bool IsWow64() { return false; }

bool GetFileVersion(const std::string& FileName, std::uint16_t& Major, std::uint16_t& Minor,
                    std::uint16_t& Release, std::uint16_t& Build) {
    std::error_code ec;
    // A file that does not exist sets ec, so it reports no version.
    bool self = fs::equivalent(FileName, GetExePath(), ec) && !ec;
    Major = self ? PELLION_VERSION_MAJOR : 0;
    Minor = self ? PELLION_VERSION_MINOR : 0;
    Release = self ? PELLION_VERSION_RELEASE : 0;
    Build = self ? PELLION_VERSION_BUILD : 0;
    return self;
}

void GetExeVersion(std::uint16_t& Major, std::uint16_t& Minor, std::uint16_t& Release, std::uint16_t& Build) {
    Major = PELLION_VERSION_MAJOR;
    Minor = PELLION_VERSION_MINOR;
    Release = PELLION_VERSION_RELEASE;
    Build = PELLION_VERSION_BUILD;
}

std::string GetAppVersionStr() {
    std::uint16_t a = 0, b = 0, c = 0, d = 0;
    GetExeVersion(a, b, c, d);
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::string GetAppVersionStrFull() {
    std::uint16_t a = 0, b = 0, c = 0, d = 0;
    GetExeVersion(a, b, c, d);
    return GetAppVersionStr() + "." + std::to_string(d);
}

std::int32_t CountProcessInstances(const std::string& ExeName) {
    std::int32_t count = 0;
    ForEachOwnProcess([&](std::int32_t, const std::string& exe) {
        // Base names are compared case-insensitively, and this process is counted too.
        if (SameText(BaseName(exe), ExeName))
            ++count;
    });
    return count;
}

bool IsLeftOverInstance(std::int32_t Pid, const std::string& GuardNamePrefix, std::int32_t Reference) {
    const std::string pidDir = "/proc/" + std::to_string(Pid);
    if (Pid <= 0 || !OwnedByCurrentUser(pidDir))
        return false;
    // The guard table is read fresh on every call.
    return IsLeftOver(Pid, ProcessExe(pidDir), ListeningGuardInodes(GuardNamePrefix), Reference, GetExePath());
}

std::vector<std::int32_t> LeftOverInstances(const std::string& GuardNamePrefix) {
    const std::string self = GetExePath();
    const std::int32_t ownPid = ::getpid();
    // The guard table is read once before the walk, and every candidate is judged against this
    // process.
    const std::set<std::string> guards = ListeningGuardInodes(GuardNamePrefix);
    std::vector<std::int32_t> pids;
    ForEachOwnProcess([&](std::int32_t pid, const std::string& exe) {
        if (IsLeftOver(pid, exe, guards, ownPid, self))
            pids.push_back(pid);
    });
    // Sorting gives the pid order the callers are promised, whatever order the walk produced.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::int32_t KillOtherInstances(const std::string& GuardNamePrefix) {
    std::int32_t asked = 0;
    for (std::int32_t pid : LeftOverInstances(GuardNamePrefix))
        if (::kill(pid, SIGTERM) == 0)
            ++asked;
    return asked;
}

std::int32_t CountLeftOverInstances(const std::string& GuardNamePrefix) {
    return std::int32_t(LeftOverInstances(GuardNamePrefix).size());
}

bool TerminateProcessById(std::int32_t Pid) {
    const std::string pidDir = "/proc/" + std::to_string(Pid);
    // Processes of other users or other executables get false without any signal.
    if (Pid <= 0 || !OwnedByCurrentUser(pidDir) || ProcessExe(pidDir) != GetExePath())
        return false;
    if (::kill(Pid, SIGTERM) != 0) {
        // ESRCH means the process ended between the check and the signal; any other failure
        // raises.
        if (errno == ESRCH)
            return false;
        RaiseLastOSError("TerminateProcess");
    }
    return true;
}

// With no COM registry, no ProgId is found and no spreadsheet path exists.
bool IsProgIdRegistered(const std::string&) { return false; }
// The grid export writes .xlsx workbooks itself, so saving and opening them is always offered.
bool IsExcelInstalled() { return true; }
std::string GetExcelExePath() { return std::string(); }
std::string GetExcelFileExt() { return "xlsx"; }

} // namespace pellion
