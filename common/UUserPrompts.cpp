#include "common/UUserPrompts.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace pellion {

namespace {

// Answers every prompt as a closed dialog would.
class TClosedPrompts : public IUserPrompts {
public:
    TModalResult MessageDlg(const TMessageBox& Box) override { return ModalResultOfButton(Box.DefaultButton); }
    std::int32_t TaskDialog(const TTaskDialog& Dialog) override { return Dialog.CancelResult; }
    bool OpenFile(TFileChoice&) override { return false; }
    bool SaveFile(TFileChoice&) override { return false; }
    void ShowHelp(std::int32_t) override {}
};

std::atomic<IUserPrompts*> InstalledPrompts{nullptr};

void ShowBox(TMsgDlgType Kind, const std::string& Text) {
    UserPrompts().MessageDlg(TMessageBox{Kind, {}, Text, mbOK, mbOK, 0});
}

bool IsFolder(const std::string& Folder) {
    std::error_code ec;
    return !Folder.empty() && std::filesystem::is_directory(Folder, ec);
}

} // namespace

std::string FileDialogFolder(const TFileChoice& Choice, const std::string& LastChosenFolder,
                             const std::string& DataFolder) {
    if (!Choice.InitialDir.empty())
        return Choice.InitialDir;
    const std::size_t slash = Choice.FileName.find_last_of('/');
    if (slash != std::string::npos && IsFolder(Choice.FileName.substr(0, slash + 1)))
        return Choice.FileName.substr(0, slash + 1);
    for (const std::string* folder : {&LastChosenFolder, &DataFolder})
        if (IsFolder(*folder))
            return *folder;
    return {};
}

TModalResult ModalResultOfButton(TMsgDlgBtn Button) {
    switch (Button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    case mbNoToAll: return mrNoToAll;
    case mbYesToAll: return mrYesToAll;
    case mbHelp: return mrHelp;
    case mbClose: return mrClose;
    }
    return mrNone;
}

std::string CaptionOfDlgType(TMsgDlgType Kind) {
    switch (Kind) {
    case TMsgDlgType::mtWarning: return "Warning";
    case TMsgDlgType::mtError: return "Error";
    case TMsgDlgType::mtInformation: return "Information";
    case TMsgDlgType::mtConfirmation: return "Confirm";
    case TMsgDlgType::mtCustom: break;
    }
    return {};
}

IUserPrompts& UserPrompts() {
    static TClosedPrompts closed;
    IUserPrompts* installed = InstalledPrompts.load();
    return installed ? *installed : closed;
}

IUserPrompts* SetUserPrompts(IUserPrompts* Prompts) { return InstalledPrompts.exchange(Prompts); }

void ShowError(const std::string& Text) { ShowBox(TMsgDlgType::mtError, Text); }
void ShowWarning(const std::string& Text) { ShowBox(TMsgDlgType::mtWarning, Text); }
void ShowInformation(const std::string& Text) { ShowBox(TMsgDlgType::mtInformation, Text); }

TModalResult AskQuestion(TMsgDlgType Kind, const std::string& Text, TMsgDlgButtons Buttons, TMsgDlgBtn DefaultButton,
                         std::int32_t HelpContext) {
    return UserPrompts().MessageDlg(TMessageBox{Kind, {}, Text, Buttons, DefaultButton, HelpContext});
}

} // namespace pellion
