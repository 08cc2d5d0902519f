#include "acquisition/ui/datawindow/UAcqCntnrFormsCombobox.h"

#include "testing/CurrentAcqDataCntnrScope.h"
#include "testing/RecordingAcqDataCntnrWindow.h"
#include "testing/ScriptedUserPrompts.h"

#include <QComboBox>

#include <gtest/gtest.h>

using namespace pellion;
using namespace pellion::testing;

// Each box lists the windows after what it held, names them as the list does, and hands back
// the window or container of an item only while it is still there.
TEST(AcqCntnrFormsCombobox, ItemsNameTheWindowsAndHoldThemWeakly) {
    TCurrentAcqDataCntnrScope scope;
    EventLoop loop;
    TRecordingAcqDataCntnrFormFactory factory(loop);
    TAcqCntnrForms forms(factory, TargetRef());
    std::shared_ptr<TAcqDataContainer> named = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    named->SetFileName(scope.Home.Path("run one.pld"));
    forms.CreateFormAndAddToList(named);
    std::shared_ptr<IAcqDataCntnrWindow> fresh = forms.CreateFormAndAddToList(MakeAcqDataCntnr<TAcqDataContainerKm>(4));
    fresh->SetCaption("Acquisition 2");

    QComboBox windows;
    windows.addItem("Other", 5);
    AddAcqDataFormsToCombobox(forms, windows);
    ASSERT_EQ(windows.count(), 3);
    EXPECT_EQ(windows.itemText(1).toStdString(), "run one.pld");
    EXPECT_EQ(windows.itemText(2).toStdString(), "Acquisition 2");
    EXPECT_EQ(AcqDataFormOfItem(windows, 1), forms.Items(0));
    EXPECT_EQ(AcqDataFormOfItem(windows, 2), fresh);
    EXPECT_EQ(AcqDataFormOfItem(windows, 0), nullptr);
    EXPECT_EQ(AcqDataFormOfItem(windows, 3), nullptr);
    EXPECT_EQ(AcqDataCntnrOfItem(windows, 1), nullptr);  // a window is not a container

    QComboBox containers;
    AddAcqDataCntnrsToCombobox(forms, containers);
    ASSERT_EQ(containers.count(), 2);
    EXPECT_EQ(containers.itemText(0).toStdString(), "run one.pld");
    EXPECT_EQ(AcqDataCntnrOfItem(containers, 0), named);
    EXPECT_EQ(AcqDataCntnrOfItem(containers, 1), fresh->AcqDataCntnr());

    // Closed windows and their measurements are not kept alive by the boxes.
    TFakeDesktop desktop;
    desktop.Shift = true;
    named.reset();
    fresh.reset();
    forms.CloseAllForms();
    EXPECT_EQ(AcqDataFormOfItem(windows, 1), nullptr);
    EXPECT_EQ(AcqDataFormOfItem(windows, 2), nullptr);
    EXPECT_EQ(AcqDataCntnrOfItem(containers, 0), nullptr);
    EXPECT_EQ(AcqDataCntnrOfItem(containers, 1), nullptr);
}
