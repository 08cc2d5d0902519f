/*
 * Downloads an installer into a uniquely named temporary file beside its final name, hashing each
 * chunk with SHA-256 as it is written. Append refuses any data beyond the expected size. Commit
 * flushes to disk, checks the size and digest against the installer's record, and only then
 * renames the file. Any failure, or destruction before a commit, removes the temporary file.
 * ClearInstallerDownloads removes leftover ".deb" and ".part" files from the folder.
 */
#include "acquisition/control/reports/UWebUpdateDownload.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace pellion {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PartExtension = ".part";

} // namespace

struct TInstallerDownload::THashState {
    crypto_hash_sha256_state State;
};

TInstallerDownload::TInstallerDownload(const std::string& Folder, const TWebUpdateInstaller& Installer)
    : FInstaller(Installer), FFinalName(Folder + Installer.FileName), FHash(std::make_unique<THashState>()) {
    std::error_code error;
    // A failure here is ignored; mkstemps then fails and raises the error.
    fs::create_directories(Folder, error);
    std::string name = FFinalName + ".XXXXXX" + std::string(PartExtension);
    // mkstemps replaces the six X before the 5-character ".part" suffix and creates the file
    // exclusively, e.g. "setup.deb.a1B2c3.part".
    const int fd = ::mkstemps(name.data(), static_cast<int>(PartExtension.size()));
    if (fd < 0)
        throw EWebUpdateInfoError("The download file could not be made in " + Folder);
    FTempName = name;
    FFile.reset(::fdopen(fd, "wb"));
    if (!FFile) {
        ::close(fd);
        Discard();
        throw EWebUpdateInfoError("The download file could not be opened: " + FTempName);
    }
    if (sodium_init() < 0) {
        Discard();
        throw EWebUpdateInfoError("The checksum library could not start");
    }
    crypto_hash_sha256_init(&FHash->State);
}

TInstallerDownload::~TInstallerDownload() {
    if (!FCommitted)
        Discard();
}

bool TInstallerDownload::Append(std::string_view Data) {
    // The remaining size is tested rather than the sum. FPosition never passes Size, so the
    // subtraction cannot wrap. A chunk that would overshoot returns false before anything is
    // written or hashed.
    if (!FFile || Data.size() > FInstaller.Size - FPosition)
        return false;
    if (std::fwrite(Data.data(), 1, Data.size(), FFile.get()) != Data.size())
        return false;
    crypto_hash_sha256_update(&FHash->State, reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
    FPosition += Data.size();
    return true;
}

std::string TInstallerDownload::Commit() {
    if (!FFile)
        throw EWebUpdateInfoError("The download was already ended");
    // fflush moves stdio's buffer to the kernel and fsync moves it to the disk. The file is closed
    // whether or not both succeeded.
    const bool flushed = std::fflush(FFile.get()) == 0 && ::fsync(::fileno(FFile.get())) == 0;
    FFile.reset();
    if (!flushed) {
        Discard();
        throw EWebUpdateInfoError("The downloaded installer could not be written");
    }
    if (FPosition != FInstaller.Size) {
        Discard();
        throw EWebUpdateInfoError("The downloaded installer is " + std::to_string(FPosition) + " bytes instead of " +
                                  std::to_string(FInstaller.Size));
    }
    std::array<unsigned char, 32> digest{};
    crypto_hash_sha256_final(&FHash->State, digest.data());
    // sodium_memcmp takes the same time wherever the digests differ.
    if (sodium_memcmp(digest.data(), FInstaller.SHA256.data(), digest.size()) != 0) {
        Discard();
        throw EWebUpdateInfoError("The downloaded installer does not match its checksum");
    }
    std::error_code error;
    // Both names lie in one folder, so the rename replaces an existing file of the final name in
    // one step.
    fs::rename(FTempName, FFinalName, error);
    if (error) {
        Discard();
        throw EWebUpdateInfoError("The downloaded installer could not be named " + FFinalName);
    }
    FCommitted = true;
    return FFinalName;
}

void TInstallerDownload::Discard() {
    FFile.reset();
    if (!FTempName.empty()) {
        std::error_code error;
        fs::remove(FTempName, error);
    }
}

void ClearInstallerDownloads(const std::string& Folder) {
    std::error_code error;
    for (fs::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error)) {
        const std::string ext = it->path().extension().string();
        std::error_code fileError;
        // The file's own error is kept apart, so one failed removal does not end the scan.
        if ((ext == ".deb" || ext == PartExtension) && it->is_regular_file(fileError))
            fs::remove(it->path(), fileError);
    }
}

} // namespace pellion
