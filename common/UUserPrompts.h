#pragma once
// What the program's logic asks of the user: message boxes, questions, task dialogs with named
// buttons, open and save choices and help. The logic talks to IUserPrompts only; the window
// layer installs the provider that shows real dialogs, tests a scripted one.
// GUI thread only: every prompt is modal.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

// What a modal dialog ends with.
enum TModalResult : std::int32_t {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrHelp = 9,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14,
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The buttons of a message box, as a set of bits.
enum TMsgDlgBtn : std::uint32_t {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
    mbClose = 1u << 11,
};
using TMsgDlgButtons = std::uint32_t;
inline constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
inline constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// The modal result a button gives (mbHelp gives mrHelp but never closes a box).
TModalResult ModalResultOfButton(TMsgDlgBtn Button);
// The box's title when the caller gives none: "Warning", "Error", "Information", "Confirm", "".
std::string CaptionOfDlgType(TMsgDlgType Kind);

struct TMessageBox {
    TMsgDlgType Kind = TMsgDlgType::mtInformation;
    std::string Caption;            // empty: CaptionOfDlgType(Kind)
    std::string Text;
    TMsgDlgButtons Buttons = mbOK;
    TMsgDlgBtn DefaultButton = mbOK;  // answered when the box is closed another way too
    std::int32_t HelpContext = 0;     // what the "Help" button shows
};

// A task dialog: a heading, a text and buttons named by the caller.
struct TTaskButton {
    std::string Caption;
    std::int32_t ModalResult = mrOk;
};
struct TTaskDialog {
    TMsgDlgType Kind = TMsgDlgType::mtConfirmation;
    std::string Caption;
    std::string Title;  // the heading above the text
    std::string Text;
    std::vector<TTaskButton> Buttons;
    std::int32_t DefaultIndex = 0;         // into Buttons
    std::int32_t CancelResult = mrCancel;  // when the dialog is closed without a button
};

// An open or a save choice. The filter is the "Name|*.x|Other|*.*" list of the programs.
struct TFileChoice {
    std::string Title;
    std::string Filter;
    std::int32_t FilterIndex = 1;  // 1-based
    std::string DefaultExt;        // without ".": added to a name typed without one
    std::string InitialDir;
    std::string FileName;          // in: the proposed name; out: the chosen one
    bool OverwritePrompt = true;   // save: ask before a file is replaced
};

// The folder a file dialog opens in: the one the caller names; else the folder of the proposed
// file name, when it names an existing one; else the folder of the file last chosen in a
// dialog of this program; else the program's data folder. Never the process's working folder,
// which is wherever the program happened to be started. Folders that are gone are passed over.
std::string FileDialogFolder(const TFileChoice& Choice, const std::string& LastChosenFolder,
                             const std::string& DataFolder);

class IUserPrompts {
public:
    virtual ~IUserPrompts() = default;

    virtual TModalResult MessageDlg(const TMessageBox& Box) = 0;
    // The chosen button's ModalResult, or CancelResult.
    virtual std::int32_t TaskDialog(const TTaskDialog& Dialog) = 0;
    // True with Choice.FileName set when the user chose a file.
    virtual bool OpenFile(TFileChoice& Choice) = 0;
    virtual bool SaveFile(TFileChoice& Choice) = 0;
    virtual void ShowHelp(std::int32_t HelpContext) = 0;

protected:
    IUserPrompts() = default;
    IUserPrompts(const IUserPrompts&) = default;
    IUserPrompts& operator=(const IUserPrompts&) = default;
};

// The button that Escape and the title bar's close answer: Cancel, else No, else the default.
TMsgDlgBtn EscapeButtonOf(const TMessageBox& Box);

// The installed provider. Without one (a program without windows, a test that installed
// none) every prompt is answered as if closed: the default button, no file, no help.
// Once the end without questions has begun, whatever is installed, every prompt is answered as
// Escape would answer it, no file is chosen, and the text goes to the log instead of a window.
IUserPrompts& UserPrompts();
// Installs Prompts (null: none); returns the one it replaces. The installer keeps it alive.
IUserPrompts* SetUserPrompts(IUserPrompts* Prompts);

// The end without questions (a signal asked the program to end: a logout, a shutdown, kill,
// Ctrl+C): a one-way switch, set on the GUI thread, read by any. From then on no box, question
// or file dialog opens, and the errors met on the way out are logged, not shown.
void BeginEndWithoutQuestions();
bool EndWithoutQuestionsBegun();

// The boxes the Parts use most, through UserPrompts().
void ShowError(const std::string& Text);
void ShowWarning(const std::string& Text);
void ShowInformation(const std::string& Text);
TModalResult AskQuestion(TMsgDlgType Kind, const std::string& Text, TMsgDlgButtons Buttons,
                         TMsgDlgBtn DefaultButton, std::int32_t HelpContext = 0);

} // namespace pellion
