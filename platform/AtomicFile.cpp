#include "platform/AtomicFile.h"

#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pellion {

namespace {

// ---- The report hook

constexpr std::size_t MaxKeptReports = 64;

struct TReportState {
    std::mutex Lock;
    TFileErrorReport Hook;
    std::deque<std::string> Kept;  // while no hook is set
    std::size_t Dropped = 0;       // of those, given up for newer ones
};

TReportState& Reports() {
    static TReportState state;
    return state;
}

void CallHook(const TFileErrorReport& Hook, const std::string& Msg) noexcept {
    try {
        Hook(Msg);
    } catch (...) {
        // A report must never take its caller (often a destructor) down.
    }
}

// ---- Descriptors and names

// Owns a descriptor; closed quietly unless closed (checked) before.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

private:
    int FFd;
};

void WriteAll(int Fd, std::string_view Content, const std::string& Name) {
    while (!Content.empty()) {
        ssize_t n = ::write(Fd, Content.data(), Content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            RaiseLastOSError("Could not write \"" + Name + "\"");
        Content.remove_prefix(std::size_t(n));
    }
}

void CloseChecked(int Fd, const std::string& Name) {
    if (::close(Fd) != 0 && errno != EINTR)
        RaiseLastOSError("Could not close \"" + Name + "\"");
}

std::string FolderOf(const std::string& FileName) {
    std::size_t slash = FileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : FileName.substr(0, slash);
}

// The pattern RemoveStaleTempFiles recognises: "." + leaf + ".tmp-" + pid + "-" + counter.
constexpr std::string_view TempMark = ".tmp-";

std::string TempNameFor(const std::string& Target) {
    static std::atomic<unsigned> counter{0};
    std::size_t slash = Target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : Target.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? Target : Target.substr(slash + 1);
    return folder + "." + leaf + std::string(TempMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool AllDigits(std::string_view S) {
    return !S.empty() && S.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in the name of one of our temporary files; 0 for any other name.
pid_t TempFileOwner(std::string_view Name) {
    std::size_t mark = Name.rfind(TempMark);
    if (Name.size() < 2 || Name[0] != '.' || mark == std::string_view::npos || mark < 2)
        return 0;
    std::string_view rest = Name.substr(mark + TempMark.size());
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !AllDigits(rest.substr(0, dash)) || !AllDigits(rest.substr(dash + 1)))
        return 0;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    return ec == std::errc() && end == rest.data() + dash ? pid : 0;
}

bool ProcessEnded(pid_t Pid) { return ::kill(Pid, 0) != 0 && errno == ESRCH; }

// The kernel and file systems that cannot make unnamed files say so in one of these ways.
bool NoUnnamedFiles(int Code) { return Code == EOPNOTSUPP || Code == EISDIR || Code == EINVAL; }

// Gives the unnamed file Fd the name Name (which must not exist).
bool LinkUnnamed(int Fd, const std::string& Name) {
    std::string procPath = "/proc/self/fd/" + std::to_string(Fd);
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    int code = errno;
    if (code != ENOENT || ::access("/proc/self/fd", F_OK) == 0) {
        errno = code;
        return false;
    }
    // No /proc mounted: the direct form (needs CAP_DAC_READ_SEARCH).
    return ::linkat(Fd, "", AT_FDCWD, Name.c_str(), AT_EMPTY_PATH) == 0;
}

} // namespace

// ---- Reports

void SetFileErrorReport(TFileErrorReport Report) {
    std::deque<std::string> kept;
    std::size_t dropped = 0;
    {
        TReportState& s = Reports();
        std::lock_guard<std::mutex> guard(s.Lock);
        s.Hook = std::move(Report);
        if (!s.Hook)
            return;
        kept.swap(s.Kept);
        std::swap(dropped, s.Dropped);
        Report = s.Hook;
    }
    if (dropped > 0)
        CallHook(Report, std::to_string(dropped) + " earlier reports of the file layer were dropped");
    for (const std::string& msg : kept)
        CallHook(Report, msg);
}

void ReportFileError(const std::string& Msg) noexcept {
    TFileErrorReport hook;
    try {
        TReportState& s = Reports();
        std::lock_guard<std::mutex> guard(s.Lock);
        if (!s.Hook) {
            if (s.Kept.size() == MaxKeptReports) {
                s.Kept.pop_front();
                ++s.Dropped;
            }
            s.Kept.push_back(Msg);
            return;
        }
        hook = s.Hook;
    } catch (...) {
        return;  // out of memory: nothing left to report with
    }
    CallHook(hook, Msg);
}

// ---- Whole files

void ReadChunks(int Fd, const std::string& FileName, const std::function<void(std::string_view)>& Sink) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseLastOSError("Could not read \"" + FileName + "\"");
        if (n == 0)
            return;
        Sink(std::string_view(buffer, std::size_t(n)));
    }
}

bool ReadWholeFile(const std::string& FileName, std::string& Content) {
    int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        RaiseLastOSError("Could not open \"" + FileName + "\"");
    }
    TFd guard(fd);
    std::string result;
    ReadChunks(fd, FileName, [&](std::string_view Chunk) { result.append(Chunk); });
    Content = std::move(result);
    return true;
}

void WriteFileAtomically(const std::string& FileName, std::string_view Content, unsigned NewFileMode) {
    TAtomicFile save(FileName, NewFileMode);
    save.Write(Content);
    save.Commit();
}

// ---- TAtomicFile

TAtomicFile::TAtomicFile(std::string Target, unsigned NewFileMode, TTempPlacement Placement)
    : FTarget(std::move(Target)), FUncaughtAtStart(std::uncaught_exceptions()) {
    if (Placement == TTempPlacement::tpUnnamedWherePossible) {
        FFd = ::open(FolderOf(FTarget).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(NewFileMode));
        if (FFd >= 0) {
            // Files named by a save that died between naming and renaming go here too.
            RemoveStaleTempFiles(FolderOf(FTarget));
            return;
        }
        if (!NoUnnamedFiles(errno))
            RaiseLastOSError("Could not create a temporary file beside \"" + FTarget + "\"");
    }
    FFd = CreateTempFileBeside(FTarget, FTempName, NewFileMode);
    if (FFd < 0)
        RaiseLastOSError("Could not create a temporary file beside \"" + FTarget + "\"");
}

TAtomicFile::~TAtomicFile() {
    if (FFd < 0)
        return;
    struct stat st {};
    bool holdsData = ::fstat(FFd, &st) == 0 && st.st_size > 0;
    Drop();
    if (holdsData && std::uncaught_exceptions() <= FUncaughtAtStart)
        ReportFileError("The save of \"" + FTarget + "\" was dropped without being committed; the file keeps its "
                        "previous content");
}

void TAtomicFile::Drop() noexcept {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    if (!FTempName.empty())
        ::unlink(FTempName.c_str());
    FTempName.clear();
}

void TAtomicFile::Write(std::string_view Bytes) {
    if (FFd < 0)
        throw EOSError("\"" + FTarget + "\" is no longer open for saving", EBADF);
    WriteAll(FFd, Bytes, FTarget);
}

// A name beside the target for a file that has none yet: rename() needs one, and a save
// killed before its rename leaves a name that the next save recognises.
std::string TAtomicFile::PlaceUnderTempName() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TempNameFor(FTarget);
        if (LinkUnnamed(FFd, name))
            return name;
        if (errno != EEXIST)
            RaiseLastOSError("Could not name the temporary file of \"" + FTarget + "\"");
    }
    RaiseLastOSError("Could not name the temporary file of \"" + FTarget + "\"");
}

void TAtomicFile::Commit(bool KeepTargetMode) {
    if (FFd < 0)
        throw EOSError("\"" + FTarget + "\" is no longer open for saving", EBADF);
    try {
        struct stat existing {};
        if (KeepTargetMode && ::stat(FTarget.c_str(), &existing) == 0 &&
            ::fchmod(FFd, existing.st_mode & 07777) != 0)
            RaiseLastOSError("Could not set the permissions of the new \"" + FTarget + "\"");
        if (::fsync(FFd) != 0)
            RaiseLastOSError("Could not flush \"" + FTarget + "\"");
        if (FTempName.empty())
            FTempName = PlaceUnderTempName();
        int fd = FFd;
        FFd = -1;
        CloseChecked(fd, FTarget);
        if (::rename(FTempName.c_str(), FTarget.c_str()) != 0)
            RaiseLastOSError("Could not replace \"" + FTarget + "\"");
    } catch (...) {
        Drop();
        throw;
    }
    FTempName.clear();
    FCommitted = true;
    SyncFolderOf(FTarget);
}

// link() and linkat() never replace a name, so the check and the commit are one step.
bool TAtomicFile::CommitIfAbsent() {
    if (FFd < 0)
        throw EOSError("\"" + FTarget + "\" is no longer open for saving", EBADF);
    bool placed = false;
    try {
        if (::fsync(FFd) != 0)
            RaiseLastOSError("Could not flush \"" + FTarget + "\"");
        if (FTempName.empty()) {
            placed = LinkUnnamed(FFd, FTarget);
        } else {
            placed = ::link(FTempName.c_str(), FTarget.c_str()) == 0;
            // File systems without hard links: the kernel's own no-replace rename.
            if (!placed && (errno == EPERM || errno == EOPNOTSUPP) &&
                ::renameat2(AT_FDCWD, FTempName.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_NOREPLACE) == 0) {
                FTempName.clear();
                placed = true;
            }
        }
        if (!placed && errno != EEXIST)
            RaiseLastOSError("Could not create \"" + FTarget + "\"");
        int fd = FFd;
        FFd = -1;
        if (placed)
            CloseChecked(fd, FTarget);
        else
            ::close(fd);
    } catch (...) {
        Drop();
        throw;
    }
    Drop();  // the temporary name, where there is one: the target has its own link now
    FCommitted = placed;
    if (placed)
        SyncFolderOf(FTarget);
    return placed;
}

// ---- Pieces shared with the data files

// O_EXCL with a per-process counter: no other save of this or another process can share the
// name, and the kernel applies the umask to NewFileMode as for any new file.
int CreateTempFileBeside(const std::string& Target, std::string& TempName, unsigned NewFileMode) {
    RemoveStaleTempFiles(FolderOf(Target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        TempName = TempNameFor(Target);
        int fd = ::open(TempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(NewFileMode));
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void RemoveStaleTempFiles(const std::string& Folder) noexcept {
    namespace fs = std::filesystem;
    int savedErrno = errno;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            pid_t owner = TempFileOwner(name);
            std::error_code ignored;
            if (owner > 0 && owner != ::getpid() && ProcessEnded(owner) && it->is_regular_file(ignored))
                fs::remove(it->path(), ignored);
        }
    } catch (...) {
        // Out of memory: the files wait for the next save.
    }
    errno = savedErrno;
}

void SyncFolderOf(const std::string& FileName) {
    int fd = ::open(FolderOf(FileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename itself has already succeeded
        ::close(fd);
    }
}

} // namespace pellion
