/*
 * Tests for TNotes, which holds a list of rich-text lines plus an integer tag and reads and writes
 * them as a versioned binary block. Helpers build blocks byte by byte in little-endian order, or
 * through WriteNotesBlock, and load them with ReadFromStream, so each test starts from notes as a
 * data file gives them. Later tests apply the system edits (header, trigger time, inserted text,
 * appended or stitched notes, string replacement) and parse the result with ReadRichTextLines to
 * check paragraphs, runs and formats. They also check that pictures, tables, links and numbered
 * lists survive those edits. The fixture tests attach a fake editor window, after which the notes
 * read and write their text through it.
 */
#include "acquisition/core/data/UNotes.h"

#include "testing/StreamBytes.h"
#include "common/UFileStreamParser.h"
#include "common/UStreams.h"
#include "platform/AnsiCodePage.h"
#include "platform/Messages.h"
#include "platform/RichText.h"
#include "rtl/DelphiRtl.h"
#include "testing/MessageRecorder.h"
#include "testing/RichTextSamples.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <tuple>
#include <vector>

using namespace pellion;
using pellion::testing::Concat;

namespace {

// The notes window as the notes see it: its content, its flag, its message target.
class TFakeEditor final : public INotesEditor {
public:
    // The window is a recording target on the given loop, so messages posted to it wait until the
    // loop processes them.
    explicit TFakeEditor(EventLoop& Loop) : FWindow(std::make_shared<pellion::testing::TRecordingTarget>(Loop)) {}

    TStringArray Content() const override { return Lines; }
    void SetContent(const TStringArray& Value) override { Lines = Value; }
    bool Modified() const override { return IsModified; }
    void SetModified(bool Value) override { IsModified = Value; }
    TargetRef Target() const override { return FWindow; }
    // Only counts calls, so tests can check that detaching or destroying the notes releases the
    // window exactly once.
    void Release() override { ++Releases; }

    // Holds only the messages the loop has already delivered, not those still pending.
    std::vector<TMessage>& Received() { return FWindow->Messages; }

    TStringArray Lines;
    bool IsModified = false;
    int Releases = 0;

private:
    std::shared_ptr<pellion::testing::TRecordingTarget> FWindow;
};

using pellion::testing::TUserLocale;

// Serializes the notes as a fresh block and returns its bytes, for comparing whole blocks.
std::vector<std::uint8_t> Bytes(const TNotes& Notes) {
    TMemoryStream stream;
    Notes.WriteToStream(stream);
    return stream.Bytes();
}

// Emits the low Size bytes of Value, lowest first; for example Le(2100, 2) gives 0x34 then 0x08,
// since 2100 is 0x0834.
std::vector<std::uint8_t> Le(std::uint64_t Value, int Size) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < Size; ++i)
        bytes.push_back(std::uint8_t(Value >> (8 * i)));
    return bytes;
}

std::vector<std::uint8_t> Raw(const std::string& Text) { return {Text.begin(), Text.end()}; }

// Each UTF-16 code unit becomes two little-endian bytes, so the byte count is twice the unit count
// (Utf16("b0") has 4 bytes).
std::vector<std::uint8_t> Utf16(const std::string& Utf8) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : Utf8ToUtf16(Utf8))
        for (std::uint8_t b : Le(unit, 2))
            bytes.push_back(b);
    return bytes;
}

// Reads from the start of a stream built over Block, without checking how much of it was consumed.
void Read(TNotes& Notes, const std::vector<std::uint8_t>& Block) {
    TMemoryStream stream(Block);
    Notes.ReadFromStream(stream);
}

// Notes as a data file gives them.
void Fill(TNotes& Notes, const TStringArray& Lines, std::int32_t Tag = 0) {
    // The stream must be rewound after writing, or ReadFromStream would start at its end.
    TMemoryStream stream;
    WriteNotesBlock(Lines, stream, Tag);
    stream.SetPosition(0);
    Notes.ReadFromStream(stream);
}

// Arial text whose second word uses colour 1 (pure red) and bold; the plain text is "mine red" at
// 20 half points.
const TStringArray RedNotes = {
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}",
    "{\\colortbl ;\\red255\\green0\\blue0;}",
    "\\viewkind4\\uc1\\pard\\f0\\fs20 mine \\cf1\\b red\\cf0\\b0\\par",
    "}"};
// Centred italic Times New Roman text in colour 1 (pure blue) at 24 half points; its plain text is
// "blue".
const TStringArray BlueNotes = {
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}}",
    "{\\colortbl ;\\red0\\green0\\blue255;}",
    "\\viewkind4\\uc1\\pard\\qc\\f0\\fs24\\cf1\\i blue\\par",
    "}"};

} // namespace

TEST(Notes, LinesAndTagRoundTripByteForByte) {
    struct Case {
        TStringArray lines;
        std::int32_t tag;
    };
    // Cases cover no lines, a negative tag, a multi-line rich-text document and non-ASCII bytes
    // with an empty line in between.
    for (const Case& c : {Case{{}, 0}, Case{{"one"}, -7}, Case{RedNotes, 123456},
                          Case{{"Caf\xC3\xA9", "", "\xC2\x81 undefined byte"}, 2}}) {
        SCOPED_TRACE(c.lines.size());
        TMemoryStream written;
        WriteNotesBlock(c.lines, written, c.tag);
        TNotes notes;
        Read(notes, written.Bytes());
        EXPECT_EQ(notes.Strings(), c.lines);
        EXPECT_EQ(notes.Tag(), c.tag);
        // Writing what was read must reproduce every byte, so reading may not normalize or
        // re-encode the lines.
        EXPECT_EQ(Bytes(notes), written.Bytes());  // an opened file's notes are saved back unchanged
    }
}

TEST(Notes, EmptyNotesWriteAStringListOfSizeZero) {
    TNotes notes;
    notes.SetTag(5);
    // The current layout: the leading 2100, version 4, a 4-byte tag, a 2-byte 112, then an 8-byte
    // count that is zero here.
    EXPECT_EQ(Bytes(notes), Concat({Le(2100, 2), Le(4, 2), Le(5, 4), Le(112, 2), Le(0, 8)}));
    TNotes read;
    // Filling first proves that reading an empty block clears earlier text rather than leaving it.
    Fill(read, {"left over"});
    Read(read, Bytes(notes));
    EXPECT_FALSE(read.ContainsText());
    EXPECT_EQ(read.Tag(), 5);
}

TEST(Notes, BackupHoldsACompleteBlockAndRestoresTheTag) {
    TNotes notes;
    Fill(notes, RedNotes, 42);
    TMemoryStream backup;
    notes.WriteBackupToStream(backup);
    // A backup is the 2100 marker and version 2 followed by the complete normal block, tag
    // included.
    EXPECT_EQ(backup.Bytes(), Concat({Le(2100, 2), Le(2, 2), Bytes(notes)}));
    TNotes restored;
    backup.SetPosition(0);
    restored.ReadBackupFromStream(backup);
    EXPECT_EQ(restored.Strings(), RedNotes);
    EXPECT_EQ(restored.Tag(), 42);
}

TEST(Notes, OlderBlocksReadAsTheirVersionsSay) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
        bool backup;
        TStringArray lines;
    };
    // Single-byte text, so the version 1 count is its byte length.
    const std::string text = "a\r\n\xE9t\xE9\r\n";  // single-byte form
    const std::string strings = "line 1\r\nline 2\r\n";
    // Versions 0 to 3 and both backup versions; none of these layouts has a tag field, so the tag
    // from Fill must survive.
    const std::vector<Case> cases = {
        {"v3", Concat({Le(2100, 2), Le(3, 2), Le(112, 2), Le(strings.size(), 8), Raw(strings)}), false,
         {"line 1", "line 2"}},
        {"v2", Concat({Le(2100, 2), Le(2, 2), Le(Utf16("Δ\r\nb").size(), 4), Utf16("Δ\r\nb")}), false, {"Δ", "b"}},
        {"v1", Concat({Le(2100, 2), Le(1, 2), Le(text.size(), 4), Raw(text)}), false, {"a", "été"}},
        {"v0", Concat({Le(2100, 2), Le(0, 2), Le(2, 4), Raw("x\r\ny")}), false, {"x", "y"}},
        {"v0 empty", Concat({Le(2100, 2), Le(0, 2), Le(0, 4)}), false, {}},
        {"backup v0", Concat({Le(2100, 2), Le(0, 2), Le(Utf16("b0").size(), 4), Utf16("b0")}), true, {"b0"}},
        {"backup v1", Concat({Le(2100, 2), Le(1, 2), Le(110, 2), Le(2, 4), Utf16("Ω1")}), true, {"Ω1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNotes notes;
    Fill(notes, {"old"}, 9);
        TMemoryStream stream(c.block);
        if (c.backup)
            notes.ReadBackupFromStream(stream);
        else
            notes.ReadFromStream(stream);
        EXPECT_EQ(notes.Strings(), c.lines);
        EXPECT_EQ(notes.Tag(), 9);  // only version 4 carries a tag
        // Each layout must consume exactly its block, with nothing left unread.
        EXPECT_EQ(stream.BytesLeft(), 0);
    }
}

TEST(Notes, AFailedReadRaisesAndKeepsTheNotes) {
    // Each block is malformed in a different field; every one must raise and leave the earlier
    // lines and tag untouched, so reading is all or nothing.
    const std::vector<std::vector<std::uint8_t>> bad = {
        Concat({Le(2100, 2), Le(5, 2)}),                                      // unknown version
        Concat({Le(2101, 2), Le(4, 2)}),                                      // another block
        Concat({Le(2100, 2), Le(4, 2), Le(1, 4), Le(112, 2), Le(1000, 8)}),   // lines past the end
        Concat({Le(2100, 2), Le(1, 2), Le(0xFFFFFFFF, 4)}),                   // negative count
        Concat({Le(2100, 2), Le(2, 2), Le(3, 4), Raw("abc")}),                // odd UTF-16 size
    };
    for (const auto& block : bad) {
        TNotes notes;
    Fill(notes, {"kept"}, 3);
        EXPECT_THROW(Read(notes, block), Exception);
        EXPECT_EQ(notes.Strings(), TStringArray{"kept"});
        EXPECT_EQ(notes.Tag(), 3);
    }
}

TEST(Notes, AddNotesOfEmptyNotesWithHeaderAndSkipChangesNothing) {
    TNotes notes;
    // The stored lines are not even valid rich text, and they must still come back as they were.
    Fill(notes, {"not even {\\rtf", "as it was"});
    TNotes empty;
    // Neither empty other notes nor a null pointer may add a header or anything else, whatever the
    // flags.
    notes.AddNotes(&empty, "Notes from other.qcmd", true, true, 12);
    notes.AddNotes(nullptr, "Notes from nothing", true, false, 12);
    EXPECT_EQ(notes.Strings(), (TStringArray{"not even {\\rtf", "as it was"}));
}

TEST(Notes, AddHeaderOnEmptyNotesLeavesOnlyTheBoldUnderlinedHeader) {
    TNotes skipped;
    // With the second argument true, a header is not added to notes that have no text.
    skipped.AddHeader("Header", true);
    EXPECT_FALSE(skipped.ContainsText());

    TNotes notes;
    notes.AddHeader("Notes from a.qcmd", false);
    // With false, empty notes get a single paragraph holding one run, the header, in bold and
    // underline.
    const TRichTextDocument document = ReadRichTextLines(notes.Strings());
    ASSERT_EQ(document.Paragraphs.size(), 1u);
    ASSERT_EQ(document.Paragraphs[0].Runs.size(), 1u);
    const TRichRun& run = document.Paragraphs[0].Runs[0];
    EXPECT_EQ(run.Text, "Notes from a.qcmd");
    EXPECT_TRUE(run.Format.Style.Bold);
    EXPECT_TRUE(run.Format.Style.Underline);
    EXPECT_FALSE(run.Format.Style.Italic);
}

TEST(Notes, AddHeaderGoesBeforeTheTextAtItsSize) {
    TNotes notes;
    Fill(notes, BlueNotes);
    // The header takes the 24 half points of the text it precedes, and its style replaces the
    // italic there instead of combining with it.
    notes.AddHeader("Head: ", true);
    const TRichTextDocument document = ReadRichTextLines(notes.Strings());
    ASSERT_EQ(document.Paragraphs.size(), 1u);
    const auto& runs = document.Paragraphs[0].Runs;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Text, "Head: ");
    EXPECT_EQ(runs[0].Format.HalfPoints, 24);
    EXPECT_TRUE(runs[0].Format.Style.Bold);
    EXPECT_FALSE(runs[0].Format.Style.Italic);  // the style is set, not added to
    EXPECT_EQ(runs[1].Text, "blue");
}

TEST(Notes, AddTriggerTimeAppendsAParagraphWithThreeDecimalsInTheLocale) {
    struct Case {
        char separator;
        const char* text;
    };
    // The seconds are rounded to three decimals (12.3456 gives 12.346) and use the decimal
    // separator of the user locale.
    for (const Case& c : {Case{'.', "Trigger set at : 12.346 seconds"}, Case{',', "Trigger set at : 12,346 seconds"}}) {
        TUserLocale locale(c.separator);
        TNotes notes;
    Fill(notes, RedNotes);
        // The time becomes a new second paragraph after "mine red".
        notes.AddTriggerTime(12.3456);
        const TRichTextDocument document = ReadRichTextLines(notes.Strings());
        ASSERT_EQ(document.Paragraphs.size(), 2u);
        EXPECT_EQ(document.Paragraphs[0].Text(), "mine red");
        EXPECT_EQ(document.Paragraphs[1].Text(), c.text);
    }
    TUserLocale locale('.');
    TNotes empty;
    empty.AddTriggerTime(0.5);
    // On empty notes the trigger time is the only text.
    EXPECT_EQ(ReadRichTextLines(empty.Strings()).PlainText(), "Trigger set at : 0.500 seconds");
}

TEST(Notes, AddTextInsertsAtThePositionWithTheStyleAndSize) {
    TNotes notes;
    Fill(notes, RedNotes);
    TFontStyles italic;
    italic.Italic = true;
    // Position 5 counts plain-text characters: "mine " has five, so the text goes in before "red".
    // Size 14 becomes 28 half points, and the font comes from the surrounding Arial text.
    notes.AddText("new ", 5, italic, 14);
    // Inserting empty text must leave the paragraph unchanged.
    notes.AddText("", 0, italic, 14);
    const TRichTextDocument document = ReadRichTextLines(notes.Strings());
    ASSERT_EQ(document.Paragraphs.size(), 1u);
    EXPECT_EQ(document.Paragraphs[0].Text(), "mine new red");
    const TRichRun& inserted = document.Paragraphs[0].Runs[1];
    EXPECT_EQ(inserted.Text, "new ");
    EXPECT_TRUE(inserted.Format.Style.Italic);
    EXPECT_EQ(inserted.Format.HalfPoints, 28);
    EXPECT_EQ(inserted.Format.Font.Name, "Arial");
}

TEST(Notes, MergedNotesKeepBothFormatsAndOneColourTable) {
    TNotes mine;
    Fill(mine, RedNotes);
    TNotes other;
    Fill(other, BlueNotes);
    // After the merge the document holds four paragraphs: the original text, the bold underlined
    // header, an empty line and the other notes' text.
    mine.AddNotes(&other, "Notes from b.qcmd", true, true, 12);

    const TStringArray lines = mine.Strings();
    int tables = 0;
    for (const std::string& line : lines)
        tables += line.find("\\colortbl") != std::string::npos ? 1 : 0;
    EXPECT_EQ(tables, 1);
    const TRichTextDocument document = ReadRichTextLines(lines);
    ASSERT_EQ(document.Paragraphs.size(), 4u);
    EXPECT_EQ(document.Paragraphs[0].Text(), "mine red");
    // Red stays red and the appended text stays blue, so colour indices were remapped and not
    // copied as they stood.
    EXPECT_EQ(document.Paragraphs[0].Runs[1].Format.Color, (TRichColor{255, 0, 0}));
    EXPECT_EQ(document.Paragraphs[1].Text(), "Notes from b.qcmd");
    EXPECT_TRUE(document.Paragraphs[1].Runs[0].Format.Style.Bold);
    EXPECT_TRUE(document.Paragraphs[1].Runs[0].Format.Style.Underline);
    EXPECT_EQ(document.Paragraphs[2].Text(), "");
    const TRichParagraph& added = document.Paragraphs[3];
    EXPECT_EQ(added.Text(), "blue");
    EXPECT_EQ(added.Alignment, TRichAlignment::raCenter);
    EXPECT_EQ(added.Runs[0].Format.Color, (TRichColor{0, 0, 255}));
    EXPECT_EQ(added.Runs[0].Format.Font.Name, "Times New Roman");
    EXPECT_TRUE(added.Runs[0].Format.Style.Italic);
}

TEST(Notes, AppendingUnreadableNotesRaisesAndChangesNothing) {
    TNotes mine;
    Fill(mine, RedNotes);
    TNotes broken;
    // A binary picture whose declared length runs past the data makes the other notes unparseable.
    Fill(broken, {"{\\rtf1 {\\pict\\bin999 x}}"});
    try {
        mine.AddNotes(&broken, "Header", true, false, 12);
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The exact message is what the user sees, so it is checked as written.
        EXPECT_EQ(e.Message(), "Unexcepted error when appending notes.");
    }
    EXPECT_EQ(mine.Strings(), RedNotes);
}

TEST(Notes, ReplaceStringsWorksOnTheStoredTextAndMarksModified) {
    TNotes notes;
    Fill(notes, RedNotes);
    // No search string occurs, so nothing is replaced and the notes must stay unmodified.
    notes.ReplaceStringsInText({"absent"}, {"x"});
    EXPECT_FALSE(notes.Modified());
    // Replacement runs on the raw lines, so control words can be replaced too; turning \cf1 into
    // \cf0 removes the red colour.
    notes.ReplaceStringsInText({"mine", "\\cf1"}, {"ours", "\\cf0"});
    EXPECT_TRUE(notes.Modified());
    const TRichTextDocument document = ReadRichTextLines(notes.Strings());
    EXPECT_EQ(document.Paragraphs[0].Text(), "ours red");
    EXPECT_FALSE(document.Paragraphs[0].Runs.back().Format.Color.has_value());
}

class NotesEditorTest : public ::testing::Test {
protected:
    // The loop queues posted messages until processPending, which lets tests inspect the queue
    // first.
    EventLoop FLoop;
    std::shared_ptr<TFakeEditor> FEditor = std::make_shared<TFakeEditor>(FLoop);
};

TEST_F(NotesEditorTest, PumpEventsArePostedToTheEditorOnly) {
    TNotes notes;
    auto event = std::make_shared<TLiqPgrmEvent>();
    event->Caption = "Pump 1 ml/min";
    // Without an editor the event is dropped: nothing reaches the loop.
    notes.PostDoPumpEventMessage(event);
    EXPECT_EQ(FLoop.pendingCount(), 0u);

    notes.SetNotesEditorForm(FEditor);
    notes.PostDoPumpEventMessage(event);
    std::weak_ptr<TLiqPgrmEvent> watched = event;
    // Dropping the test's last own reference shows that the pending message holds the event by
    // shared ownership.
    event.reset();  // the queued message keeps it alive
    ASSERT_FALSE(watched.expired());
    FLoop.processPending();
    ASSERT_EQ(FEditor->Received().size(), 1u);
    const TMessage& message = FEditor->Received()[0];
    EXPECT_EQ(message.Msg, WM_NOTES_EVENT);
    EXPECT_EQ(message.WParam, 0u);
    ASSERT_NE(message.Payload<TLiqPgrmEvent>(), nullptr);
    EXPECT_EQ(message.Payload<TLiqPgrmEvent>()->Caption, "Pump 1 ml/min");
}

TEST_F(NotesEditorTest, AttachedEditorHoldsTheLinesAndTakesTheEdits) {
    TNotes notes;
    Fill(notes, RedNotes);
    // Setting Modified before attaching checks that the flag is carried over to the window
    // together with the lines.
    notes.SetModified(true);
    notes.SetNotesEditorForm(FEditor);
    EXPECT_TRUE(notes.HasForm());
    EXPECT_EQ(FEditor->Lines, RedNotes);
    EXPECT_TRUE(FEditor->IsModified);

    FEditor->Lines = BlueNotes;  // the user edits
    // Once attached, the notes read their text from the window, so edits made there are seen at
    // once.
    EXPECT_EQ(notes.Strings(), BlueNotes);
    // Edits and reads from a stream go to the window's content too.
    notes.AddTriggerTime(1);
    EXPECT_EQ(ReadRichTextLines(FEditor->Lines).Paragraphs.size(), 2u);
    TMemoryStream stream;
    WriteNotesBlock({"from file"}, stream, 8);
    stream.SetPosition(0);
    notes.ReadFromStream(stream);
    EXPECT_EQ(FEditor->Lines, TStringArray{"from file"});

    // The modified flag is shared both ways while attached.
    notes.SetModified(false);
    EXPECT_FALSE(FEditor->IsModified);
    FEditor->IsModified = true;
    EXPECT_TRUE(notes.Modified());
    FEditor->Lines = {"closing text"};
    // Closing releases the window once, detaches it and copies its last lines and modified flag
    // back into the notes.
    notes.CloseNotesEditorForm();
    EXPECT_EQ(FEditor->Releases, 1);
    EXPECT_FALSE(notes.HasForm());
    EXPECT_TRUE(notes.Modified());
    EXPECT_EQ(notes.Strings(), TStringArray{"closing text"});
    FEditor->Lines = {"after"};
    // After closing, the notes own their copy and no longer follow the window.
    EXPECT_EQ(notes.Strings(), TStringArray{"closing text"});
}

TEST_F(NotesEditorTest, EmptyNotesLeaveTheEditorsContentAndDetachKeepsIt) {
    FEditor->Lines = {"in the window"};
    TNotes notes;
    // Attaching empty notes must not overwrite what the window already shows.
    notes.SetNotesEditorForm(FEditor);
    EXPECT_EQ(notes.Strings(), TStringArray{"in the window"});
    // Unlike closing, detaching this way does not release the window, yet the notes keep its text.
    notes.SetHasNoForm();
    EXPECT_FALSE(notes.HasForm());
    EXPECT_EQ(FEditor->Releases, 0);
    EXPECT_EQ(notes.Strings(), TStringArray{"in the window"});
}

TEST_F(NotesEditorTest, GetNotesFromFormCopiesTheContent) {
    TNotes notes;
    Fill(notes, {"old"});
    // A null form leaves the notes without a form.
    notes.GetNotesFromForm(nullptr);
    EXPECT_FALSE(notes.HasForm());
    FEditor->Lines = {"a", "b"};
    // A real form is attached, and its content replaces the notes' lines.
    notes.GetNotesFromForm(FEditor);
    EXPECT_TRUE(notes.HasForm());
    EXPECT_EQ(notes.Strings(), (TStringArray{"a", "b"}));
}

TEST_F(NotesEditorTest, AssertionsAndReleaseOnDestruction) {
    TNotes notes;
    try {
        // Both misuse cases raise assertion failures with these exact messages rather than doing
        // nothing.
        notes.SetNotesEditorForm(nullptr);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Cannot set a nil form");
    }
    try {
        notes.CloseNotesEditorForm();
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "No Notes Editor form to close");
    }
    {
        TNotes attached;
        // Destroying notes that still have a window attached releases it, as closing would.
        attached.SetNotesEditorForm(FEditor);
    }
    EXPECT_EQ(FEditor->Releases, 1);
}

namespace {

// Notes a word processor wrote: a picture (hex broken over lines), a table and a link, with
// fonts and colours that the table and link refer to by number.
const std::string NotesPicture = "{\\pict\\pngblip\\picw20\\pich20\\picwgoal300\\pichgoal300";
// A hex dump of the picture bytes, split over two lines in the notes; it is compared only as text.
const std::string NotesPictureData = "89504e470d0a1a0a0000000d4948445200000014000000140802000000";
// Two table rows whose first cell switches to font 1 and colour 2, so the edits must keep those
// table entries.
const std::string NotesTable =
    "\\trowd\\trgaph70\\trleft-70\\cellx2000\\cellx4000\\pard\\intbl\\f1\\cf2 Time\\cell Frequency\\cell\\row "
    "\\trowd\\trgaph70\\trleft-70\\cellx2000\\cellx4000\\pard\\intbl 0.5\\cell {\\b 5}\\cell\\row ";
const std::string NotesLink =
    "{\\field{\\*\\fldinst{HYPERLINK \"https://example.com/run\"}}{\\fldrslt{\\ul\\cf2 run report}}}";
// The picture begins on one line, its data fills the next two, and it closes on the second of
// them; table and link follow on lines of their own.
const TStringArray RichNotes = {
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fmodern\\fcharset0 Courier New;}}",
    "{\\colortbl ;\\red9\\green9\\blue9;\\red0\\green0\\blue255;}",
    "\\viewkind4\\uc1\\pard\\f0\\fs20 Before the picture " + NotesPicture,
    NotesPictureData,
    NotesPictureData + "}",
    "\\par",
    NotesTable,
    "\\pard see " + NotesLink + "\\par",
    "}"};

// Each kept piece, as the lines hold it, found whole in the notes' lines.
void ExpectKept(const TNotes& Notes) {
    // Lines are joined with CRLF, matching the breaks inside the picture piece below, so a piece
    // is found only if its line breaks stayed where they were.
    const std::string text = JoinTextLines(Notes.Strings());
    const std::string picture = NotesPicture + "\r\n" + NotesPictureData + "\r\n" + NotesPictureData + "}";
    for (const std::string& kept : {picture, NotesTable, NotesLink})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\nnot in\n" << text;
    // The numbers they use still name what they named.
    EXPECT_NE(text.find("{\\f1\\fmodern\\fcharset0 Courier New;}"), std::string::npos) << text;
    EXPECT_NE(text.find("{\\colortbl ;\\red9\\green9\\blue9;\\red0\\green0\\blue255;"), std::string::npos) << text;
}

} // namespace

TEST(Notes, SystemEditsKeepPicturesTablesAndLinksByteForByte) {
    TUserLocale locale('.');
    struct Edit {
        const char* name;
        void (*apply)(TNotes&);
        const char* added;
    };
    // Each system edit, including appending and stitching, must keep the rich pieces verbatim and
    // add its own text.
    const Edit edits[] = {
        {"trigger time", [](TNotes& N) { N.AddTriggerTime(1.5); }, "Trigger set at : 1.500 seconds"},
        {"text", [](TNotes& N) { N.AddText("typed", 3, TFontStyles{.Italic = true}, 12); }, "typed"},
        {"header", [](TNotes& N) { N.AddHeader("Heading", true); }, "Heading"},
        {"notes",
         [](TNotes& N) {
             TNotes other;
             Fill(other, BlueNotes);
             N.AddNotes(&other, "Notes from b.qcmd", true, true, 12);
         },
         "Notes from b.qcmd"},
        {"stitch",
         [](TNotes& N) {
             TNotes other;
             Fill(other, RichNotes);
             // Stitching joins these notes and the other under the two given headers.
             N.StitchNotes("Notes from a.qcmd", other, "Notes from b.qcmd");
         },
         "Notes from a.qcmd"},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        TNotes notes;
        Fill(notes, RichNotes);
        edit.apply(notes);
        ExpectKept(notes);
        const TRichTextDocument document = ReadRichTextLines(notes.Strings());
        EXPECT_NE(document.PlainText().find(edit.added), std::string::npos) << document.PlainText();
        EXPECT_NE(document.PlainText().find("run report"), std::string::npos);
        // And the next edit keeps them again.
        notes.AddTriggerTime(2);
        ExpectKept(notes);
    }
}

TEST(Notes, AStitchKeepsBothNotesPicturesAndChangesNothingWhenTheOtherCannotBeRead) {
    TNotes notes;
    Fill(notes, RichNotes);
    TNotes other;
    Fill(other, RichNotes);
    // Stitching notes with themselves must keep both copies of the link, so the other's pieces are
    // carried over too.
    notes.StitchNotes("Notes from a.qcmd", other, "Notes from b.qcmd");
    const std::string text = JoinTextLines(notes.Strings());
    const auto first = text.find(NotesLink);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(NotesLink, first + 1), std::string::npos);  // the other's link too

    TNotes mine;
    Fill(mine, RichNotes);
    TNotes broken;
    Fill(broken, {"{\\rtf1 {\\pict\\bin999 x}}"});
    // As with AddNotes, an unreadable other raises and leaves the notes' lines exactly as they
    // were.
    EXPECT_THROW(mine.StitchNotes("Notes from a.qcmd", broken, "Notes from b.qcmd"), Exception);
    EXPECT_EQ(mine.Strings(), RichNotes);
}

TEST(Notes, EditsOfEmptyNotesNameTheirFont) {
    TUserLocale locale('.');
    TNotes notes;
    // Editing notes with no text must write a font table whose font has a name, here Arial.
    notes.AddTriggerTime(0.5);
    const TRichTextDocument document = ReadRichTextLines(notes.Strings());
    ASSERT_EQ(document.Paragraphs.size(), 1u);
    EXPECT_EQ(document.Paragraphs[0].Runs.at(0).Format.Font.Name, "Arial");
    for (const TRichNumberedFont& font : document.Tables.Fonts)
        EXPECT_FALSE(font.Font.Name.empty());
}

TEST(Notes, GreekNotesFromAWindowsSystemKeepTheirLetters) {
    TNotes notes;
    // Notes declaring code page 1253, with one character escaped and others written as converted
    // bytes.
    Fill(notes, {"{\\rtf1\\ansi\\ansicpg1253\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset161 Arial;}}",
                 "\\viewkind4\\uc1\\pard\\f0\\fs20 \\'c4F = 5 Hz, " + AnsiToUtf8("\xE1\xE2\xE3") + "\\par", "}"});
    notes.AddTriggerTime(1);
    const std::string text = ReadRichTextLines(notes.Strings()).PlainText();
    // Only the first paragraph is compared; after the trigger time edit it must still read as the
    // expected letters, so re-encoding used the declared code page.
    EXPECT_EQ(text.substr(0, text.find('\r')), "ΔF = 5 Hz, αβγ");
}

namespace {

// The items of the notes as a reader of lists numbers them: each in a list the written notes
// hold (an \ls of their list override table, or the rich-edit control's decimal \pn), with its
// text after the notes' label.
std::vector<std::string> ListedItems(const TNotes& Notes) {
    const TRichTextDocument document = ReadRichTextLines(Notes.Strings());
    std::vector<std::string> items;
    for (const TRichParagraph& paragraph : document.Paragraphs) {
        const TRichNumbering& numbering = paragraph.Numbering;
        // A numbered paragraph counts as a list item only if its list number appears in the
        // preamble's override table as "\lsN}", or, without a list number, if its \pn group is
        // decimal.
        const bool listed =
            numbering.List != 0 ? document.Preamble.find("\\ls" + std::to_string(numbering.List) + "}") != std::string::npos
                                : numbering.Pn.find("\\pndec") != std::string::npos;
        if (paragraph.Numbered() && listed)
            items.push_back(paragraph.Text().substr(numbering.Label.size()));
    }
    return items;
}

} // namespace

// A numbered list of a word processor or the rich-edit control stays a list for every other
// reader through every system edit; what the edit adds is no item of it.
TEST(Notes, NumberedListsStayListsThroughEverySystemEdit) {
    TUserLocale locale('.');
    struct Edit {
        const char* name;
        void (*apply)(TNotes&);
        std::vector<std::string> items;
    };
    // Each edit leaves the items "one" and "two" as they are, except inserting at an item, which
    // adds to that item's text.
    const Edit edits[] = {
        {"trigger time", [](TNotes& N) { N.AddTriggerTime(1.5); }, {"one", "two"}},
        {"header", [](TNotes& N) { N.AddHeader("Heading", true); }, {"one", "two"}},
        {"text at the end", [](TNotes& N) { N.AddText("\r\nrinsed", -1, TFontStyles{}, 0); }, {"one", "two"}},
        // "Steps", the break, then the first item: text at its start goes after its number.
        {"text at an item", [](TNotes& N) { N.AddText("typed ", 6, TFontStyles{.Italic = true}, 0); },
         {"typed one", "two"}},
    };
    // Runs every edit on three sample lists: two written by word processors, one by the rich-edit
    // control.
    for (const auto& [name, sample] : {std::pair{"LibreOffice", pellion::testing::LibreOfficeNumberedList},
                                       std::pair{"Word", pellion::testing::WordNumberedList},
                                       std::pair{"rich edit", pellion::testing::RichEditNumberedList}}) {
        for (const Edit& edit : edits) {
            SCOPED_TRACE(std::string(name) + ", " + edit.name);
            TNotes notes;
            Fill(notes, SplitTextLines(sample));
            // Checks first that the sample itself reads as a two-item list, so a failure after the
            // edit is due to the edit.
            ASSERT_EQ(ListedItems(notes), (std::vector<std::string>{"one", "two"}));
            edit.apply(notes);
            EXPECT_EQ(ListedItems(notes), edit.items) << JoinTextLines(notes.Strings());
            // And the next edit keeps them again.
            notes.AddTriggerTime(2);
            EXPECT_EQ(ListedItems(notes), edit.items);
        }
    }
}

// Appended notes bring their lists: a word processor's list into lists of the notes' own, and
// the rich-edit control's numbering as well (other readers number all of a document's \pn
// items as one list), so every item stays one, numbered as in its own notes.
TEST(Notes, AppendedNotesKeepTheirListsAsInTheirOwnNotes) {
    using TItems = std::vector<std::string>;
    for (const auto& [name, sample, items] :
         {std::tuple{"LibreOffice", pellion::testing::LibreOfficeNumberedList, TItems{"one", "two", "one", "two"}},
          std::tuple{"rich edit", pellion::testing::RichEditNumberedList, TItems{"one", "two", "one", "two"}}}) {
        SCOPED_TRACE(name);
        TNotes notes;
        Fill(notes, SplitTextLines(pellion::testing::WordNumberedList));
        TNotes other;
        Fill(other, SplitTextLines(sample));
        // The appended items must stay a separate list, so the result reads as two lists of "one"
        // and "two" rather than one list of four.
        notes.AddNotes(&other, "Notes from b.qcmd", true, true, 12);
        EXPECT_EQ(ListedItems(notes), items);  // Word's two, and the appended ones
        const std::string text = ReadRichTextLines(notes.Strings()).PlainText();
        // The other notes' whole plain text must appear unchanged inside the merged text.
        EXPECT_NE(text.find(ReadRichTextLines(other.Strings()).PlainText()), std::string::npos) << text;
    }
}
