// The service window's parameter panel on the offscreen platform: shown by "Toggle Calibs",
// the record buttons under the password, an accepted fit through the edits, and the window set
// up for calibration, with a picture of each state.

#include "acquisition/ui/service/FAdvKSeriesAnalysis.h"
#include "acquisition/ui/service/FAdvKSeriesParamsPanel.h"

#include "acquisition/control/service/tests/AdvKSeriesStand.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/core/tests/ServiceFolderFixture.h"
#include "acquisition/ui/service/FHardwareParameters.h"
#include "instrument_link/kslnk01.h"
#include "testing/ModalWatch.h"
#include "testing/TestStandLink.h"
#include "acquisition/ui/chart/UVtChartWidget.h"
#include "testing/GrabWidget.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace pellion {
namespace {

using pellion::testing::AdvKSeriesStandTest;

// Holds the analysis window over the stand, shown, with its parameter panel reachable; the panel
// starts hidden until Toggle Calibs is clicked.
class AdvParamsPanelTest : public AdvKSeriesStandTest {
protected:
    void SetUp() override {
        AdvKSeriesStandTest::SetUp();
        FModel.reset();  // the window makes its own
        FWindow = std::make_unique<TfrmAdvKSeriesAnalysis>(*FInstr, *FDirect, FTemperature);
        FWindow->Model().Controls().NoThread = true;
        FWindow->show();
    }
    void TearDown() override {
        FWindow.reset();
        AdvKSeriesStandTest::TearDown();
    }
    // The panel belongs to the window, so the reference is good only while FWindow lives.
    TfrmAdvKSeriesParamsPanel& Panel() { return *FWindow->ParamsPanel(); }
    void Click(QPushButton* Button) {
        ASSERT_NE(Button, nullptr);
        QTest::mouseClick(Button, Qt::LeftButton);
    }
    // Finds the labelled box's line edit, selects its text and types, so the new text replaces the
    // old one instead of being appended to it.
    void Type(const char* Label, const char* Text) {
        QWidget* box = Panel().Control(QString::fromLatin1(Label));
        ASSERT_NE(box, nullptr) << Label;
        auto* edit = box->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(Text));
    }

    std::unique_ptr<TfrmAdvKSeriesAnalysis> FWindow;
};

TEST_F(AdvParamsPanelTest, ToggleCalibsShowsThePanelWhereAnAcceptedFitReachesTheGrid) {
    EXPECT_FALSE(Panel().isVisible());
    Click(FWindow->Button(QStringLiteral("Toggle Calibs")));
    ASSERT_TRUE(Panel().isVisible());
    EXPECT_EQ(Panel().Password()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Panel().Button(QStringLiteral("Set Params"))->isEnabled());  // nothing read yet
    EXPECT_TRUE(Panel().ConfigGrid()->isColumnHidden(1));
    EXPECT_FALSE(Panel().ConfigGrid()->isColumnHidden(2));

    Type("Amp factor", "52.34");
    Click(Panel().Button(QStringLiteral("Accept fit")));
    // An accepted value raises no prompt.
    EXPECT_TRUE(FPrompts.Prompts().empty());
    // 52.34 is stored as 523 and the limits read it back as 52.3, so the gain keeps one decimal
    // place and drops the rest.
    EXPECT_EQ(Panel().Params().Calibrate().Cnfg1().DacDdsGain, 523);
    EXPECT_DOUBLE_EQ(FWindow->Model().MainPcbLimitsAndValues().DriveGainMax, 52.3);
    QTableWidget* grid = Panel().CalibrationGrid();
    // The MaxDriveGain row is found by its caption in column 0, and shown fails the test if no row
    // has that caption.
    bool shown = false;
    for (std::int32_t row = 0; row < grid->rowCount(); ++row)
        if (grid->item(row, 0) && grid->item(row, 0)->text() == QStringLiteral("MaxDriveGain")) {
            EXPECT_EQ(grid->item(row, 2)->text(), QStringLiteral("523"));
            // 523 is 0x020B, and the tooltip lists its bytes low first: 0B, then 02.
            EXPECT_TRUE(grid->item(row, 2)->toolTip().contains(QStringLiteral("\nHexadecimalt = 0B 02")));
            shown = true;
        }
    EXPECT_TRUE(shown);

    // A bad number at Accept: its error box through the handler guard, the record unchanged.
    Type("Amp factor", "abc");
    Click(Panel().Button(QStringLiteral("Accept fit")));
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Kind, TMsgDlgType::mtError);
    // Still 523, so the failed accept left the earlier value in the record.
    EXPECT_EQ(Panel().Params().Calibrate().Cnfg1().DacDdsGain, 523);

    Click(Panel().Button(QStringLiteral("Offset MeasSetDac")));
    ASSERT_EQ(FPrompts.Prompts().size(), 2u);
    // This button only answers with a notice, which is the second prompt.
    EXPECT_EQ(FPrompts.Prompts()[1].Box.Text, "Not implemented");

    Panel().CalibrationPages()->setCurrentIndex(0);
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*FWindow, "AdvKSeriesParamsPanel").isEmpty());
}

// Adds up the simulated link's memory request counts for parameter and data memory, read through
// the stand's control of that name; equal sums before and after mean that no such request went
// out.
std::int32_t MemoryWrites(pellion::testing::TTestStandLink& Link) {
    const auto writes = Link.Control<decltype(KslnkSimMemoryRequests)>("KslnkSimMemoryRequests");
    return writes(0, KSLNK_MEMORY_PARAMETER, 1) + writes(0, KSLNK_MEMORY_DATA, 1);
}

// "Hdwr params" opens the system parameters window, whose Format and Set go no further than the
// panel's own "Set Params": with the password box empty they are refused with its error.
TEST_F(AdvParamsPanelTest, HdwrParamsWithoutThePasswordCannotFormatOrWrite) {
    pellion::testing::TTestServiceFolder serviceFolder;  // no unlock marker
    // The connected instrument the window serves: a K-series one on the test stand's device.
    pellion::testing::TTestStandLink link;
    TLinkDeviceOps ops{link};
    // A real K-series instrument class over the stand link, which must attach and connect before
    // the window can serve it.
    TDevicePtr<TKSeriesInstr> instr = MakeInstrument<TKSeriesInstr>(ops, link);
    ASSERT_TRUE(link.Attach(true));
    ASSERT_EQ(ops.ConnectInstrument(""), 1);
    // Counted after connecting, so requests made while connecting do not count against the window.
    const std::int32_t writesBefore = MemoryWrites(link);
    // Made current before the click and cleared right after the window closes, so that the
    // parameters window sees this instrument.
    SetCurrentInstrument(instr.get());
    Click(FWindow->Button(QStringLiteral("Toggle Calibs")));
    ASSERT_TRUE(Panel().Password()->text().isEmpty());
    pellion::testing::TModalWatch watch;
    bool served = false, setOffered = false;
    // Runs when the parameters window shows modally: it reads, tries Format and Set with Yes as
    // the answer, and then closes the window.
    watch.WhenShown<TfrmHardwareParameters>([&](TfrmHardwareParameters& w) {
        served = w.Model().Instr() != nullptr && w.UpdatePanel()->isVisibleTo(&w);
        QTest::mouseClick(w.GetParamsButton(), Qt::LeftButton);
        // Set is enabled once Get has read the parameters, so the refusal below comes from the
        // password and not from a disabled button.
        setOffered = w.SetParamsButton()->isEnabled();
        FPrompts.Answer(mrYes);  // were it asked, "erase and format all parameters?" would get Yes
        QTest::mouseClick(w.FormatButton(), Qt::LeftButton);
        QTest::mouseClick(w.SetParamsButton(), Qt::LeftButton);
        w.reject();
    });
    Click(Panel().Button(QStringLiteral("Hdwr params")));
    SetCurrentInstrument(nullptr);
    ASSERT_EQ(watch.Acted(), 1);
    EXPECT_TRUE(served);
    EXPECT_TRUE(setOffered);
    // Format and Set each end in the same password error, one error apiece.
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>(2, "Wrong password, cannot update parameters"));
    // Neither refused action sent a memory request to the link.
    EXPECT_EQ(MemoryWrites(link), writesBefore);
}

// Calibration set-up shows the panel and hides the settings, the spectrum, and the manual fit
// buttons and limits; it keeps Run filter and hides only the DC-offset page. Turning it off brings
// the manual controls back.
TEST_F(AdvParamsPanelTest, SetUpForCalibrationHidesTheManualControls) {
    FWindow->SetSetupForCalibration(true);
    EXPECT_TRUE(FWindow->Model().SetupForCalibration());
    EXPECT_TRUE(Panel().isVisible());
    EXPECT_FALSE(FWindow->SettingsPanel()->isVisible());
    EXPECT_FALSE(FWindow->Chart(TAdvChart::crtFFT)->isVisible());
    for (const char* name : {"Try fit", "Accept fit", "Accept filter", "Fit set vs set T", "Accept Values",
                             "Accept Dac fit"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Panel().Button(QString::fromLatin1(name))->isHidden());
    }
    for (const char* name : {"DAC to calibrate", "Max DAC value in fit", "Relative cut-off limit", "Min SetDacValue",
                             "Max SetDacValue"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Panel().Control(QString::fromLatin1(name))->isHidden());
    }
    EXPECT_FALSE(Panel().Button(QStringLiteral("Run filter"))->isHidden());
    QTabWidget* pages = Panel().CalibrationPages();
    // Every tab except the DC-offset one stays visible.
    for (std::int32_t i = 0; i < pages->count(); ++i)
        EXPECT_EQ(pages->isTabVisible(i), pages->tabText(i) != QStringLiteral("Decay Discard Time DC offset"));
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(*FWindow, "AdvKSeriesParamsPanelCalibration").isEmpty());

    FWindow->SetSetupForCalibration(false);
    EXPECT_TRUE(FWindow->SettingsPanel()->isVisible());
    EXPECT_FALSE(Panel().Button(QStringLiteral("Try fit"))->isHidden());
}

} // namespace
} // namespace pellion
