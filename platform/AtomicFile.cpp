#include "platform/AtomicFile.h"

#include "rtl/UCmnTypes.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pellion {

namespace {

// Owns a descriptor and, until Keep(), the temporary file behind it.
class TFileGuard {
public:
    TFileGuard(int Fd, std::string TempName) : FFd(Fd), FTempName(std::move(TempName)) {}
    ~TFileGuard() {
        if (FFd >= 0)
            ::close(FFd);
        if (!FTempName.empty())
            ::unlink(FTempName.c_str());
    }
    TFileGuard(const TFileGuard&) = delete;
    TFileGuard& operator=(const TFileGuard&) = delete;

    void Close(const std::string& Name) {
        int fd = FFd;
        FFd = -1;
        if (::close(fd) != 0)
            RaiseLastOSError("Could not close \"" + Name + "\"");
    }
    void Keep() { FTempName.clear(); }

private:
    int FFd;
    std::string FTempName;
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

} // namespace

bool ReadWholeFile(const std::string& FileName, std::string& Content) {
    int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        RaiseLastOSError("Could not open \"" + FileName + "\"");
    }
    TFileGuard guard(fd, std::string());
    std::string result;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseLastOSError("Could not read \"" + FileName + "\"");
        if (n == 0)
            break;
        result.append(buffer, std::size_t(n));
    }
    Content = std::move(result);
    return true;
}

void WriteFileAtomically(const std::string& FileName, std::string_view Content, unsigned NewFileMode) {
    std::string tempName;
    int fd = CreateTempFileBeside(FileName, tempName, NewFileMode);
    if (fd < 0)
        RaiseLastOSError("Could not create a temporary file beside \"" + FileName + "\"");
    TFileGuard temp(fd, tempName);

    struct stat existing {};
    if (::stat(FileName.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
        RaiseLastOSError("Could not set the permissions of \"" + tempName + "\"");
    WriteAll(fd, Content, tempName);
    if (::fsync(fd) != 0)
        RaiseLastOSError("Could not flush \"" + tempName + "\"");
    temp.Close(tempName);
    if (::rename(tempName.c_str(), FileName.c_str()) != 0)
        RaiseLastOSError("Could not replace \"" + FileName + "\"");
    temp.Keep();
    SyncFolderOf(FileName);
}

// O_EXCL with a per-process counter: no other save of this or another process can share the
// name, and the kernel applies the umask to NewFileMode as for any new file.
int CreateTempFileBeside(const std::string& Target, std::string& TempName, unsigned NewFileMode) {
    static std::atomic<unsigned> counter{0};
    std::size_t slash = Target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : Target.substr(0, slash + 1);
    std::string leaf = slash == std::string::npos ? Target : Target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        TempName = folder;
        TempName += '.';
        TempName += leaf;
        TempName += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        int fd = ::open(TempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(NewFileMode));
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void SyncFolderOf(const std::string& FileName) {
    std::size_t slash = FileName.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : FileName.substr(0, slash));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: the rename itself has already succeeded
        ::close(fd);
    }
}

} // namespace pellion
