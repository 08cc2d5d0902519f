/*
 * Tests the export dialog: its radio groups, the enabling rules between format and delimiter, and
 * how options are set and read back. The dialog's radio buttons are reached through findChildren,
 * and clicks land on their indicators. TExportOptions is written with SetExportOptions and read
 * with GetExportOptions through ExportOptionsOf. OK asks the scripted prompts for a save file for
 * the formats that need one and keeps the chosen name in FFileName. Cancelling that choice, or
 * leaving the special delimiter empty, closes with Cancel or keeps the dialog open.
 */
#include "acquisition/ui/datawindow/FExportGridDataDialog.h"

#include "testing/GrabWidget.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pellion {
using testing::TRecordedPrompt;
using testing::TScriptedUserPrompts;

namespace {

// On the indicator: a radio button takes only clicks on its indicator and caption.
void ClickExportRadio(const TRadioGroupBox& Group, std::int32_t Index) {
    // Index follows the order findChildren returns, which the caption test checks against the
    // order of the entries on screen.
    QAbstractButton* radio = Group.findChildren<QAbstractButton*>().at(Index);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
}

QStringList ExportCaptions(const TRadioGroupBox& Group) {
    QStringList captions;
    for (const QAbstractButton* radio : Group.findChildren<QAbstractButton*>())
        captions << radio->text();
    return captions;
}

// Wraps the out-parameter call so a test can compare a single field inline.
TExportOptions ExportOptionsOf(TfrmExportGridDataDialog& Dialog) {
    TExportOptions options;
    Dialog.GetExportOptions(options);
    return options;
}

} // namespace

TEST(ExportGridDataDialog, ShowsTheFormatsAndTheTextOptionsWithTheirDefaults) {
    TfrmExportGridDataDialog dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export data"));
    EXPECT_EQ(dialog.rgFileFormat->title(), QStringLiteral("File format"));
    EXPECT_EQ(ExportCaptions(*dialog.rgFileFormat),
              (QStringList{"Text file (ASCII)", "Save as spreadsheet (.xlsx)", "Open in spreadsheet program",
                           "Excel v4 file (*.xls)"}));
    EXPECT_EQ(ExportCaptions(*dialog.rgDelimiter),
              (QStringList{"Tab", "Comma", "Colon", "Semicolon", "Space", "Special"}));
    EXPECT_EQ(dialog.rgFileFormat->ItemIndex(), 0);
    EXPECT_EQ(dialog.rgDelimiter->ItemIndex(), 0);
    // Ten decimal-count entries, with "2" chosen by default.
    EXPECT_EQ(dialog.cbDecimalCount->count(), 10);
    EXPECT_EQ(dialog.cbDecimalCount->currentText(), QStringLiteral("2"));
    EXPECT_TRUE(dialog.chbInclColNames->isChecked());
    EXPECT_TRUE(dialog.gbTextFileOptions->isEnabled());
    EXPECT_FALSE(dialog.ledtDelimiter->isEnabled());

    // Called twice, but the fifth entry is added only once: the count stays 5.
    dialog.EnableSorvexExport();
    dialog.EnableSorvexExport();
    EXPECT_EQ(dialog.rgFileFormat->ItemCount(), 5);
    EXPECT_TRUE(dialog.rgFileFormat->findChildren<QAbstractButton*>().at(4)->isVisible());
    ClickExportRadio(*dialog.rgDelimiter, 5);
    // Types the special delimiter after picking "Special", so the picture shows the edit enabled
    // and filled.
    QTest::keyClicks(dialog.ledtDelimiter, QStringLiteral("|"));
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(dialog, "ExportGridDataDialog").isEmpty());
}

// Clicks in either group change what may be edited at once.
TEST(ExportGridDataDialog, ClicksEnableTheTextOptionsTheColumnNamesAndTheSpecialEdit) {
    TfrmExportGridDataDialog dialog;
    dialog.EnableSorvexExport();
    dialog.show();
    // Only "Special" enables the delimiter edit.
    ClickExportRadio(*dialog.rgDelimiter, 5);
    EXPECT_TRUE(dialog.ledtDelimiter->isEnabled());
    // The Excel v4 entry disables the text options group together with the edit inside it, but
    // keeps the column-names box enabled.
    ClickExportRadio(*dialog.rgFileFormat, 3);
    EXPECT_FALSE(dialog.gbTextFileOptions->isEnabled());
    EXPECT_FALSE(dialog.ledtDelimiter->isEnabled());
    EXPECT_TRUE(dialog.chbInclColNames->isEnabled());
    ClickExportRadio(*dialog.rgFileFormat, 4);  // Sorvex, added later
    EXPECT_FALSE(dialog.chbInclColNames->isEnabled());
    // Going back to text re-enables the edit because "Special" is still the chosen delimiter.
    ClickExportRadio(*dialog.rgFileFormat, 0);
    EXPECT_TRUE(dialog.gbTextFileOptions->isEnabled());
    EXPECT_TRUE(dialog.ledtDelimiter->isEnabled());
    EXPECT_TRUE(dialog.chbInclColNames->isEnabled());
    ClickExportRadio(*dialog.rgDelimiter, 1);
    EXPECT_FALSE(dialog.ledtDelimiter->isEnabled());
}

TEST(ExportGridDataDialog, OptionsSetShowAsSetAndTypedOnesReadBack) {
    TfrmExportGridDataDialog dialog;
    dialog.show();
    // The fields are format, delimiter, column names and decimal places. A single space is shown
    // as the "Special" entry with " " in the edit, not as "Space". Decimal places 12 show as "9".
    dialog.SetExportOptions({TExportDataFormat::edfASCII, " ", false, 12});
    EXPECT_EQ(dialog.rgDelimiter->ItemIndex(), 5);
    EXPECT_EQ(dialog.ledtDelimiter->text(), QStringLiteral(" "));
    EXPECT_TRUE(dialog.ledtDelimiter->isEnabled());
    EXPECT_EQ(dialog.cbDecimalCount->currentText(), QStringLiteral("9"));
    EXPECT_FALSE(dialog.chbInclColNames->isChecked());
    EXPECT_EQ(ExportOptionsOf(dialog).Delimiter, " ");

    dialog.ledtDelimiter->clear();
    QTest::keyClicks(dialog.ledtDelimiter, QStringLiteral(";"));
    // Entry 4 reads back as 4 decimal places, so the entry index is the count.
    dialog.cbDecimalCount->setCurrentIndex(4);
    const TExportOptions read = ExportOptionsOf(dialog);
    EXPECT_EQ(read.Delimiter, ";");
    EXPECT_EQ(read.DecimalPlaces, 4);

    // Sorvex was never enabled on this dialog, so the format falls back to entry 0. The ","
    // delimiter is still applied and becomes entry 1.
    dialog.SetExportOptions({TExportDataFormat::edfSorvexFormat, ",", true, 2});  // not offered here
    EXPECT_EQ(dialog.rgFileFormat->ItemIndex(), 0);
    EXPECT_EQ(dialog.rgDelimiter->ItemIndex(), 1);
    dialog.SetExportOptions({TExportDataFormat::edfExcelV4Format, ",", true, 2});
    EXPECT_EQ(dialog.rgFileFormat->ItemIndex(), 3);
    EXPECT_FALSE(dialog.gbTextFileOptions->isEnabled());
}

// OK asks for the file of the chosen entry, starting at the proposed one; the scripted prompts
// keep what the save choice was handed.
TEST(ExportGridDataDialog, OkAsksForTheTargetFileOfTheEntry) {
    struct Case {
        std::int32_t entry;
        TExportDataFormat format;
        const char* filter;
        const char* ext;
    };
    testing::TTempFolder folder;
    // Each case pairs a format entry with the save filter and default extension its OK must ask
    // for; entry 2 is left out because it asks for no file.
    for (const Case& c : {Case{1, TExportDataFormat::edfSaveUsingExcel, "Excel files|*.xlsx|Any files|*.*", "xlsx"},
                          Case{3, TExportDataFormat::edfExcelV4Format, "Excel files|*.xls|Any files|*.*", "xls"},
                          Case{0, TExportDataFormat::edfASCII, "Text files|*.txt|Any files|*.*", "txt"}}) {
        SCOPED_TRACE(c.entry);
        TScriptedUserPrompts prompts;
        prompts.ChooseFile(folder.Path("export.out"));
        TfrmExportGridDataDialog dialog;
        // The proposed name reaches the save choice without its extension ("Mon run") and with its
        // folder as InitialDir, ending in "/".
        dialog.SetFileName(folder.Path("Mon run.pld"));
        dialog.open();
        ClickExportRadio(*dialog.rgFileFormat, c.entry);
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), mrOk);
        EXPECT_FALSE(dialog.isVisible());
        ASSERT_EQ(prompts.Prompts().size(), 1u);
        const TFileChoice& asked = prompts.Prompts()[0].Choice;
        EXPECT_EQ(prompts.Prompts()[0].Kind, TRecordedPrompt::pkSave);
        EXPECT_EQ(asked.Filter, c.filter);
        EXPECT_EQ(asked.DefaultExt, c.ext);
        EXPECT_EQ(asked.InitialDir, folder.Root() + "/");
        EXPECT_EQ(asked.FileName, "Mon run");
        // FFileName takes the file the prompts chose, not the proposed one.
        EXPECT_EQ(dialog.FFileName(), folder.Path("export.out"));
        EXPECT_EQ(ExportOptionsOf(dialog).Format, c.format);
    }
}

TEST(ExportGridDataDialog, OpenInSpreadsheetClosesWithOkAtOnceAndACancelledChoiceWithCancel) {
    TScriptedUserPrompts prompts;
    TfrmExportGridDataDialog opened;
    opened.SetFileName("/tmp/run.pld");
    opened.open();
    // "Open in spreadsheet program" needs no file: OK closes at once, asks nothing and keeps the
    // proposed name.
    ClickExportRadio(*opened.rgFileFormat, 2);
    QTest::mouseClick(opened.btnOK, Qt::LeftButton);
    EXPECT_EQ(opened.result(), mrOk);
    EXPECT_TRUE(prompts.Prompts().empty());
    EXPECT_EQ(opened.FFileName(), "/tmp/run.pld");
    EXPECT_EQ(ExportOptionsOf(opened).Format, TExportDataFormat::edfOpenInExcel);

    // An empty chosen file stands for a cancelled save choice. The dialog closes with mrCancel and
    // FFileName keeps its earlier value.
    prompts.ChooseFile("");  // cancels
    TfrmExportGridDataDialog cancelled;
    cancelled.SetFileName("/tmp/run.pld");
    cancelled.open();
    QTest::mouseClick(cancelled.btnOK, Qt::LeftButton);
    EXPECT_EQ(cancelled.result(), mrCancel);
    EXPECT_FALSE(cancelled.isVisible());
    EXPECT_EQ(cancelled.FFileName(), "/tmp/run.pld");
}

TEST(ExportGridDataDialog, AnEmptySpecialDelimiterKeepsTheDialogOpenAndHelpShowsItsTopic) {
    TScriptedUserPrompts prompts;
    TfrmExportGridDataDialog dialog;
    dialog.open();
    ClickExportRadio(*dialog.rgDelimiter, 5);
    // "Special" with an empty edit: OK shows a message and the dialog stays open.
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{"Please enter the special delimiter."});
    QTest::mouseClick(dialog.btnHelp, Qt::LeftButton);
    ASSERT_EQ(prompts.Prompts().size(), 2u);
    EXPECT_EQ(prompts.Prompts()[1].Kind, TRecordedPrompt::pkHelp);
    EXPECT_EQ(prompts.Prompts()[1].HelpContext, 1000010);
    QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), mrCancel);
}

} // namespace pellion
