#include "platform/AtomicFile.h"

#include "common/UCmnTypes.h"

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

std::string FolderOf(const std::string& FileName) {
    std::size_t slash = FileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : FileName.substr(0, slash);
}

// The rename is durable only once the folder entry itself has reached the disk.
void SyncFolder(const std::string& Folder) {
    int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

mode_t ModeForReplacement(const std::string& FileName, unsigned NewFileMode) {
    struct stat existing {};
    if (::stat(FileName.c_str(), &existing) == 0)
        return existing.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mode_t(NewFileMode) & ~mask;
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
    std::string tempName = FileName + ".~tmpXXXXXX";
    int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        RaiseLastOSError("Could not create a temporary file beside \"" + FileName + "\"");
    TFileGuard temp(fd, tempName);

    if (::fchmod(fd, ModeForReplacement(FileName, NewFileMode)) != 0)
        RaiseLastOSError("Could not set the permissions of \"" + tempName + "\"");
    WriteAll(fd, Content, tempName);
    if (::fsync(fd) != 0)
        RaiseLastOSError("Could not flush \"" + tempName + "\"");
    temp.Close(tempName);
    if (::rename(tempName.c_str(), FileName.c_str()) != 0)
        RaiseLastOSError("Could not replace \"" + FileName + "\"");
    temp.Keep();
    SyncFolder(FolderOf(FileName));
}

} // namespace pellion
