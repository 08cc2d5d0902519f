#pragma once
// The rules of the export dialog: the formats it offers and how its entries map to the export
// formats, the text options and when they may be changed, and what "OK" asks for: the target
// file, through the save choice of the window services. It writes nothing itself.
// GUI thread only.

#include "acquisition/core/data/USaveGridData.h"
#include "common/UUserPrompts.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>

namespace pellion {

class TExportGridDataDialogModel {
public:
    // ExcelInstalled false disables the two entries that need the spreadsheet writer.
    explicit TExportGridDataDialogModel(bool ExcelInstalled);
    TExportGridDataDialogModel();  // as IsExcelInstalled() answers

    static constexpr std::int32_t HelpContext = 1000010;
    // The format entries; Sorvex only after EnableSorvexExport.
    static constexpr std::int32_t feText = 0;
    static constexpr std::int32_t feSaveUsingExcel = 1;
    static constexpr std::int32_t feOpenInExcel = 2;
    static constexpr std::int32_t feExcelV4 = 3;
    static constexpr std::int32_t feSorvex = 4;
    // The delimiter entries: the first five are FTextDelimiters, the last takes the edit's text.
    static constexpr std::int32_t deSpace = 4;
    static constexpr std::int32_t deSpecial = 5;
    static constexpr std::int32_t MaxDecimalPlaces = 9;

    static TExportDataFormat FormatOfEntry(std::int32_t Entry);
    static std::int32_t EntryOfFormat(TExportDataFormat Format);

    const TStringArray& FormatItems() const { return FFormatItems; }
    bool FormatItemEnabled(std::int32_t Entry) const;
    static const TStringArray& DelimiterItems();
    static const TStringArray& DecimalItems();  // "0" .. "9"

    // The selection, as the controls show it. A format entry that is not offered (or not
    // enabled) is refused and the selection stays.
    std::int32_t FormatIndex() const { return FFormatIndex; }
    void SelectFormat(std::int32_t Entry);
    std::int32_t DelimiterIndex() const { return FDelimiterIndex; }
    void SelectDelimiter(std::int32_t Entry);  // outside the list: refused
    const std::string& SpecialDelimiter() const { return FSpecialDelimiter; }
    void SetSpecialDelimiter(const std::string& Value) { FSpecialDelimiter = Value; }
    std::int32_t DecimalIndex() const { return FDecimalIndex; }
    void SetDecimalIndex(std::int32_t Value);  // clamped to 0..9
    bool InclColNames() const { return FInclColNames; }
    void SetInclColNames(bool Value) { FInclColNames = Value; }

    // The enabling, always that of the current selection.
    bool TextOptionsEnabled() const;
    bool InclColNamesEnabled() const;
    bool SpecialDelimiterEnabled() const;

    void EnableSorvexExport();  // adds the entry once
    bool SorvexFormatEnabled() const { return FSorvexFormatEnabled; }

    void SetExportOptions(const TExportOptions& Value);
    void GetExportOptions(TExportOptions& Options) const;

    // The proposed, and after "OK" the chosen, target file.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }

    // "OK": mrOk when the dialog may close with OK (a file chosen, or none needed), mrCancel
    // when the save choice was cancelled, mrNone when the options are incomplete (said in a
    // box; the dialog stays).
    TModalResult Ok();

private:
    void FillFormatItems();
    TFileChoice SaveChoiceOfFormat(TExportDataFormat Format) const;

    TStringArray FTextDelimiters;
    bool FDisableUseExcelOption;
    std::string FFileName;
    bool FSorvexFormatEnabled = false;

    TStringArray FFormatItems;
    std::int32_t FFormatIndex = feText;
    std::int32_t FDelimiterIndex = 0;
    std::string FSpecialDelimiter;
    std::int32_t FDecimalIndex = 2;
    bool FInclColNames = true;
};

} // namespace pellion
