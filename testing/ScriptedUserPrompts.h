#pragma once
// Test stand-in for the window services: a scripted IUserPrompts and a fake desktop, each
// installed for its life. Prompts are recorded in order; answers come from a script the test
// fills beforehand, and a prompt with no scripted answer is answered as closed (the default
// button, Cancel, no file), so an unexpected question shows in the record, not as a hang.

#include "common/UDesktop.h"
#include "common/UUserPrompts.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pellion::testing {

struct TRecordedPrompt {
    enum TKind { pkMessage, pkTask, pkOpen, pkSave, pkHelp } Kind = pkMessage;
    TMessageBox Box;      // pkMessage
    TTaskDialog Task;     // pkTask
    TFileChoice Choice;   // pkOpen, pkSave: as asked
    std::int32_t HelpContext = 0;
};

class TScriptedUserPrompts : public IUserPrompts {
public:
    TScriptedUserPrompts() : FReplaced(SetUserPrompts(this)) {}
    ~TScriptedUserPrompts() override { SetUserPrompts(FReplaced); }
    TScriptedUserPrompts(const TScriptedUserPrompts&) = delete;
    TScriptedUserPrompts& operator=(const TScriptedUserPrompts&) = delete;

    // The next message box or task dialog answers Result.
    void Answer(std::int32_t Result) { FAnswers.push_back(Result); }
    // The next open or save choice picks FileName (empty: cancels).
    void ChooseFile(const std::string& FileName) { FFiles.push_back(FileName); }

    const std::vector<TRecordedPrompt>& Prompts() const { return FPrompts; }
    // The texts of the message boxes shown, in order.
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const TRecordedPrompt& p : FPrompts)
            if (p.Kind == TRecordedPrompt::pkMessage)
                texts.push_back(p.Box.Text);
        return texts;
    }
    void Clear() { FPrompts.clear(); }

    TModalResult MessageDlg(const TMessageBox& Box) override {
        TRecordedPrompt p;
        p.Box = Box;
        FPrompts.push_back(p);
        return static_cast<TModalResult>(NextAnswer().value_or(ModalResultOfButton(Box.DefaultButton)));
    }
    std::int32_t TaskDialog(const TTaskDialog& Dialog) override {
        TRecordedPrompt p;
        p.Kind = TRecordedPrompt::pkTask;
        p.Task = Dialog;
        FPrompts.push_back(p);
        return NextAnswer().value_or(Dialog.CancelResult);
    }
    bool OpenFile(TFileChoice& Choice) override { return Choose(TRecordedPrompt::pkOpen, Choice); }
    bool SaveFile(TFileChoice& Choice) override { return Choose(TRecordedPrompt::pkSave, Choice); }
    void ShowHelp(std::int32_t HelpContext) override {
        TRecordedPrompt p;
        p.Kind = TRecordedPrompt::pkHelp;
        p.HelpContext = HelpContext;
        FPrompts.push_back(p);
    }

private:
    std::optional<std::int32_t> NextAnswer() {
        if (FAnswers.empty())
            return std::nullopt;
        const std::int32_t answer = FAnswers.front();
        FAnswers.pop_front();
        return answer;
    }
    bool Choose(TRecordedPrompt::TKind Kind, TFileChoice& Choice) {
        TRecordedPrompt p;
        p.Kind = Kind;
        p.Choice = Choice;
        FPrompts.push_back(p);
        if (FFiles.empty() || FFiles.front().empty()) {
            if (!FFiles.empty())
                FFiles.pop_front();
            return false;
        }
        Choice.FileName = FFiles.front();
        FFiles.pop_front();
        return true;
    }

    IUserPrompts* FReplaced;
    std::deque<std::int32_t> FAnswers;
    std::deque<std::string> FFiles;
    std::vector<TRecordedPrompt> FPrompts;
};

// Keys the test holds down, the busy cursor's depth and the beeps.
class TFakeDesktop : public IDesktop {
public:
    TFakeDesktop() : FReplaced(SetDesktop(this)) {}
    ~TFakeDesktop() override { SetDesktop(FReplaced); }
    TFakeDesktop(const TFakeDesktop&) = delete;
    TFakeDesktop& operator=(const TFakeDesktop&) = delete;

    bool IsKeyDown(TModifierKey Key) const override {
        return (Key == TModifierKey::mkShift && Shift) || (Key == TModifierKey::mkCtrl && Ctrl) ||
               (Key == TModifierKey::mkAlt && Alt);
    }
    void BeginBusyCursor() override { ++BusyDepth; }
    void EndBusyCursor() override { --BusyDepth; }
    void Beep() override { ++Beeps; }

    bool Shift = false;
    bool Ctrl = false;
    bool Alt = false;
    int BusyDepth = 0;
    std::atomic<int> Beeps{0};  // any thread may beep

private:
    IDesktop* FReplaced;
};

} // namespace pellion::testing
