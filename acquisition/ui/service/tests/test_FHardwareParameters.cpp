/*
 * Tests that the hardware parameters window lays a data file's records out in three grids, where
 * only the value column can be edited and each hint shows as a tooltip. It also checks that
 * "Update version" rewrites a configuration of an older minor and warns once, and that Ctrl held
 * while the form is built reveals the hexadecimal column. Each test builds its records with
 * HwpViewFileParams and runs under a TFakeDesktop, whose Ctrl flag is read when the form is
 * constructed.
 */
#include "acquisition/ui/service/FHardwareParameters.h"

#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace pellion {
namespace {

// A data file's records: a minor-1 configuration (so "Update version" has work) and a
// calibration of minor 2.
TDataFileSystemParams HwpViewFileParams(std::uint16_t ConfigMinor) {
    TDataFileSystemParams p;
    p.Config.usLength = TInstrumentParConfig::Size;
    p.Config.usAllocatedSize = TInstrumentParConfig::AllocatedSize;
    p.Config.usMinor = ConfigMinor;
    // Cnfg2 hands back a value, so the edits below reach the record only through SetCnfg2 further
    // down.
    TParConfigCnfg2 c = p.Config.Cnfg2();
    // Copies exactly nine characters with no terminator added.
    std::memcpy(c.ucSNO_unit.data(), "T6 003001", 9);
    // 4660 is 0x1234, which the hexadecimal column shows low byte first as "34 12".
    c.usPeltCurrent = 4660;
    c.usPeltSwitch = 5;
    c.ucHTC_Voltage = 11.5f;
    // Family 4 is set only from minor 3 on. With minor 2 the window shows no "Instrument family"
    // row until the version is updated.
    c.SetusIntrumentFamily(ConfigMinor >= 3 ? 4 : 0);
    p.Config.SetCnfg2(c);
    p.Calibrate.usLength = TInstrumentParCalibrate::Size;
    p.Calibrate.usMinor = 2;
    TParCalibrateCnfg2 k = p.Calibrate.Cnfg2();
    k.DacDdsGain = 500;
    k.DacDdsMax = 650;
    k.DecayDiscardTime = 40;
    p.Calibrate.SetCnfg2(k);
    p.Statistics.usLength = TInstrumentParStatistic::Size;
    p.Statistics.RunTime = 86400;
    p.Bootstat.usLength = TInstrumentParBootstat::Size;
    p.VersionText = "3.2.1.0";
    p.EepromBootVersion = {true, 1, 4};
    // Shown in the software versions text as "1.5".
    p.BootFileVersion = {true, 1, 5};
    return p;
}

// Returns the first row whose column 0 text equals Title, skipping rows that have no item there,
// or -1 when no row matches.
int HwpViewRowOf(const QTableWidget& Grid, const QString& Title) {
    for (int row = 0; row < Grid.rowCount(); ++row)
        if (Grid.item(row, 0) && Grid.item(row, 0)->text() == Title)
            return row;
    return -1;
}

} // namespace

TEST(HardwareParametersWindow, ShowsAFilesRecordsWithOnlyTheValueColumnEditableAndHintsAsTooltips) {
    pellion::testing::TFakeDesktop desktop;
    TfrmHardwareParameters form;
    // With false the update panel stays hidden. The second test passes true and sees the panel.
    form.ShowDataFileParams(HwpViewFileParams(3), false);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("System Parameters"));
    EXPECT_TRUE(form.isModal());
    EXPECT_FALSE(form.UpdatePanel()->isVisibleTo(&form));

    QTableWidget& config = *form.ConfigGrid();
    EXPECT_EQ(config.horizontalHeaderItem(0)->text(), QStringLiteral("Property"));
    EXPECT_EQ(config.horizontalHeaderItem(1)->text(), QStringLiteral("As hexadecimal"));
    EXPECT_EQ(config.horizontalHeaderItem(2)->text(), QStringLiteral("As alfanumeric"));
    // Columns 1, 3 and 4 are hidden unless Ctrl was held at creation, and the value column 2
    // stretches to fill the width.
    for (QTableWidget* grid : {form.ConfigGrid(), form.CalibrationGrid(), form.StatisticGrid()}) {
        EXPECT_TRUE(grid->isColumnHidden(1));  // Ctrl was not held
        EXPECT_TRUE(grid->isColumnHidden(3));
        EXPECT_TRUE(grid->isColumnHidden(4));
        EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    }
    const int family = HwpViewRowOf(config, QStringLiteral("Instrument family"));
    ASSERT_GE(family, 0);
    EXPECT_EQ(config.item(family, 2)->text(), QStringLiteral("4"));
    // Of the three visible columns, only the value column is editable.
    EXPECT_TRUE(config.item(family, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(config.item(family, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(config.item(family, 1)->flags() & Qt::ItemIsEditable);
    // The tooltip is the field's hint, a carriage return, then its bytes low first: 4 becomes "04
    // 00".
    EXPECT_EQ(config.item(family, 2)->toolTip(),
              QStringLiteral("0=Unknown 1=Kz 2=Km 3=Kt 4=KmorKt\rValue in hexadecimal: 04 00"));
    // The empty rows between the statistics and the boot statistics take no text.
    const QTableWidget& stat = *form.StatisticGrid();
    // The row just after "Service Signature" is one of the gap rows, whose value cell must not be
    // editable.
    const int gap = HwpViewRowOf(stat, QStringLiteral("Service Signature")) + 1;
    ASSERT_GT(gap, 0);
    EXPECT_FALSE(stat.item(gap, 2)->flags() & Qt::ItemIsEditable);
    EXPECT_NE(form.SoftwareVersions()->toPlainText().indexOf(QStringLiteral("Instrument boot file version : 1.5")), -1);
    // Neither button is enabled here, since the window only shows a file.
    EXPECT_FALSE(form.GetParamsButton()->isEnabled());  // no instrument is served
    EXPECT_FALSE(form.UpdateVersionButton()->isEnabled());
}

TEST(HardwareParametersWindow, UpdateVersionRewritesTheConfigurationAndWarns) {
    pellion::testing::TFakeDesktop desktop;
    pellion::testing::TScriptedUserPrompts prompts;
    TfrmHardwareParameters form;
    form.ShowDataFileParams(HwpViewFileParams(2), true);
    EXPECT_TRUE(form.UpdatePanel()->isVisibleTo(&form));
    ASSERT_TRUE(form.UpdateVersionButton()->isEnabled());
    EXPECT_EQ(HwpViewRowOf(*form.ConfigGrid(), QStringLiteral("Instrument family")), -1);
    form.UpdateVersionButton()->click();
    // One click uses up the update: the button turns off, the family row appears and exactly one
    // message is shown.
    EXPECT_FALSE(form.UpdateVersionButton()->isEnabled());
    EXPECT_GE(HwpViewRowOf(*form.ConfigGrid(), QStringLiteral("Instrument family")), 0);
    ASSERT_EQ(prompts.MessageTexts().size(), 1u);
    EXPECT_EQ(prompts.MessageTexts()[0], "Check instrument family (usIntrumentFamily). Now entered as Km.");
}

TEST(HardwareParametersWindow, CtrlAtCreationShowsTheHexadecimalColumnInThePicture) {
    pellion::testing::TFakeDesktop desktop;
    // Ctrl is held only while the form is constructed and released before the file is shown, so
    // the hex column's visibility is fixed at creation.
    desktop.Ctrl = true;
    TfrmHardwareParameters form;
    desktop.Ctrl = false;
    form.ShowDataFileParams(HwpViewFileParams(3), true);
    for (QTableWidget* grid : {form.ConfigGrid(), form.CalibrationGrid(), form.StatisticGrid()})
        EXPECT_FALSE(grid->isColumnHidden(1));
    const int current = HwpViewRowOf(*form.ConfigGrid(), QStringLiteral("PeltCurrentLimit [mA]"));
    ASSERT_GE(current, 0);
    EXPECT_EQ(form.ConfigGrid()->item(current, 1)->text(), QStringLiteral("34 12"));
    // Renders the window to a PNG and only checks that the image is not empty.
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(form, QStringLiteral("HardwareParameters")).isEmpty());
}

} // namespace pellion
