/*
 * Checks that the connection-info dialog made by the views controller outlives the user's close.
 * After the close, the loop's pending work and the deferred deletes, the window still exists but
 * is hidden. The next message shows it again, and it is freed only when the returned view is
 * reset.
 */
#include "acquisition/ui/controllers/UAcqCtrlrViews.h"

#include "acquisition/ui/dialogs/FInfoDialog.h"
#include "testing/GrabWidget.h"

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace pellion {
namespace {

// Finds the first visible top-level info dialog, or null when none is showing.
TfrmInfoDialog* ShownInfoDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = dynamic_cast<TfrmInfoDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST(AcqCtrlrViews, TheConnectionDialogOutlivesItsCloseAndShowsTheNextWarning) {
    EventLoop loop;
    SetMainEventLoop(&loop);
    // Clears the main event loop on every exit from the test, including a failed ASSERT.
    struct TUnset {
        ~TUnset() { SetMainEventLoop(nullptr); }
    } unset;
    TAcqCtrlrViews views(loop, nullptr, nullptr, nullptr);
    EXPECT_EQ(views.AcqCntnrForms(), nullptr);
    std::unique_ptr<IInfoDialogView> dialog = views.CreateConnectionInfoDialog();
    dialog->SetInfoMessage("Connection Error", "Instrument was connected but the following errors were reported "
                                               "during the connection process: \r\nBoot image is old\r\n", 20);
    QPointer<TfrmInfoDialog> shown = ShownInfoDialog();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Connection Error"));
    EXPECT_FALSE(testing::GrabWidgetToPng(*shown, QStringLiteral("ConnectionErrorDialog")).isEmpty());

    shown->close();
    loop.processPending();
    // Runs any deleteLater queued by the close, so a dialog freed on close would read as a null
    // QPointer just below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(shown);  // kept by its owner, not freed by the close
    EXPECT_FALSE(shown->isVisible());
    dialog->SetInfoMessage("Connection Error", "The next warning", 20);
    EXPECT_TRUE(shown->isVisible());
    dialog.reset();
    EXPECT_FALSE(shown);
}

} // namespace
} // namespace pellion
