/*
 * Routes every prompt through one IUserPrompts chosen at call time: the ending provider once the
 * end has begun, else the installed one, else the closed one. Both built-in providers answer
 * without showing anything, and the ending one also logs what it was asked. The free helpers build
 * a TMessageBox and hand it to UserPrompts(). FileDialogFolder picks a dialog's starting folder
 * from the choice and two fallbacks.
 */
#include "common/UUserPrompts.h"

#include "common/ULogFiler.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace pellion {

namespace {

// Answers every prompt as a closed dialog would.
class TClosedPrompts : public IUserPrompts {
public:
    // Maps the default button to its result; for example, mbOK gives mrOk.
    TModalResult MessageDlg(const TMessageBox& Box) override { return ModalResultOfButton(Box.DefaultButton); }
    std::int32_t TaskDialog(const TTaskDialog& Dialog) override { return Dialog.CancelResult; }
    bool OpenFile(TFileChoice&) override { return false; }
    bool SaveFile(TFileChoice&) override { return false; }
    void ShowHelp(std::int32_t) override {}
};

// Answers every prompt as Escape would and logs what it would have shown: the program is
// ending and nobody is there to answer.
class TEndingPrompts : public IUserPrompts {
public:
    TModalResult MessageDlg(const TMessageBox& Box) override {
        // For mbYesNo with default mbYes, this gives mbNo, so mrNo is answered and logged as 7.
        const TModalResult answer = ModalResultOfButton(EscapeButtonOf(Box));
        Log(CaptionOrKind(Box.Caption, Box.Kind) + ": " + Box.Text + " (answered " + std::to_string(answer) + ")");
        return answer;
    }
    std::int32_t TaskDialog(const TTaskDialog& Dialog) override {
        Log(CaptionOrKind(Dialog.Caption, Dialog.Kind) + ": " + Dialog.Title + " " + Dialog.Text);
        return Dialog.CancelResult;
    }
    bool OpenFile(TFileChoice& Choice) override {
        Log("open choice \"" + Choice.Title + "\"");
        return false;
    }
    bool SaveFile(TFileChoice& Choice) override {
        Log("save choice \"" + Choice.Title + "\"");
        return false;
    }
    void ShowHelp(std::int32_t) override {}

private:
    static std::string CaptionOrKind(const std::string& Caption, TMsgDlgType Kind) {
        return Caption.empty() ? CaptionOfDlgType(Kind) : Caption;
    }
    static void Log(const std::string& Text) {
        try {
            GlobalLogger().Error("Not shown, the program is ending: " + Text);
        } catch (...) {
            // A log that cannot take it leaves nothing to tell it with.
        }
    }
};

// EndBegun is atomic because any thread may read it. Whoever installs a provider owns it.
std::atomic<IUserPrompts*> InstalledPrompts{nullptr};
std::atomic<bool> EndBegun{false};

void ShowBox(TMsgDlgType Kind, const std::string& Text) {
    // The caption stays empty so that the provider can fall back to CaptionOfDlgType. OK is the
    // only button and the default.
    UserPrompts().MessageDlg(TMessageBox{Kind, {}, Text, mbOK, mbOK, 0});
}

bool IsFolder(const std::string& Folder) {
    // With the error_code overload, a missing or unreadable path counts as not a folder instead of
    // throwing.
    std::error_code ec;
    return !Folder.empty() && std::filesystem::is_directory(Folder, ec);
}

} // namespace

std::string FileDialogFolder(const TFileChoice& Choice, const std::string& LastChosenFolder,
                             const std::string& DataFolder) {
    if (!Choice.InitialDir.empty())
        return Choice.InitialDir;
    // Only '/' is searched for, and the folder keeps its trailing slash. For example,
    // "/data/run/a.txt" gives "/data/run/" when that folder exists, while a bare name skips to the
    // fallbacks.
    const std::size_t slash = Choice.FileName.find_last_of('/');
    if (slash != std::string::npos && IsFolder(Choice.FileName.substr(0, slash + 1)))
        return Choice.FileName.substr(0, slash + 1);
    for (const std::string* folder : {&LastChosenFolder, &DataFolder})
        if (IsFolder(*folder))
            return *folder;
    // The result is empty when no candidate names an existing folder.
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
    // Returns mrNone for any value that is not a single listed button, such as a combination of
    // bits.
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

TMsgDlgBtn EscapeButtonOf(const TMessageBox& Box) {
    // Cancel is checked before No, so a box with both answers Cancel.
    if (Box.Buttons & mbCancel)
        return mbCancel;
    if (Box.Buttons & mbNo)
        return mbNo;
    return Box.DefaultButton;
}

void BeginEndWithoutQuestions() { EndBegun = true; }
bool EndWithoutQuestionsBegun() { return EndBegun.load(); }

IUserPrompts& UserPrompts() {
    static TClosedPrompts closed;
    static TEndingPrompts ending;
    // Once the end has begun, this check bypasses any installed provider. Both fallbacks are
    // function statics that last for the whole run.
    if (EndBegun.load())
        return ending;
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
