#pragma once
// Backup files that an acquisition writes: reading them, and recovering them at start-up after
// a crash. Main thread only.

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "common/UStreams.h"

#include <memory>
#include <string>

namespace pellion {

// The support address named in the message about a corrupt backup file.
inline constexpr const char* SupportEmailAddress = "support@veltrix.com";
// The maker's support web page (Help menu).
inline constexpr const char* SupportPageAddress = "https://www.veltrix.com/support";
// Where the program looks for its updates. No update server runs there yet: the host is
// reserved for it, so until one does the check finds no connection.
inline constexpr const char* WebUpdateBaseAddress = "https://updates.veltrix.example/veltrix/PellionPx/";
// A backup that could not be read gets this extension, so the next start does not find it.
inline constexpr const char* CorruptBackupExtension = ".~crpt";
inline constexpr const char* DataFileExtension = ".pld";

// What the recovery asks of the windows: boxes, questions and the data window of a recovered
// container. The data-container window list implements it; tests script it.
class IBackupRecoveryDialogs {
public:
    virtual ~IBackupRecoveryDialogs() = default;

    // An information box with an OK button.
    virtual void ShowInformation(const std::string& Text) = 0;
    // Yes/No; true for Yes.
    virtual bool AskYesNo(const std::string& Question) = 0;
    // Makes the data window of the container and lets it be drawn before a question is asked.
    virtual void ShowRecoveredContainer(TAcqDataContainer& Container) = 0;
    // The data window's save dialog; true when the data were saved.
    virtual bool SaveRecoveredContainer(TAcqDataContainer& Container) = 0;
    // Releases the window that ShowRecoveredContainer made; the container is freed afterwards.
    virtual void ReleaseRecoveredContainer(TAcqDataContainer& Container) = 0;

protected:
    IBackupRecoveryDialogs() = default;
    IBackupRecoveryDialogs(const IBackupRecoveryDialogs&) = default;
    IBackupRecoveryDialogs& operator=(const IBackupRecoveryDialogs&) = default;
};

// Reads the backup's 2010 header and chamber model and makes the container for it.
// EAcqDataCntnrError "Unimplemented Controler version in stream. ..." naming FileName for an
// unknown model.
void CreateAcqDataCntnrFromStream(TStream& Stream, std::unique_ptr<TAcqDataContainer>& Container,
                                  const std::string& FileName = "");
// The name a recovered measurement proposes for its save: the backup's name with the data
// file's extension, numbered " (2)" and on when taken. Never the backup's own name, which a
// save would overwrite.
std::string RecoveredDataFileName(const std::string& BackupFileName);
// False when the file cannot be read (Container keeps what was made so far); EAssertionFailed
// when it does not exist. The container's FileName is RecoveredDataFileName.
bool ReadBackupFile(const std::string& FileName, std::unique_ptr<TAcqDataContainer>& Container);
// Every "*.~pd" in the user data folder: offered for saving, or renamed to ".~crpt" when it
// cannot be read (an earlier corrupt file of that name is never replaced). An empty one is
// removed and logged, and so is one that a later backup of the same measurement holds whole.
// A saved backup is deleted only when the save went to another file. Each outcome is logged.
void RecoverBackupFiles(IBackupRecoveryDialogs& Dialogs);

} // namespace pellion
