#include "acquisition/core/data/UNotes.h"

#include "common/UCmnUtil.h"
#include "common/UCmnUtilMessages.h"
#include "common/UFileStreamParser.h"
#include "platform/AnsiCodePage.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>
#include <utility>

namespace pellion {

namespace {

constexpr std::uint16_t NotesVersion = 4;
constexpr std::uint16_t NotesBlockVersion = 2;
constexpr std::int32_t MaxFontPoints = 1638;  // the largest size RTF can say (half points in 16 bits)

// Version 0 of the block: the lines run to the end of the stream.
std::string ReadRestAsAnsi(TStream& Stream) {
    std::string bytes(std::size_t(Stream.BytesLeft()), '\0');
    Stream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    return AnsiToUtf8(bytes);
}

TFontStyles HeaderStyle() {
    TFontStyles style;
    style.Bold = true;
    style.Underline = true;
    return style;
}

// What text inserted at Pos gets; in empty notes the rich-edit control's font, never a font
// without a name.
TRichCharFormat NamedFont(TRichCharFormat Format) {
    if (Format.Font.Name.empty())
        Format.Font = {"Arial", TRichFontFamily::ffSwiss, 0};
    return Format;
}

TRichCharFormat InsertFormat(const TRichTextDocument& Document, std::int64_t Pos) {
    return NamedFont(Document.FormatAt(Pos));
}

void InsertText(TRichTextDocument& Document, const std::string& AText, std::int64_t Pos, TFontStyles Style,
                std::int32_t FontSize) {
    TRichCharFormat format = InsertFormat(Document, Pos);
    format.Style = Style;
    if (FontSize > 0)
        format.HalfPoints = std::min(FontSize, MaxFontPoints) * 2;
    Document.Insert(Pos, AText, format);
}

// The header is always bold and underlined at the size found at the end.
void AppendDocument(TRichTextDocument& Document, const TRichTextDocument& Added, const std::string& Header) {
    const std::size_t paragraphs = Document.Paragraphs.size();
    if (paragraphs > 1 && !Document.Paragraphs.back().Runs.empty())
        Document.Insert(-1, "\r\n", InsertFormat(Document, -1));
    if (!Header.empty()) {
        TRichCharFormat format = InsertFormat(Document, -1);
        format.Style = HeaderStyle();
        Document.Insert(-1, "\r\n" + Header + "\r\n\r\n", format);
    }
    Document.InsertDocument(-1, Added);
}

} // namespace

TRichCharFormat INotesEditor::EndFormat() const { return ReadRichTextLines(Content()).FormatAt(-1); }

void INotesEditor::AppendParagraph(const std::string& Text, const TRichCharFormat& Format) {
    TRichTextDocument document = ReadRichTextLines(Content());
    document.AppendParagraph(Text, Format);
    SetContent(WriteRichTextLines(document));
}

void WriteNotesBlock(const TStringArray& Lines, TStream& Stream, std::int32_t Tag) {
    WriteBlockHeader(bidNotes, NotesVersion, Stream);
    WriteInt32(Tag, Stream);
    WriteStrings(Lines, Stream);
}

TNotes::~TNotes() {
    if (!FForm)
        return;
    try {
        FForm->Release();
    } catch (...) {
        // A window that fails to close while the measurement goes away has nothing left to show.
    }
}

TStringArray TNotes::Strings() const { return FForm && FLinesInForm ? FForm->Content() : FStrings; }

bool TNotes::Modified() const { return HasForm() ? FModified || FForm->Modified() : FModified; }

void TNotes::SetModified(bool Value) {
    FModified = Value;
    if (FForm)
        FForm->SetModified(Value);
}

// ---- Streams

void TNotes::WriteToStream(TStream& Stream) const { WriteNotesBlock(Strings(), Stream, FTag); }

void TNotes::ReadFromStream(TStream& Stream) {
    const std::uint16_t version = ReadBlockHeader(bidNotes, NotesVersion, Stream);
    TStringArray lines;
    std::int32_t tag = FTag;
    switch (version) {
    case 4:
        tag = ReadInt32(Stream);
        ReadStrings(lines, Stream);
        break;
    case 3: ReadStrings(lines, Stream); break;
    case 2: lines = SplitTextLines(ReadWideStr(Stream, false)); break;
    case 1: lines = SplitTextLines(ReadAnsiStr(Stream, false)); break;
    default:
        if (ReadInt32(Stream) > 0)
            lines = SplitTextLines(ReadRestAsAnsi(Stream));
        break;
    }
    FTag = tag;
    StoreLines(std::move(lines));
}

void TNotes::WriteBackupToStream(TStream& Stream) const {
    WriteBlockHeader(bidNotes, NotesBlockVersion, Stream);
    WriteToStream(Stream);
}

void TNotes::ReadBackupFromStream(TStream& Stream) {
    switch (ReadBlockHeader(bidNotes, NotesBlockVersion, Stream)) {
    case 0: StoreLines(SplitTextLines(ReadWideStr(Stream, false))); break;
    case 1: StoreLines(SplitTextLines(ReadUnicodeStr(Stream, true))); break;
    default: ReadFromStream(Stream); break;
    }
}

// ---- Edits of the rich text

TRichTextDocument TNotes::Document() const { return ReadRichTextLines(Strings()); }

void TNotes::StoreDocument(const TRichTextDocument& Document) { StoreLines(WriteRichTextLines(Document)); }

void TNotes::StoreLines(TStringArray Lines) {
    if (FForm && FLinesInForm)
        FForm->SetContent(Lines);
    else
        FStrings = std::move(Lines);
}

// A paragraph of its own, as a line added to the editor is: a raw line after the closing
// brace of the saved RTF would never be shown. With a window, the window adds it to what it
// shows: long notes are neither read nor rebuilt for a line at their end.
void TNotes::AddTriggerTime(double TriggerTime) {
    const std::string text = "Trigger set at : " + FloatToStrF(TriggerTime, 3, UserFormatSettings()) + " seconds";
    if (FForm && FLinesInForm) {
        FForm->AppendParagraph(text, NamedFont(FForm->EndFormat()));
        return;
    }
    TRichTextDocument document = Document();
    document.AppendParagraph(text, InsertFormat(document, -1));
    StoreDocument(document);
}

void TNotes::AddText(const std::string& AText, std::int64_t Pos, TFontStyles Style, std::int32_t FontSize) {
    if (AText.empty())
        return;
    TRichTextDocument document = Document();
    InsertText(document, AText, Pos, Style, FontSize);
    StoreDocument(document);
}

void TNotes::AddHeader(const std::string& AHeader, bool SkipHeaderIfNoText) {
    if ((SkipHeaderIfNoText && Strings().empty()) || AHeader.empty())
        return;
    TRichTextDocument document = Document();
    TRichCharFormat format = InsertFormat(document, 0);
    format.Style = HeaderStyle();
    document.Insert(0, AHeader, format);
    StoreDocument(document);
}

TRichTextDocument TNotes::AddedDocument(const TNotes& NotesToAdd) const {
    const TStringArray added = NotesToAdd.Strings();
    if (added.empty())
        return {};
    try {
        return ReadRichTextLines(added);
    } catch (const Exception&) {
        throw Exception("Unexcepted error when appending notes.");
    }
}

// The header is always bold and underlined at the size found at the end, whatever HeaderBold
// and HeaderFontSize say.
void TNotes::AddNotes(const TNotes* NotesToAdd, const std::string& AddedNotesHeader, bool /*HeaderBold*/,
                      bool SkipHeaderIfNoText, std::int32_t /*HeaderFontSize*/) {
    if (NotesToAdd == nullptr)
        return;
    if (NotesToAdd->Strings().empty() && SkipHeaderIfNoText)
        return;
    TRichTextDocument document = Document();
    const TRichTextDocument added = AddedDocument(*NotesToAdd);
    AppendDocument(document, added, AddedNotesHeader);
    StoreDocument(document);
}

void TNotes::StitchNotes(const std::string& OwnHeader, const TNotes& NotesToAdd, const std::string& AddedNotesHeader) {
    TRichTextDocument document = Document();
    const TRichTextDocument added = AddedDocument(NotesToAdd);
    InsertText(document, OwnHeader + "\r\n\r\n", 0, TFontStyles{.Bold = true}, 0);
    if (!NotesToAdd.Strings().empty())
        AppendDocument(document, added, AddedNotesHeader);
    StoreDocument(document);
}

// On the stored RTF itself, control words included, as the text has always been searched.
void TNotes::ReplaceStringsInText(const TStringArray& StringsToFind, const TStringArray& ReplacementStrings) {
    std::string text = JoinTextLines(Strings());
    if (!ReplaceStrings(text, StringsToFind, ReplacementStrings))
        return;
    StoreLines(SplitTextLines(text));
    SetModified(true);
}

void TNotes::PostDoPumpEventMessage(const TLiqPgrmEventPtr& AnEvent) const {
    if (!HasForm())
        return;
    SafePostMessage(FForm->Target(), WM_NOTES_EVENT, 0, AnEvent);
}

// ---- The editor window

void TNotes::SetNotesEditorForm(std::shared_ptr<INotesEditor> ANotesEditorForm) {
    Assert(ANotesEditorForm != nullptr, "Cannot set a nil form");
    const TStringArray lines = Strings();
    const bool modified = Modified();
    if (!lines.empty())
        ANotesEditorForm->SetContent(lines);
    FStrings.clear();
    FForm = std::move(ANotesEditorForm);
    FHasForm = true;
    FLinesInForm = true;
    FForm->SetModified(modified);
}

void TNotes::GetNotesFromForm(std::shared_ptr<INotesEditor> ANotesEditorForm) {
    if (!ANotesEditorForm)
        return;
    FForm = std::move(ANotesEditorForm);
    FHasForm = true;
    FLinesInForm = false;
    FStrings = FForm->Content();
}

void TNotes::CloseNotesEditorForm() {
    Assert(FForm != nullptr, "No Notes Editor form to close");
    if (FForm->Modified())
        FModified = true;
    FStrings = FForm->Content();
    std::shared_ptr<INotesEditor> form = std::exchange(FForm, nullptr);
    FHasForm = false;
    FLinesInForm = false;
    form->Release();
}

// The window is left alone; the notes keep the text it showed, which they can no longer reach.
void TNotes::SetHasNoForm() {
    if (FForm && FLinesInForm)
        FStrings = FForm->Content();
    FForm.reset();
    FHasForm = false;
    FLinesInForm = false;
}

// Notes belong to their measurement: a new measurement starts without them.
void TNotes::CopyAllAcqSettings(const TNotes& /*FromNotes*/) {}

} // namespace pellion
