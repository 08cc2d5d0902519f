#include "acquisition/core/UAcqFormRefresh.h"

#include "common/UCmnUtilMessages.h"

namespace pellion {

TAcqFormRefresh::TAcqFormRefresh(EventLoop& Loop, std::function<void()> DoRefreshForm, TOtherMessage OtherMessage)
    : MessageTarget(Loop), FDoRefreshForm(std::move(DoRefreshForm)), FOtherMessage(std::move(OtherMessage)) {}

std::shared_ptr<TAcqFormRefresh> TAcqFormRefresh::Create(EventLoop& Loop, std::function<void()> DoRefreshForm,
                                                         TOtherMessage OtherMessage) {
    return std::shared_ptr<TAcqFormRefresh>(
        new TAcqFormRefresh(Loop, std::move(DoRefreshForm), std::move(OtherMessage)));
}

bool TAcqFormRefresh::RefreshForm() {
    try {
        return SafePostMessage(Handle(), WM_REFRESH_FORM, 0, 0);
    } catch (const EOSError&) {
        return false;
    }
}

bool TAcqFormRefresh::ForceRefresh() {
    FDirty.store(true);
    return RefreshForm();
}

// The flag is cleared before the rebuild, so a change that arrives during it is not lost: it
// marks the view dirty again and its own message rebuilds once more.
LRESULT TAcqFormRefresh::handleMessage(const TMessage& Message) {
    if (Message.Msg != WM_REFRESH_FORM) {
        if (FOtherMessage)
            FOtherMessage(Message);
        return 0;
    }
    const bool wasDirty = FDirty.exchange(false);
    if ((wasDirty || Message.WParam == 1) && FDoRefreshForm)
        FDoRefreshForm();
    return 0;
}

} // namespace pellion
