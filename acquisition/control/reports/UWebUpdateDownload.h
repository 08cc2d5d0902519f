#pragma once
// The installer as it arrives: written to a temporary file in the download folder while its
// SHA-256 is computed, refused the moment it grows past the size the update information
// declares, and renamed to its own name only when size and checksum match. A download that
// is not committed leaves nothing behind.

#include "acquisition/control/reports/UWebUpdateManifest.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace pellion {

class TInstallerDownload {
public:
    // Folder ends with "/"; it is made when missing. Raises EWebUpdateInfoError when the
    // temporary file cannot be made.
    TInstallerDownload(const std::string& Folder, const TWebUpdateInstaller& Installer);
    ~TInstallerDownload();  // removes the temporary file unless committed
    TInstallerDownload(const TInstallerDownload&) = delete;
    TInstallerDownload& operator=(const TInstallerDownload&) = delete;

    // False (and nothing written) when Data would take the file past the declared size, or
    // the file cannot be written.
    bool Append(std::string_view Data);
    std::uint64_t Position() const { return FPosition; }
    std::uint64_t Size() const { return FInstaller.Size; }
    const std::string& TempFileName() const { return FTempName; }

    // Checks size and checksum, then gives the file its name; the verified file's path.
    // Raises EWebUpdateInfoError when either differs (the temporary file is removed).
    std::string Commit();

private:
    struct TFileCloser {
        void operator()(std::FILE* F) const { std::fclose(F); }
    };
    void Discard();

    TWebUpdateInstaller FInstaller;
    std::string FFinalName;
    std::string FTempName;
    std::unique_ptr<std::FILE, TFileCloser> FFile;
    struct THashState;
    std::unique_ptr<THashState> FHash;
    std::uint64_t FPosition = 0;
    bool FCommitted = false;
};

// Removes what an earlier update left in Folder: partial downloads and handed-over packages.
void ClearInstallerDownloads(const std::string& Folder);

} // namespace pellion
