/*
 * Holds the export dialog's choices of format, delimiter, decimal places and column names. It
 * converts them to and from TExportOptions through the dialog's entry order. Enabled states follow
 * the selected format, and the Excel entries are refused when Excel is missing. Ok checks the
 * delimiter, asks for a file name that matches the format, and remembers it for the next save
 * dialog's folder.
 */
#include "acquisition/control/datawindow/UExportGridDataDialogModel.h"

#include "common/UCmnFileUtils.h"
#include "common/UCmnUtil.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pellion {

namespace {

// The entries in the dialog's order, which is not the enumeration's.
constexpr TExportDataFormat EntryFormats[] = {
    TExportDataFormat::edfASCII,         TExportDataFormat::edfSaveUsingExcel, TExportDataFormat::edfOpenInExcel,
    TExportDataFormat::edfExcelV4Format, TExportDataFormat::edfSorvexFormat,
};

constexpr const char* NoSpecialDelimiterText = "Please enter the special delimiter.";

std::string FolderOf(const std::string& FileName) {
    const std::size_t slash = FileName.find_last_of('/');
    // Only a forward slash splits the folder off; the folder keeps its trailing slash, and a name
    // without a slash has no folder.
    return slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

bool FolderExists(const std::string& Folder) {
    std::error_code ec;
    return !Folder.empty() && std::filesystem::is_directory(Folder, ec);
}

} // namespace

TExportGridDataDialogModel::TExportGridDataDialogModel() : TExportGridDataDialogModel(IsExcelInstalled()) {}

TExportGridDataDialogModel::TExportGridDataDialogModel(bool ExcelInstalled)
    : FTextDelimiters{"\t", ",", ":", ";", " "}, FDisableUseExcelOption(!ExcelInstalled) {
    FillFormatItems();
    SetExportOptions(TExportOptions{});  // text, tab, 2 decimals, column names
}

void TExportGridDataDialogModel::FillFormatItems() {
    // A Linux desktop has no Excel: the workbook is an .xlsx that any spreadsheet program opens.
    FFormatItems = {"Text file (ASCII)", "Save as spreadsheet (." + GetExcelFileExt() + ")",
                    "Open in spreadsheet program", "Excel v4 file (*.xls)"};
}

TExportDataFormat TExportGridDataDialogModel::FormatOfEntry(std::int32_t Entry) {
    // Throws for an index outside the five listed formats rather than returning a default.
    if (Entry < 0 || Entry >= std::int32_t(std::size(EntryFormats)))
        throw ERangeError("Export format entry " + std::to_string(Entry) + " out of range");
    return EntryFormats[Entry];
}

std::int32_t TExportGridDataDialogModel::EntryOfFormat(TExportDataFormat Format) {
    const auto* found = std::find(std::begin(EntryFormats), std::end(EntryFormats), Format);
    if (found == std::end(EntryFormats))
        throw ERangeError("Unknown export format " + std::to_string(std::int32_t(Format)));
    return std::int32_t(found - std::begin(EntryFormats));
}

bool TExportGridDataDialogModel::FormatItemEnabled(std::int32_t Entry) const {
    if (Entry < 0 || Entry >= std::int32_t(FFormatItems.size()))
        return false;
    // Without Excel the two spreadsheet entries stay listed but cannot be selected.
    return !(FDisableUseExcelOption && (Entry == feSaveUsingExcel || Entry == feOpenInExcel));
}

const TStringArray& TExportGridDataDialogModel::DelimiterItems() {
    static const TStringArray items{"Tab", "Comma", "Colon", "Semicolon", "Space", "Special"};
    return items;
}

const TStringArray& TExportGridDataDialogModel::DecimalItems() {
    static const TStringArray items{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    return items;
}

void TExportGridDataDialogModel::SelectFormat(std::int32_t Entry) {
    // A disabled or unknown entry is ignored, leaving the previous format selected.
    if (FormatItemEnabled(Entry))
        FFormatIndex = Entry;
}

void TExportGridDataDialogModel::SelectDelimiter(std::int32_t Entry) {
    if (Entry >= 0 && Entry <= deSpecial)
        FDelimiterIndex = Entry;
}

void TExportGridDataDialogModel::SetDecimalIndex(std::int32_t Value) {
    FDecimalIndex = std::clamp(Value, 0, MaxDecimalPlaces);
}

bool TExportGridDataDialogModel::TextOptionsEnabled() const { return FFormatIndex == feText; }

bool TExportGridDataDialogModel::InclColNamesEnabled() const { return FFormatIndex != feSorvex; }

bool TExportGridDataDialogModel::SpecialDelimiterEnabled() const {
    return TextOptionsEnabled() && FDelimiterIndex == deSpecial;
}

void TExportGridDataDialogModel::EnableSorvexExport() {
    // Guarded so that repeated calls add the entry once.
    if (FSorvexFormatEnabled)
        return;
    FFormatItems.push_back("Sorvex");
    FSorvexFormatEnabled = true;
}

void TExportGridDataDialogModel::SetExportOptions(const TExportOptions& Value) {
    // A format whose entry is disabled, such as Sorvex before EnableSorvexExport or an Excel
    // format without Excel, leaves the selected format as it was.
    SelectFormat(EntryOfFormat(Value.Format));
    // Only tab, comma, colon and semicolon have entries that a set selects: a blank, like any
    // other text, shows as the special delimiter.
    const auto listed = std::find(FTextDelimiters.begin(), FTextDelimiters.begin() + deSpace, Value.Delimiter);
    if (listed != FTextDelimiters.begin() + deSpace) {
        FDelimiterIndex = std::int32_t(listed - FTextDelimiters.begin());
    } else {
        FDelimiterIndex = deSpecial;
        FSpecialDelimiter = Value.Delimiter;
    }
    FInclColNames = Value.InclHeaders;
    SetDecimalIndex(std::min(Value.DecimalPlaces, MaxDecimalPlaces));
}

void TExportGridDataDialogModel::GetExportOptions(TExportOptions& Options) const {
    // Throws ERangeError if the selected index is outside the entry table.
    Options.Format = FormatOfEntry(FFormatIndex);
    // A special delimiter can be empty here; Ok refuses that only for text export.
    Options.Delimiter = FDelimiterIndex == deSpecial ? FSpecialDelimiter : FTextDelimiters[FDelimiterIndex];
    Options.InclHeaders = FInclColNames;
    Options.DecimalPlaces = FDecimalIndex;
}

TFileChoice TExportGridDataDialogModel::SaveChoiceOfFormat(TExportDataFormat Format) const {
    TFileChoice choice;
    switch (Format) {
    case TExportDataFormat::edfExcelV4Format:
        choice.Filter = "Excel files|*.xls|Any files|*.*";
        choice.DefaultExt = "xls";
        break;
    case TExportDataFormat::edfSaveUsingExcel:
        choice.DefaultExt = GetExcelFileExt();
        choice.Filter = "Excel files|*." + choice.DefaultExt + "|Any files|*.*";
        break;
    case TExportDataFormat::edfSorvexFormat:
        choice.Filter = "Sorvex files|*.sxd|Any files|*.*";
        choice.DefaultExt = "sxd";
        break;
    default:
        choice.Filter = "Text files|*.txt|Any files|*.*";
        choice.DefaultExt = "txt";
        break;
    }
    const std::string folder = FolderOf(FFileName);
    // A folder that no longer exists is left out, so the choice then carries no initial directory.
    if (FolderExists(folder))
        choice.InitialDir = folder;
    choice.FileName = ExtractFileBaseName(FFileName);
    return choice;
}

TModalResult TExportGridDataDialogModel::Ok() {
    TExportOptions options;
    GetExportOptions(options);
    // Opening in a spreadsheet program needs no file, so no prompt is shown.
    if (options.Format == TExportDataFormat::edfOpenInExcel)
        return mrOk;
    // Cells joined by nothing could not be told apart again.
    if (options.Format == TExportDataFormat::edfASCII && options.Delimiter.empty()) {
        ShowWarning(NoSpecialDelimiterText);
        // mrNone keeps the dialog open so the user can enter a delimiter.
        return mrNone;
    }
    TFileChoice choice = SaveChoiceOfFormat(options.Format);
    if (!UserPrompts().SaveFile(choice))
        return mrCancel;
    // The chosen name is kept, so the next save dialog starts in its folder with its name.
    FFileName = choice.FileName;
    return mrOk;
}

} // namespace pellion
