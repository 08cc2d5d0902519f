#pragma once
// The free-text notes of one measurement: rich text kept as the lines of the RTF that a
// rich-edit control saves, stored in data files and backups (block 2100), added to by the
// system (trigger times, headers, merged notes) through the headless rich-text document, and
// edited by the user in the notes window, which the notes see only as an INotesEditor. What the
// document does not model (pictures, tables, links) passes through the system's edits untouched;
// appended notes bring theirs with the font, colour and list numbers of these notes' tables.
// Main thread only.

#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "common/UStreams.h"
#include "platform/Messages.h"
#include "platform/RichText.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pellion {

constexpr std::int16_t bidNotes = 2100;
// To the notes window: WParam 0, the TLiqPgrmEvent as payload.
constexpr std::uint32_t WM_NOTES_EVENT = 0x86BE;

// The notes window as the notes use it, free of any toolkit: its content as RTF lines, its
// modified flag, where its messages go, and its release when the notes are done with it.
class INotesEditor {
public:
    virtual ~INotesEditor() = default;

    virtual TStringArray Content() const = 0;
    virtual void SetContent(const TStringArray& Lines) = 0;
    virtual bool Modified() const = 0;
    virtual void SetModified(bool Value) = 0;
    virtual TargetRef Target() const = 0;
    // Closes and frees the window; the notes drop their reference right after.
    virtual void Release() = 0;
    // A paragraph added at the end, the way TRichTextDocument::AppendParagraph adds it, and
    // what it takes from the end of the content (FormatAt the end). A window adds it to what it
    // shows without reading or rebuilding the rest; these defaults go through the content.
    virtual TRichCharFormat EndFormat() const;
    virtual void AppendParagraph(const std::string& Text, const TRichCharFormat& Format);

protected:
    INotesEditor() = default;
    INotesEditor(const INotesEditor&) = default;
    INotesEditor& operator=(const INotesEditor&) = default;
};

// Writes block 2100 version 4 (also for line lists that are not notes, with their own tag).
void WriteNotesBlock(const TStringArray& Lines, TStream& Stream, std::int32_t Tag);

class TNotes {
public:
    TNotes() = default;
    ~TNotes();  // releases an attached window
    TNotes(const TNotes&) = delete;
    TNotes& operator=(const TNotes&) = delete;

    // With a window that shares the lines, its current content.
    TStringArray Strings() const;
    const std::shared_ptr<INotesEditor>& Form() const { return FForm; }
    bool HasForm() const { return FHasForm && FForm != nullptr; }
    bool ContainsText() const { return !Strings().empty(); }
    bool Modified() const;
    void SetModified(bool Value);
    std::int32_t Tag() const { return FTag; }
    void SetTag(std::int32_t Value) { FTag = Value; }

    void WriteToStream(TStream& Stream) const;
    void SaveToStream(TStream& Stream) const { WriteToStream(Stream); }
    // Versions 0 to 4. A failed read raises and leaves the notes as they were.
    void ReadFromStream(TStream& Stream);
    void LoadFromStream(TStream& Stream) { ReadFromStream(Stream); }
    void WriteBackupToStream(TStream& Stream) const;
    void ReadBackupFromStream(TStream& Stream);

    // A new last paragraph "Trigger set at : <seconds, three decimals> seconds".
    void AddTriggerTime(double TriggerTime);
    // Pos -1 is the end; FontSize 0 keeps the size found at Pos.
    void AddText(const std::string& AText, std::int64_t Pos, TFontStyles Style, std::int32_t FontSize);
    void AddHeader(const std::string& AHeader, bool SkipHeaderIfNoText);
    // Raises "Unexcepted error when appending notes." when NotesToAdd cannot be read; the
    // lines stay as they were on any failure.
    void AddNotes(const TNotes* NotesToAdd, const std::string& AddedNotesHeader, bool HeaderBold,
                  bool SkipHeaderIfNoText, std::int32_t HeaderFontSize);
    // A stitch's notes: OwnHeader (bold) before these notes, then NotesToAdd under its header
    // as AddNotes puts them. Both notes are read before anything changes: on failure (raised
    // as AddNotes raises) the notes stay as they were.
    void StitchNotes(const std::string& OwnHeader, const TNotes& NotesToAdd, const std::string& AddedNotesHeader);
    void ReplaceStringsInText(const TStringArray& StringsToFind, const TStringArray& ReplacementStrings);
    void PostDoPumpEventMessage(const TLiqPgrmEventPtr& AnEvent) const;

    void SetNotesEditorForm(std::shared_ptr<INotesEditor> ANotesEditorForm);
    void GetNotesFromForm(std::shared_ptr<INotesEditor> ANotesEditorForm);
    void CloseNotesEditorForm();
    void SetHasNoForm();
    void CopyAllAcqSettings(const TNotes& FromNotes);

private:
    void StoreLines(TStringArray Lines);
    TRichTextDocument Document() const;
    TRichTextDocument AddedDocument(const TNotes& NotesToAdd) const;
    void StoreDocument(const TRichTextDocument& Document);

    TStringArray FStrings;  // the own list; unused while the lines live in the window
    bool FHasForm = false;
    std::shared_ptr<INotesEditor> FForm;
    bool FModified = false;
    std::int32_t FTag = 0;
    bool FLinesInForm = false;  // the window's content is the lines (after SetNotesEditorForm)
};

} // namespace pellion
