#include "platform/AdminOnlyFile.h"

#include "platform/TermiosPort.h"  // TUniqueFd

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pellion {

namespace {

TAdminFileResult Refused(std::string Why) { return {TAdminFileState::afsRefused, std::move(Why)}; }

bool WritableByOthers(const struct stat& St) { return (St.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A folder above the file's: whoever may rename or replace it could put a folder of their own in
// its place. The sticky bit keeps others from renaming what is not theirs.
bool SafeParent(const struct stat& St, uid_t Owner) {
    return S_ISDIR(St.st_mode) && (St.st_uid == 0 || St.st_uid == Owner) &&
           (!WritableByOthers(St) || (St.st_mode & S_ISVTX) != 0);
}

TAdminFileResult CheckParents(const std::filesystem::path& Folder, uid_t Owner) {
    for (std::filesystem::path p = Folder.parent_path();; p = p.parent_path()) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0)
            return {TAdminFileState::afsMissing, {}};
        if (!SafeParent(st, Owner))
            return Refused(p.string() + " may be changed by others than its administrator");
        if (p == p.parent_path())
            return {TAdminFileState::afsRead, {}};
    }
}

// The opened descriptor is what is checked, so nothing can be swapped in after the check.
TAdminFileResult CheckOpened(int Fd, const std::string& What, bool Folder, uid_t Owner, struct stat& St) {
    if (::fstat(Fd, &St) != 0)
        return Refused(What + ": " + std::strerror(errno));
    if (Folder ? !S_ISDIR(St.st_mode) : !S_ISREG(St.st_mode))
        return Refused(What + (Folder ? " is not a folder" : " is not a plain file"));
    if (St.st_uid != Owner)
        return Refused(What + " does not belong to the administrator");
    if (WritableByOthers(St))
        return Refused(What + " may be written by others than the administrator");
    return {TAdminFileState::afsRead, {}};
}

// ENOENT means nothing is there; a link (ELOOP, or ENOTDIR for a folder, with O_NOFOLLOW) or
// any other failure refuses.
TAdminFileResult OpenFailed(const std::string& What) {
    if (errno == ENOENT)
        return {TAdminFileState::afsMissing, {}};
    if (errno == ELOOP || errno == ENOTDIR)
        return Refused(What + " is a link or not a folder");
    return Refused(What + ": " + std::strerror(errno));
}

} // namespace

TAdminFileResult ReadAdminOnlyFile(const std::string& Folder, const std::string& Name, uid_t Owner,
                                   std::string& Content, std::size_t Limit) {
    std::filesystem::path trimmed = std::filesystem::path(Folder).lexically_normal();
    if (!trimmed.has_filename())
        trimmed = trimmed.parent_path();  // "/etc/pellion/" names the folder "/etc/pellion"
    const std::string folderName = trimmed.string();
    if (TAdminFileResult parents = CheckParents(trimmed, Owner); parents.State != TAdminFileState::afsRead)
        return parents;

    TUniqueFd dir(::open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid())
        return OpenFailed(folderName);
    struct stat st;
    if (TAdminFileResult r = CheckOpened(dir.get(), folderName, true, Owner, st); r.State != TAdminFileState::afsRead)
        return r;

    const std::string fileName = (trimmed / Name).string();
    // Non-blocking: a pipe put there must not hold the reader.
    TUniqueFd file(::openat(dir.get(), Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid())
        return OpenFailed(fileName);
    if (TAdminFileResult r = CheckOpened(file.get(), fileName, false, Owner, st); r.State != TAdminFileState::afsRead)
        return r;
    if (std::size_t(st.st_size) > Limit)
        return Refused(fileName + " is larger than " + std::to_string(Limit) + " bytes");

    std::string bytes(Limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Refused(fileName + ": " + std::strerror(errno));
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    if (got > Limit)
        return Refused(fileName + " is larger than " + std::to_string(Limit) + " bytes");
    bytes.resize(got);
    Content = std::move(bytes);
    return {TAdminFileState::afsRead, {}};
}

} // namespace pellion
