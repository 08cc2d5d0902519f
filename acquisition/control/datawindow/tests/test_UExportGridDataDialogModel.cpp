/*
 * Tests the export dialog's model: its format list and which entries can be chosen, the four
 * delimiter entries against a typed special one, the cap on decimals, the Sorvex entry added on
 * request, and the mapping between dialog entries and export formats. Options are pushed in with
 * SetExportOptions and read back with GetExportOptions. The user's clicks go through SelectFormat
 * and SelectDelimiter. The constructor flag decides whether the two spreadsheet-program entries
 * can be chosen. Ok is checked with scripted save prompts for the filter, extension, folder and
 * base name it proposes, and for what it returns when nothing is chosen or the special delimiter
 * is empty.
 */
#include "acquisition/control/datawindow/UExportGridDataDialogModel.h"

#include "testing/ScriptedUserPrompts.h"
#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace pellion;
using pellion::testing::TRecordedPrompt;
using pellion::testing::TScriptedUserPrompts;
using pellion::testing::TTempFolder;
using TExportModel = TExportGridDataDialogModel;

namespace {

// The fields are in the aggregate order of TExportOptions: format, delimiter, header flag,
// decimals.
TExportOptions ExportOptions(TExportDataFormat Format, std::string Delimiter, bool InclHeaders, std::int32_t Decimals) {
    return TExportOptions{Format, std::move(Delimiter), InclHeaders, Decimals};
}

// The struct is seeded with a format and a delimiter the defaults never produce. Any field
// GetExportOptions fails to write therefore keeps its seed and fails the comparison.
TExportOptions ReadOptions(const TExportModel& Model) {
    TExportOptions read;
    read.Format = TExportDataFormat::edfSorvexFormat;  // so that a skipped field shows
    read.Delimiter = "?";
    Model.GetExportOptions(read);
    return read;
}

} // namespace

// A model with the spreadsheet writer starts as plain text, tab, two decimals and column names.
// Four entries are listed and all can be chosen, and no Sorvex entry is listed yet.
TEST(ExportGridDataDialogModel, StartsWithTextTabTwoDecimalsAndColumnNamesAndTheFourFormats) {
    TExportModel model(true);
    EXPECT_EQ(model.FormatItems(), (TStringArray{"Text file (ASCII)", "Save as spreadsheet (.xlsx)",
                                                 "Open in spreadsheet program", "Excel v4 file (*.xls)"}));
    const TExportOptions read = ReadOptions(model);
    EXPECT_EQ(read.Format, TExportDataFormat::edfASCII);
    EXPECT_EQ(read.Delimiter, "\t");
    EXPECT_EQ(read.DecimalPlaces, 2);
    EXPECT_TRUE(read.InclHeaders);
    EXPECT_EQ(model.DelimiterIndex(), 0);
    for (std::int32_t entry = 0; entry < 4; ++entry)
        EXPECT_TRUE(model.FormatItemEnabled(entry)) << entry;
}

// The four listed characters select their entries; anything else, a blank included, is the
// special delimiter and reads back as itself.
TEST(ExportGridDataDialogModel, SetOptionsSelectsTheDelimiterEntryOrSpecialAndReadsBack) {
    struct Case {
        std::string delimiter;
        std::int32_t entry;
        std::string special;
    };
    for (const Case& c : {Case{"\t", 0, ""}, Case{",", 1, ""}, Case{":", 2, ""}, Case{";", 3, ""},
                          Case{" ", TExportModel::deSpecial, " "}, Case{"|", TExportModel::deSpecial, "|"}}) {
        SCOPED_TRACE(c.delimiter);
        // A fresh model per case, so no earlier delimiter or special text carries over.
        TExportModel model(true);
        model.SetExportOptions(ExportOptions(TExportDataFormat::edfASCII, c.delimiter, false, 5));
        EXPECT_EQ(model.DelimiterIndex(), c.entry);
        EXPECT_EQ(model.SpecialDelimiter(), c.special);
        EXPECT_EQ(model.SpecialDelimiterEnabled(), c.entry == TExportModel::deSpecial);
        const TExportOptions read = ReadOptions(model);
        EXPECT_EQ(read.Delimiter, c.delimiter);
        EXPECT_FALSE(read.InclHeaders);
        EXPECT_EQ(read.DecimalPlaces, 5);
    }
}

// Space is read back from its own entry, not from the special text. A typed ";" reads back as
// typed even though ";" also has a listed entry.
TEST(ExportGridDataDialogModel, ClickedSpaceAndTypedSpecialDelimitersReadBack) {
    TExportModel model(true);
    model.SelectDelimiter(TExportModel::deSpace);
    EXPECT_EQ(ReadOptions(model).Delimiter, " ");
    model.SelectDelimiter(TExportModel::deSpecial);
    model.SetSpecialDelimiter(";");
    EXPECT_EQ(ReadOptions(model).Delimiter, ";");
}

// Twelve decimals are capped at nine. Index 9 shows "9" and reads back as 9.
TEST(ExportGridDataDialogModel, MoreThanNineDecimalsShowNine) {
    TExportModel model(true);
    model.SetExportOptions(ExportOptions(TExportDataFormat::edfASCII, "\t", true, 12));
    EXPECT_EQ(model.DecimalIndex(), 9);
    EXPECT_EQ(TExportModel::DecimalItems()[model.DecimalIndex()], "9");
    EXPECT_EQ(ReadOptions(model).DecimalPlaces, 9);
}

// Before EnableSorvexExport, neither SetExportOptions nor SelectFormat moves the selection away
// from Excel v4. Calling the enable twice still adds one entry, the fifth, named "Sorvex".
TEST(ExportGridDataDialogModel, SorvexIsRefusedUntilEnabledAndItsEntryIsAddedOnce) {
    TExportModel model(true);
    model.SetExportOptions(ExportOptions(TExportDataFormat::edfExcelV4Format, "\t", true, 2));
    model.SetExportOptions(ExportOptions(TExportDataFormat::edfSorvexFormat, "\t", true, 2));
    EXPECT_EQ(model.FormatIndex(), TExportModel::feExcelV4);  // the selection stays
    model.SelectFormat(TExportModel::feSorvex);
    EXPECT_EQ(model.FormatIndex(), TExportModel::feExcelV4);
    EXPECT_FALSE(model.FormatItemEnabled(TExportModel::feSorvex));

    model.EnableSorvexExport();
    model.EnableSorvexExport();
    ASSERT_EQ(model.FormatItems().size(), 5u);
    EXPECT_EQ(model.FormatItems()[4], "Sorvex");
    model.SetExportOptions(ExportOptions(TExportDataFormat::edfSorvexFormat, "\t", true, 2));
    EXPECT_EQ(model.FormatIndex(), TExportModel::feSorvex);
    EXPECT_EQ(ReadOptions(model).Format, TExportDataFormat::edfSorvexFormat);
}

// The dialog's order is not the enumeration's.
TEST(ExportGridDataDialogModel, EveryEntryMapsToItsFormatAndBack) {
    // The formats in dialog order, indexed by entry 0 to 4.
    const TExportDataFormat formats[] = {TExportDataFormat::edfASCII, TExportDataFormat::edfSaveUsingExcel,
                                         TExportDataFormat::edfOpenInExcel, TExportDataFormat::edfExcelV4Format,
                                         TExportDataFormat::edfSorvexFormat};
    TExportModel model(true);
    model.EnableSorvexExport();
    for (std::int32_t entry = 0; entry < 5; ++entry) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(TExportModel::FormatOfEntry(entry), formats[entry]);
        EXPECT_EQ(TExportModel::EntryOfFormat(formats[entry]), entry);
        model.SelectFormat(entry);
        EXPECT_EQ(ReadOptions(model).Format, formats[entry]);
        // Another entry is selected first, so SetExportOptions has to move the selection back for
        // the check to pass.
        model.SelectFormat(entry == 0 ? 1 : 0);
        model.SetExportOptions(ExportOptions(formats[entry], "\t", true, 2));
        EXPECT_EQ(model.FormatIndex(), entry);
    }
    // An entry or a format outside the table throws ERangeError in either direction.
    EXPECT_THROW(TExportModel::FormatOfEntry(5), ERangeError);
    EXPECT_THROW(TExportModel::EntryOfFormat(TExportDataFormat(9)), ERangeError);
}

TEST(ExportGridDataDialogModel, TextOptionsOnlyForTextColumnNamesForAllButSorvexSpecialEditOnlyWhenBothHold) {
    struct Case {
        std::int32_t format;
        std::int32_t delimiter;
        bool text, names, special;
    };
    const Case cases[] = {
        {TExportModel::feText, 0, true, true, false},
        {TExportModel::feText, TExportModel::deSpecial, true, true, true},
        {TExportModel::feSaveUsingExcel, TExportModel::deSpecial, false, true, false},
        {TExportModel::feOpenInExcel, TExportModel::deSpecial, false, true, false},
        {TExportModel::feExcelV4, TExportModel::deSpecial, false, true, false},
        {TExportModel::feSorvex, TExportModel::deSpecial, false, false, false},
        {TExportModel::feSorvex, 0, false, false, false},
    };
    // Text options only for the text entry, column names for every entry but Sorvex, and the
    // special edit only when the text entry and the special delimiter are both selected. The
    // delimiter is set first, so the states must follow a later format change.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << "/" << c.delimiter);
        TExportModel model(true);
        model.EnableSorvexExport();
        model.SelectDelimiter(c.delimiter);
        model.SelectFormat(c.format);
        EXPECT_EQ(model.TextOptionsEnabled(), c.text);
        EXPECT_EQ(model.InclColNamesEnabled(), c.names);
        EXPECT_EQ(model.SpecialDelimiterEnabled(), c.special);
    }
}

// Without the writer, neither choosing the two spreadsheet entries nor setting their formats moves
// the selection off the text entry. The other three entries stay selectable.
TEST(ExportGridDataDialogModel, WithoutTheSpreadsheetWriterItsTwoEntriesCannotBeChosen) {
    TExportModel model(false);
    model.EnableSorvexExport();
    for (std::int32_t entry : {TExportModel::feSaveUsingExcel, TExportModel::feOpenInExcel}) {
        SCOPED_TRACE(entry);
        EXPECT_FALSE(model.FormatItemEnabled(entry));
        model.SelectFormat(entry);
        model.SetExportOptions(ExportOptions(TExportModel::FormatOfEntry(entry), "\t", true, 2));
        EXPECT_EQ(model.FormatIndex(), TExportModel::feText);
    }
    for (std::int32_t entry : {TExportModel::feText, TExportModel::feExcelV4, TExportModel::feSorvex}) {
        model.SelectFormat(entry);
        EXPECT_EQ(model.FormatIndex(), entry);
    }
}

// OK asks for the target file with the format's filter and extension, in the proposed file's
// folder with its base name.
TEST(ExportGridDataDialogModel, OkAsksForTheFileOfTheFormatInTheProposedFolder) {
    struct Case {
        std::int32_t entry;
        const char* filter;
        const char* ext;
    };
    const Case cases[] = {
        {TExportModel::feText, "Text files|*.txt|Any files|*.*", "txt"},
        {TExportModel::feSaveUsingExcel, "Excel files|*.xlsx|Any files|*.*", "xlsx"},
        {TExportModel::feExcelV4, "Excel files|*.xls|Any files|*.*", "xls"},
        {TExportModel::feSorvex, "Sorvex files|*.sxd|Any files|*.*", "sxd"},
    };
    TTempFolder folder;
    // Each case has its own prompts and model. The initial folder is the proposed file's folder
    // with a trailing slash, the offered name is its base name without extension, spaces kept, and
    // the chosen path replaces the model's file name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TScriptedUserPrompts prompts;
        prompts.ChooseFile(folder.Path("chosen.out"));
        TExportModel model(true);
        model.EnableSorvexExport();
        model.SetFileName(folder.Path("run 7.pld"));
        model.SelectFormat(c.entry);
        EXPECT_EQ(model.Ok(), mrOk);
        ASSERT_EQ(prompts.Prompts().size(), 1u);
        const TRecordedPrompt& asked = prompts.Prompts()[0];
        EXPECT_EQ(asked.Kind, TRecordedPrompt::pkSave);
        EXPECT_EQ(asked.Choice.Filter, c.filter);
        EXPECT_EQ(asked.Choice.DefaultExt, c.ext);
        EXPECT_EQ(asked.Choice.InitialDir, folder.Root() + "/");
        EXPECT_EQ(asked.Choice.FileName, "run 7");
        EXPECT_EQ(model.FileName(), folder.Path("chosen.out"));
    }
}

// A folder that does not exist gives an empty initial folder but keeps the base name. Choosing
// nothing returns mrCancel and leaves the file name unchanged.
TEST(ExportGridDataDialogModel, AProposedFileInAMissingFolderStartsNowhereWithItsBaseName) {
    TScriptedUserPrompts prompts;
    TExportModel model(true);
    model.SetFileName("/no/such/folder/data.pld");
    EXPECT_EQ(model.Ok(), mrCancel);  // nothing chosen
    ASSERT_EQ(prompts.Prompts().size(), 1u);
    EXPECT_EQ(prompts.Prompts()[0].Choice.InitialDir, "");
    EXPECT_EQ(prompts.Prompts()[0].Choice.FileName, "data");
    EXPECT_EQ(model.FileName(), "/no/such/folder/data.pld");
}

// Opening in the spreadsheet program shows no prompt, returns mrOk and keeps the proposed name.
TEST(ExportGridDataDialogModel, OpenInSpreadsheetAsksNothingAndKeepsTheName) {
    TScriptedUserPrompts prompts;
    TExportModel model(true);
    model.SetFileName("/tmp/data.pld");
    model.SelectFormat(TExportModel::feOpenInExcel);
    EXPECT_EQ(model.Ok(), mrOk);
    EXPECT_TRUE(prompts.Prompts().empty());
    EXPECT_EQ(model.FileName(), "/tmp/data.pld");
}

// Cells joined by nothing could not be told apart: OK stays until a special delimiter is typed.
TEST(ExportGridDataDialogModel, AnEmptySpecialDelimiterKeepsTheDialogOpenForText) {
    // An empty special delimiter makes Ok return mrNone with a message and no file prompt. Once
    // Excel v4 is selected the text options no longer apply, and Ok goes on to ask for the file.
    TScriptedUserPrompts prompts;
    TExportModel model(true);
    model.SelectDelimiter(TExportModel::deSpecial);
    EXPECT_EQ(model.Ok(), mrNone);
    EXPECT_EQ(prompts.MessageTexts(), std::vector<std::string>{"Please enter the special delimiter."});
    model.SelectFormat(TExportModel::feExcelV4);  // the text options do not count there
    prompts.ChooseFile("/tmp/x.xls");
    EXPECT_EQ(model.Ok(), mrOk);
}
