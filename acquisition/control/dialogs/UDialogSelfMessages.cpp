/*
 * Posts the refresh and error messages to the dialog's own message target and handles them when
 * the loop delivers them. A refresh runs the stored callback, and an error shows the text kept by
 * PostError.
 */
#include "acquisition/control/dialogs/UDialogSelfMessages.h"

#include "common/UCmnUtilMessages.h"
#include "common/UUserPrompts.h"

#include <exception>

namespace pellion {

TDialogSelfMessages::TDialogSelfMessages(EventLoop& Loop, std::function<void()> UpdateForm)
    : FUpdateForm(std::move(UpdateForm)), FTarget(Loop, [this](const TMessage& M) { return HandleMessage(M); }) {}

void TDialogSelfMessages::PostUpdateForm() { Post(WM_DIALOG_UPDATE_FORM); }

void TDialogSelfMessages::PostError(const std::string& Text) {
    // Stored before the post, because the handler reads it only when the message arrives. Two
    // PostError calls before delivery give two boxes, both with the newer text.
    FLastErrorStr = Text;
    Post(WM_DIALOG_SHOW_ERROR);
}

// A loop that is closing takes no more messages: the dialog is going with the program.
void TDialogSelfMessages::Post(std::uint32_t Msg) {
    try {
        SafePostMessage(Handle(), Msg, 0, 0);
    } catch (const EOSError&) {
    }
}

LRESULT TDialogSelfMessages::HandleMessage(const TMessage& Message) {
    try {
        if (Message.Msg == WM_DIALOG_UPDATE_FORM && FUpdateForm)
            FUpdateForm();
        else if (Message.Msg == WM_DIALOG_SHOW_ERROR)
            ShowError(FLastErrorStr);
    } catch (const std::exception& E) {
        ShowError(E.what());
    }
    return 0;
}

} // namespace pellion
