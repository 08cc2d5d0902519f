// Reads the notes from arbitrary bytes: the first byte picks the reader (0: block 2100,
// 1: its backup form, 2: the rich text itself). A block read must either raise one of our
// exceptions, leaving the notes exactly as they were, or give notes that write a block which
// reads back to the same block. Rich text that reads must write 7-bit RTF that reads back to
// the same document, an edit of it must write its opaque groups and tables again whole, and
// appending it to other notes either works or raises and changes nothing. An edit keeps every
// item of a numbered list; appended to itself it reads back the same.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/data/UNotes.h"
#include "common/UStreams.h"
#include "platform/RichText.h"
#include "rtl/UCmnTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

const TStringArray KeptLines = {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red1\\green2\\blue3;}",
                                "\\pard\\f0\\cf1 kept\\par", "}"};

std::vector<std::uint8_t> BlockOf(const TNotes& Notes) {
    TMemoryStream stream;
    Notes.WriteToStream(stream);
    return stream.Bytes();
}

void Keep(TNotes& Notes) {
    TMemoryStream stream;
    WriteNotesBlock(KeptLines, stream, 77);
    stream.SetPosition(0);
    Notes.ReadFromStream(stream);
}

std::size_t NumberedItems(const TRichTextDocument& Document) {
    return std::size_t(std::ranges::count_if(Document.Paragraphs, &TRichParagraph::Numbered));
}

// An edit changes only what it adds: every opaque group and table is written again whole, and
// every item of a numbered list stays one.
void CheckEditKeepsOpaque(TRichTextDocument Document) {
    const std::size_t items = NumberedItems(Document);
    std::vector<std::string> opaque;
    for (const TRichParagraph& paragraph : Document.Paragraphs) {
        if (!paragraph.Opaque.empty())
            opaque.push_back(paragraph.Opaque);
        for (const TRichRun& run : paragraph.Runs)
            if (!run.Opaque.empty())
                opaque.push_back(run.Opaque);
    }
    Document.Insert(0, "Head\r\n", {});
    Document.Insert(-1, "\r\nTrigger set at : 1.000 seconds", Document.FormatAt(-1));
    const std::string written = WriteRichText(Document);
    for (const std::string& kept : opaque)
        if (written.find(kept) == std::string::npos)
            Fail("an edit lost an opaque group or table");
    // The bullets' list joins the document's list tables as written and leaves them as read.
    const TRichTextDocument read = ReadRichText(written);
    if (read.Preamble != Document.Preamble)
        Fail("an edit lost the preamble");
    if (NumberedItems(read) != items)
        Fail("an edit lost an item of a numbered list");
}

// Appended to itself, the copy's fonts, colours and lists become the document's own under new
// numbers: it writes RTF that reads back to the same paragraphs, and the first copy's items
// stay items.
void CheckAppendedToItself(const TRichTextDocument& Document) {
    if (Document.Paragraphs.empty())
        return;
    TRichTextDocument twice = Document;
    twice.Insert(-1, "\r\n", twice.FormatAt(-1));
    twice.InsertDocument(-1, Document);
    const TRichTextDocument read = ReadRichText(WriteRichText(twice));
    if (read.Paragraphs != twice.Paragraphs)
        Fail("a document appended to itself does not read back the same");
    if (NumberedItems(read) < NumberedItems(Document))
        Fail("appending a document to itself lost an item of its own");
}

void CheckRichText(const TStringArray& Lines) {
    TRichTextDocument document;
    try {
        document = ReadRichTextLines(Lines);
    } catch (const ERichTextError&) {
        return;
    }
    const std::string written = WriteRichText(document);
    for (char c : written)
        if (static_cast<unsigned char>(c) >= 0x80)
            Fail("the writer left a byte outside 7 bits");
    if (ReadRichText(written) != document)
        Fail("written rich text does not read back to the same document");
    CheckEditKeepsOpaque(document);
    CheckAppendedToItself(document);
}

void CheckAppend(const TNotes& Added) {
    TNotes notes;
    Keep(notes);
    try {
        notes.AddNotes(&Added, "Header", true, false, 10);
    } catch (const Exception&) {
        if (notes.Strings() != KeptLines)
            Fail("a failed append changed the notes");
        return;
    }
    CheckRichText(notes.Strings());
}

void FuzzBlock(const std::uint8_t* Data, std::size_t Size, bool Backup) {
    TNotes notes;
    Keep(notes);
    const std::vector<std::uint8_t> before = BlockOf(notes);
    try {
        TMemoryStream stream(std::vector<std::uint8_t>(Data, Data + Size));
        if (Backup)
            notes.ReadBackupFromStream(stream);
        else
            notes.ReadFromStream(stream);
    } catch (const Exception&) {
        if (BlockOf(notes) != before)
            Fail("a failed read changed the notes");
        return;
    }
    const std::vector<std::uint8_t> written = BlockOf(notes);
    TNotes again;
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    if (BlockOf(again) != written)
        Fail("the notes read do not write and read back the same");
    CheckRichText(notes.Strings());
    CheckAppend(notes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    switch (Data[0] % 3) {
    case 0: FuzzBlock(Data + 1, Size - 1, false); break;
    case 1: FuzzBlock(Data + 1, Size - 1, true); break;
    default: {
        const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);
        CheckRichText(SplitTextLines(text));
        break;
    }
    }
    return 0;
}
