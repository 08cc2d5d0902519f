#pragma once
// The two messages a small dialog posts to itself: a refresh (0x86C6), so that a change of a
// choice or an edit is shown once the events of that change are through, and the error box of
// the last refused input (0x86C7), shown from the loop rather than from inside the edit that
// was being validated. A dialog's model owns one; the window learns of each refresh through
// its view.
// GUI thread only (the loop's thread).

#include "platform/Messages.h"
#include "platform/WidgetMessageTarget.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pellion {

inline constexpr std::uint32_t WM_DIALOG_UPDATE_FORM = 0x86C6;
inline constexpr std::uint32_t WM_DIALOG_SHOW_ERROR = 0x86C7;

// The window of a dialog model, as the model reaches it.
class IDialogFormView {
public:
    virtual ~IDialogFormView() = default;
    // The model refreshed its texts and choices: show them all.
    virtual void FormUpdated() = 0;

protected:
    IDialogFormView() = default;
    IDialogFormView(const IDialogFormView&) = default;
    IDialogFormView& operator=(const IDialogFormView&) = default;
};

class TDialogSelfMessages {
public:
    // UpdateForm runs for each refresh message. A failure in it is shown as an error box: a
    // refresh runs from the loop, where nobody else could report it.
    TDialogSelfMessages(EventLoop& Loop, std::function<void()> UpdateForm);

    void PostUpdateForm();
    // Keeps Text as the last error and posts its box.
    void PostError(const std::string& Text);
    const std::string& LastErrorStr() const { return FLastErrorStr; }
    TargetRef Handle() const { return FTarget.Ref(); }

private:
    LRESULT HandleMessage(const TMessage& Message);
    void Post(std::uint32_t Msg);

    std::function<void()> FUpdateForm;
    std::string FLastErrorStr;
    WidgetMessageTarget FTarget;  // last: goes first
};

} // namespace pellion
