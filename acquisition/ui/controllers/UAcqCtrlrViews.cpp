/*
 * Assembles the view factory from the Qt windows, the forms pointer and one shared close handler
 * that answers each close notice with 0.
 */
#include "acquisition/ui/controllers/UAcqCtrlrViews.h"

namespace pellion {

namespace {

class TKeepOnClose : public MessageTarget {
public:
    using MessageTarget::MessageTarget;
    LRESULT handleMessage(const TMessage&) override { return 0; }  // the dialog waits, hidden, for the next text
};

} // namespace

TAcqCtrlrViews::TAcqCtrlrViews(EventLoop& Loop, QWidget* MainWindow, IDataFormSystemParams* DataForms,
                               TAcqCntnrForms* Forms)
    : FWindows(MainWindow, DataForms), FForms(Forms), FKeepOnClose(std::make_shared<TKeepOnClose>(Loop)) {}

std::unique_ptr<IInfoDialogView> TAcqCtrlrViews::CreateConnectionInfoDialog() {
    // Every connection dialog gets the same FKeepOnClose handler; true asks for the copy button.
    return FWindows.CreateInfoDialog(FKeepOnClose, true);
}

} // namespace pellion
