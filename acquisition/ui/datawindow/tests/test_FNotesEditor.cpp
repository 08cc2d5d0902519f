/*
 * Tests the acquisition notes view with a fake clock, a scripted prompt recorder and a stop watch
 * that starts with the fixture. The view shows notes read from rich-text lines; ContentLines
 * writes them back and NotesModel reads them into a document model to compare runs and formats.
 * Time stamps use the stop watch once EnableTimeStamp has been called, and a TNotes object
 * attached to the view posts pump events and trigger times to it or copies its text back. Several
 * tests check that setting notes again replaces the shown document, that kept content survives
 * saving, and that undo never removes the notes that were set.
 */
#include "acquisition/ui/datawindow/FNotesEditor.h"

#include "acquisition/control/datawindow/UNotesEditorModel.h"
#include "acquisition/ui/datawindow/UNotesTextEdit.h"
#include "common/UCmnUtilMessages.h"
#include "common/UStreams.h"
#include "testing/GrabWidget.h"
#include "testing/RaisedMessage.h"
#include "testing/RichTextSamples.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

using namespace pellion;

namespace {

// Converts hours, minutes and seconds to milliseconds: NotesMs(0, 1, 5) is 65000 and NotesMs(2, 3,
// 4) is 7384000.
constexpr std::int64_t NotesMs(int H, int M, int S) { return ((H * 60 + M) * 60 + S) * 1000; }

// A notes view on a fake clock; the acquisition's stop watch starts with the fixture.
class NotesEditorTest : public ::testing::Test {
protected:
    // Shown at a fixed size so that layout-dependent results, such as wrapped display lines, are
    // stable.
    NotesEditorTest() {
        FForm.resize(640, 360);
        FForm.show();
    }

    // Dereferences without a check, so an action name that does not exist crashes the test instead
    // of failing it.
    QAction& NotesAction(const char* Name) { return *FForm.findChild<QAction*>(QString::fromLatin1(Name)); }
    std::string NotesShown() { return FForm.Editor().toPlainText().toStdString(); }
    TRichTextDocument NotesModel() { return ReadRichTextLines(FForm.ContentLines()); }
    void NotesType(const QString& Text) { QTest::keyClicks(FForm.Editor().viewport(), Text); }
    void NotesSelect(int Anchor, int Position) {
        QTextCursor cursor = FForm.Editor().textCursor();
        cursor.setPosition(Anchor);
        cursor.setPosition(Position, QTextCursor::KeepAnchor);
        FForm.Editor().setTextCursor(cursor);
    }
    static TLiqPgrmEventPtr NotesPumpEvent(const std::string& Caption) {
        auto event = std::make_shared<TLiqPgrmEvent>();
        event->Caption = Caption;
        return event;
    }

    // Members are built in declaration order, so FWatch and FLoop are created after FUseFake has
    // taken FFake, and FForm comes last on FLoop.
    FakeClock FFake{5'000'000};
    ScopedClock FUseFake{FFake};
    THighPerformanceStopWatch FWatch;
    EventLoop FLoop{FFake};
    pellion::testing::TScriptedUserPrompts FPrompts;
    TfrmNotesEditor FForm{nullptr, &FLoop};
};

} // namespace

TEST_F(NotesEditorTest, FormIsTheAcquisitionNotesView) {
    EXPECT_EQ(FForm.windowTitle(), QStringLiteral("Acquisition notes"));
    EXPECT_EQ(FForm.BackgroundText(), "N");
    EXPECT_EQ(FForm.ActionTag(), 10);
    EXPECT_TRUE(FForm.Included());
    EXPECT_EQ(FForm.Editor().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(NotesAction("tbntTimeStamp").isVisible());
    EXPECT_EQ(NotesAction("BulletsButton").toolTip(), QStringLiteral("Bullets"));
    EXPECT_EQ(NotesAction("BulletsButton").statusTip(), QStringLiteral("Enter bullet mode"));
    FForm.EnableTimeStamp(&FWatch);
    EXPECT_TRUE(NotesAction("tbntTimeStamp").isVisible());
    EXPECT_TRUE(NotesAction("tbtnTimeStampSeparator").isVisible());
    FForm.DisableTimeStamp();
    EXPECT_FALSE(NotesAction("tbntTimeStamp").isEnabled());
    EXPECT_FALSE(NotesAction("tbtnTimeStampSeparator").isVisible());
}

TEST_F(NotesEditorTest, PumpEventThroughTheNotesStampsTheEndAndLeavesTheSelection) {
    TNotes notes;
    notes.SetNotesEditorForm(FForm.NotesEditor());
    NotesType(QStringLiteral("abc"));
    NotesSelect(1, 2);
    FForm.EnableTimeStamp(&FWatch);
    FFake.advance(NotesMs(0, 1, 5));
    // Posting only queues the event; the view text changes when FLoop processes it.
    notes.PostDoPumpEventMessage(NotesPumpEvent("caption"));
    EXPECT_EQ(NotesShown(), "abc");  // posted, not yet handled
    FLoop.processPending();
    // 65 s is stamped as "1:05". The stamp goes on a new line at the end, followed by two spaces,
    // the caption and a tab, while the user's selection of "b" is restored.
    EXPECT_EQ(NotesShown(), "abc\n1:05  caption\t");
    EXPECT_EQ(FForm.Editor().textCursor().selectedText(), QStringLiteral("b"));
    EXPECT_EQ(notes.Strings(), FForm.ContentLines());
    notes.SetHasNoForm();
}

TEST_F(NotesEditorTest, TimeStampButtonPutsTheCaretAfterTheStamp) {
    NotesType(QStringLiteral("first"));
    NotesSelect(0, 0);
    FForm.EnableTimeStamp(&FWatch);
    FFake.advance(NotesMs(2, 3, 4));
    NotesAction("tbntTimeStamp").trigger();
    // With hours present the stamp becomes "2:03:04". The caret ends after the stamp's tab even
    // though it stood at the start before.
    EXPECT_EQ(NotesShown(), "first\n2:03:04  \t");
    EXPECT_EQ(FForm.Editor().textCursor().position(), static_cast<int>(NotesShown().size()));
    EXPECT_FALSE(FForm.Editor().textCursor().hasSelection());
}

TEST_F(NotesEditorTest, WithoutAClockNothingIsStamped) {
    NotesType(QStringLiteral("x"));
    FFake.advance(NotesMs(0, 0, 9));
    // No stop watch has been given yet, so neither the direct call nor the posted event adds
    // anything; after DisableTimeStamp it stays that way.
    FForm.AddTimeStamp("event", true);
    ASSERT_TRUE(SafePostMessage(FForm.NotesTarget(), WM_NOTES_EVENT, 1, NotesPumpEvent("event")));
    FLoop.processPending();
    FForm.EnableTimeStamp(&FWatch);
    FForm.DisableTimeStamp();
    FForm.AddTimeStamp("event", true);
    EXPECT_EQ(NotesShown(), "x");
}

TEST_F(NotesEditorTest, AStampInEmptyNotesIsTheFirstLine) {
    FForm.EnableTimeStamp(&FWatch);
    FFake.advance(NotesMs(0, 0, 7));
    FForm.AddTimeStamp("start", false);
    // In empty notes the stamp opens the first line, with no leading line break; 7 s shows as
    // "0:07".
    EXPECT_EQ(NotesShown(), "0:07  start\t");
}

TEST_F(NotesEditorTest, OtherNotesEventsRaiseAndTheGuardShowsThem) {
    TMessage message(WM_NOTES_EVENT, 2, NotesPumpEvent("x"));
    // A direct call raises the message. The same event posted through the loop is caught and shown
    // to the user instead.
    EXPECT_EQ(pellion::testing::RaisedMessage([&] { FForm.WMNotesEvent(message); }), "Unimplemented Notes event (2).");
    ASSERT_TRUE(SafePostMessage(FForm.NotesTarget(), WM_NOTES_EVENT, 2, NotesPumpEvent("x")));
    FLoop.processPending();
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{"Unimplemented Notes event (2)."});
}

TEST_F(NotesEditorTest, CaretPanelCountsLinesAndColumnsFromOne) {
    NotesType(QStringLiteral("first line"));
    QTest::keyClick(FForm.Editor().viewport(), Qt::Key_Return);
    NotesType(QStringLiteral("second"));
    NotesSelect(13, 13);  // before the third character of line 2
    EXPECT_EQ(FForm.CaretPositionText(), "Line:   2   Col:   3");
}

// A paragraph wrapped on the screen counts as several lines, as the rich-edit control counts.
TEST_F(NotesEditorTest, CaretPanelCountsDisplayLines) {
    FForm.resize(200, 300);
    QApplication::processEvents();
    // Two 60-character words cannot fit in a 200-pixel-wide editor, so the first paragraph wraps
    // over several display lines.
    FForm.SetContentLines({"{\\rtf1 " + std::string(60, 'w') + " " + std::string(60, 'w') + "\\par next\\par}"});
    const int next = static_cast<int>(FForm.Editor().document()->lastBlock().position());
    NotesSelect(next + 1, next + 1);
    const int wrapped = FForm.Editor().document()->firstBlock().layout()->lineCount();
    ASSERT_GT(wrapped, 1);
    // The caret sits one character into the last paragraph, so it is on display line wrapped + 1,
    // column 2.
    EXPECT_EQ(FForm.CaretPositionText(), NotesCaretPositionText(wrapped + 1, 2));
}

TEST_F(NotesEditorTest, ScriptButtonsSetTheOffsetInTwips) {
    // The expected values assume 96 dpi, which gives 1440 / 96 = 15 twips per pixel.
    ASSERT_EQ(FForm.Editor().logicalDpiY(), 96);
    NotesType(QStringLiteral("E = mc2"));
    NotesSelect(6, 7);
    QSpinBox& offset = *FForm.findChild<QSpinBox*>(QStringLiteral("edtYOffset"));
    EXPECT_EQ(offset.value(), 4);
    NotesAction("btnSuperscript").trigger();
    // An offset of 4 pixels gives 4 × 15 = 60 twips, or 3 points, which the model saves as 6
    // half-points.
    EXPECT_EQ(FForm.SelYOffsetTwips(), 60);
    EXPECT_EQ(NotesModel().Paragraphs[0].Runs.back().Format.Offset, 6);
    NotesAction("btnSubscript").trigger();
    EXPECT_FALSE(NotesAction("btnSuperscript").isChecked());
    EXPECT_EQ(FForm.SelYOffsetTwips(), -60);
    NotesAction("btnSubscript").trigger();  // released
    // Releasing the pressed script button removes the offset, and the run merges back into one.
    EXPECT_EQ(FForm.SelYOffsetTwips(), 0);
    EXPECT_EQ(NotesModel().Paragraphs[0].Runs.size(), 1u);

    NotesAction("btnSuperscript").trigger();
    offset.setValue(8);  // a new offset applies to the script in force
    // 8 pixels × 15 = 120 twips, applied at once to the superscript already in force.
    EXPECT_EQ(FForm.SelYOffsetTwips(), 120);
    NotesSelect(0, 0);
    NotesSelect(6, 7);  // the tool bar follows the selection
    EXPECT_TRUE(NotesAction("btnSuperscript").isChecked());
    EXPECT_EQ(offset.value(), 8);
}

TEST_F(NotesEditorTest, SizesOutsideOneToHundredChangeNothing) {
    NotesType(QStringLiteral("text"));
    NotesSelect(0, 4);
    QSpinBox& size = *FForm.findChild<QSpinBox*>(QStringLiteral("FontSize"));
    const std::int32_t before = ReadRichTextLines(FForm.ContentLines()).FormatAt(1).HalfPoints;
    for (const char* typed : {"0", "101"}) {
        SCOPED_TRACE(typed);
        size.findChild<QLineEdit*>()->setText(QString::fromLatin1(typed));
        // 0 and 101 are outside 1 to 100, so Return leaves the selection's size unchanged.
        QTest::keyClick(&size, Qt::Key_Return);
        EXPECT_EQ(NotesModel().FormatAt(1).HalfPoints, before);
    }
    size.findChild<QLineEdit*>()->setText(QStringLiteral("24"));
    QTest::keyClick(&size, Qt::Key_Return);
    // 24 points is saved as 48 half-points.
    EXPECT_EQ(NotesModel().FormatAt(1).HalfPoints, 48);
}

TEST_F(NotesEditorTest, ModifiedMarkFollowsEditsAndTheNotes) {
    EXPECT_EQ(FForm.ModifiedMark(), "");
    NotesType(QStringLiteral("a"));
    EXPECT_TRUE(FForm.Modified());
    EXPECT_EQ(FForm.ModifiedMark(), "Modified");
    FForm.SetNotModified();
    EXPECT_FALSE(FForm.Modified());
    EXPECT_EQ(FForm.ModifiedMark(), "");
    FForm.ForceModified();
    EXPECT_TRUE(FForm.Modified());
    EXPECT_EQ(FForm.ModifiedMark(), "Modified");
}

// Notes set into the window are where editing starts: undo takes back what the user did
// after them, never the notes themselves.
TEST_F(NotesEditorTest, SetNotesAreNoEditToUndo) {
    FForm.SetContentLines(SplitTextLines(pellion::testing::RichOpaqueSample));
    const std::string loaded = NotesShown();
    ASSERT_FALSE(loaded.empty());
    // Loading must not leave an undo step, so Ctrl+Z cannot empty the notes.
    EXPECT_FALSE(FForm.Editor().document()->isUndoAvailable());
    EXPECT_FALSE(NotesAction("UndoButton").isEnabled());
    QTest::keyClick(FForm.Editor().viewport(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(NotesShown(), loaded);
    EXPECT_FALSE(FForm.Modified());

    NotesSelect(0, 0);
    NotesType(QStringLiteral("x"));
    EXPECT_EQ(NotesShown(), "x" + loaded);
    EXPECT_TRUE(NotesAction("UndoButton").isEnabled());
    QTest::keyClick(FForm.Editor().viewport(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(NotesShown(), loaded);
    EXPECT_FALSE(FForm.Editor().document()->isUndoAvailable());
}

// Every system edit of attached notes sets their whole text again: the notes shown before are
// freed, so a window holds one copy of its notes (and their pictures) however often that happens.
TEST_F(NotesEditorTest, SettingTheNotesAgainFreesTheNotesShownBefore) {
    FForm.SetContentLines(SplitTextLines(pellion::testing::RichOpaqueSample));
    const QPointer<QTextDocument> first(FForm.Editor().document());
    FForm.SetContentLines(SplitTextLines(pellion::testing::RichEditSample));
    const QPointer<QTextDocument> second(FForm.Editor().document());
    FForm.SetContentLines(SplitTextLines(pellion::testing::RichOpaqueSample));
    // The replaced documents are deleted later, so deferred deletes are run before the pointers
    // are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(FForm.Editor().findChildren<QTextDocument*>().size(), 1);
    EXPECT_EQ(ReadRichTextLines(FForm.ContentLines()).PlainText(), ReadRichText(pellion::testing::RichOpaqueSample).PlainText());
    EXPECT_FALSE(FForm.Modified());
    EXPECT_TRUE(FPrompts.Prompts().empty()) << "freeing the notes shown is no removal to ask the user about";
}

// A picture's bytes go into the window's document as they are read, and nothing but saving
// takes them out again: one far below what the window shows, never laid out or drawn, is saved
// in the lines it came in, also after the saved notes are set again.
TEST_F(NotesEditorTest, APictureNeverShownIsSavedInTheLinesItCameIn) {
    // Forty picture lines of 64 bytes each, written as 128 hex digits. The digits come from a
    // linear congruential sequence with a fixed seed, so each run builds the same bytes.
    TStringArray picture = {"{\\pict\\pngblip\\picw64\\pich48"};
    std::uint32_t seed = 7;
    for (int line = 0; line < 40; ++line) {
        std::string hex;
        for (int i = 0; i < 64; ++i) {
            seed = seed * 1664525u + 1013904223u;
            hex += "0123456789abcdef"[(seed >> 28) & 15];
            hex += "0123456789abcdef"[(seed >> 24) & 15];
        }
        picture.push_back(hex);
    }
    picture.push_back("}\\par");
    TStringArray lines = {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}", "\\pard\\f0\\fs20"};
    // Three hundred paragraphs put the picture far below what the window shows.
    for (int i = 0; i < 300; ++i)
        lines.push_back("Paragraph " + std::to_string(i) + " \\b bold\\b0  caf\\'e9\\par");
    lines.insert(lines.end(), picture.begin(), picture.end());
    lines.push_back("after\\par}");

    FForm.SetContentLines(lines);
    const TStringArray saved = FForm.ContentLines();
    EXPECT_EQ(saved, WriteRichTextLines(ReadRichTextLines(lines)));  // as the notes write them without a window
    // Looks for the hex lines, without the picture's opening and closing lines, as one unbroken
    // sequence in the saved lines.
    EXPECT_NE(std::search(saved.begin(), saved.end(), picture.begin() + 1, picture.end() - 1), saved.end());
    // Setting the saved lines again must write them back unchanged.
    FForm.SetContentLines(saved);
    EXPECT_EQ(FForm.ContentLines(), saved);
    EXPECT_TRUE(FForm.KeptContentNoticeShown());
}

TEST_F(NotesEditorTest, SetEditorKeepsBoldItalicAndSize) {
    TfrmNotesEditor other(nullptr, &FLoop);
    other.SetContentLines({"{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 plain \\b bold\\b0  \\i\\fs32 big italic\\par}"});
    FForm.SetEditor(other);
    const TRichTextDocument copied = NotesModel();
    ASSERT_EQ(copied.Paragraphs.size(), 1u);
    const auto& runs = copied.Paragraphs[0].Runs;
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].Text, "bold");
    EXPECT_TRUE(runs[1].Format.Style.Bold);
    EXPECT_EQ(runs[3].Text, "big italic");
    EXPECT_TRUE(runs[3].Format.Style.Italic);
    EXPECT_EQ(runs[3].Format.HalfPoints, 32);
    EXPECT_EQ(runs[0].Format.HalfPoints, 20);
}

TEST_F(NotesEditorTest, PastedHtmlKeepsItsTextAndTheFormattingTheNotesHold) {
    auto* pasted = new QMimeData;  // the clipboard takes it
    pasted->setHtml(QStringLiteral("<p><b>bold</b> and <span style=\"color:#ff0000\">red</span></p>"
                                  "<table><tr><td>c1</td><td>c2</td></tr></table><p>pic <img src=\"x.png\"> end</p>"));
    QApplication::clipboard()->setMimeData(pasted);
    FForm.Editor().paste();
    const TRichTextDocument model = NotesModel();
    EXPECT_EQ(model.PlainText(), ReadRichTextLines(FForm.ContentLines()).PlainText());
    for (const char* shown : {"bold", "red", "c1", "c2", "pic ", " end"})
        EXPECT_NE(model.PlainText().find(shown), std::string::npos) << shown;
    EXPECT_EQ(NotesShown().find("\xEF\xBF\xBC"), std::string::npos) << "a picture the notes cannot keep";
    bool sawBold = false, sawRed = false;
    for (const TRichParagraph& paragraph : model.Paragraphs)
        for (const TRichRun& run : paragraph.Runs) {
            sawBold |= run.Text == "bold" && run.Format.Style.Bold;
            sawRed |= run.Text == "red" && run.Format.Color == TRichColor{255, 0, 0};
        }
    EXPECT_TRUE(sawBold);
    EXPECT_TRUE(sawRed);
}

TEST_F(NotesEditorTest, CopyOffersRtfThatPastesBackTheSameFormatting) {
    FForm.SetContentLines({"{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 a \\b bold\\b0  z\\par}"});
    // Selects "a bold", positions 0 to 6.
    NotesSelect(0, 6);
    FForm.Editor().copy();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied->hasFormat(QStringLiteral("text/rtf")));
    NotesSelect(8, 8);
    // Pasted at 8, the end of "a bold z". The copy lands as "a bold" at 8 to 13, so position 11
    // falls inside the pasted "bold".
    FForm.Editor().paste();
    EXPECT_EQ(NotesShown(), "a bold za bold");
    EXPECT_TRUE(NotesModel().FormatAt(11).Style.Bold);
}

TEST_F(NotesEditorTest, NotesCopyTheTypedTextBackAndBackupsHoldIt) {
    // TNotes takes the form through SetNotesEditorForm; QPointer shows whether it has been
    // deleted.
    auto* form = new TfrmNotesEditor(nullptr, &FLoop);  // the notes free it when they are done
    const QPointer<TfrmNotesEditor> watch(form);
    TNotes notes;
    notes.SetNotesEditorForm(form->NotesEditor());
    QTest::keyClicks(form->Editor().viewport(), QStringLiteral("typed"));
    TMemoryStream backup;
    // The backup is written while the form is attached and must already hold the typed text.
    notes.WriteBackupToStream(backup);
    TNotes restored;
    backup.SetPosition(0);
    restored.ReadBackupFromStream(backup);
    EXPECT_EQ(ReadRichTextLines(restored.Strings()).PlainText(), "typed");

    notes.CloseNotesEditorForm();
    // CloseNotesEditorForm deletes the form later, so deferred deletes run before the pointer is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_FALSE(notes.HasForm());
    // The notes keep the typed text and stay modified after their form is gone.
    EXPECT_TRUE(notes.Modified());
    EXPECT_EQ(ReadRichTextLines(notes.Strings()).PlainText(), "typed");
}

// A numbered list shows its numbers as text and saves its list: typing in an item keeps it an
// item; a paragraph typed after it and a stamp are none, as the window shows no number there.
TEST_F(NotesEditorTest, NumberedItemsShowTheirNumbersAndKeepTheirListThroughTypingAndStamps) {
    FForm.SetContentLines(SplitTextLines(pellion::testing::LibreOfficeNumberedList));
    EXPECT_EQ(NotesShown(), "Steps\n 1.\tone\n 2.\ttwo\nafter");
    // The offset just after "two", the end of the second item.
    const int endOfTwo = static_cast<int>(std::string("Steps\n 1.\tone\n 2.\ttwo").size());
    NotesSelect(endOfTwo, endOfTwo);
    NotesType(QStringLiteral("s"));
    QTest::keyClick(FForm.Editor().viewport(), Qt::Key_Return);
    NotesType(QStringLiteral("three"));
    FForm.EnableTimeStamp(&FWatch);
    FFake.advance(NotesMs(0, 0, 3));
    NotesAction("tbntTimeStamp").trigger();
    // The "s" stays in item 2. "three", typed after Return, and the stamp are plain paragraphs.
    EXPECT_EQ(NotesShown(), "Steps\n 1.\tone\n 2.\ttwos\nthree\nafter\n0:03  \t");
    const TRichTextDocument saved = ReadRichText(WriteRichText(NotesModel()));
    std::vector<std::string> items;
    for (const TRichParagraph& paragraph : saved.Paragraphs)
        if (paragraph.Numbered())
            items.push_back(std::to_string(paragraph.Numbering.List) + paragraph.Text());
    // Each entry is the list number followed by the item's text, so "2 1.\tone" means list 2, text
    // " 1.\tone".
    EXPECT_EQ(items, (std::vector<std::string>{"2 1.\tone", "2 2.\ttwos"}));
    EXPECT_EQ(saved.Preamble, ReadRichText(pellion::testing::LibreOfficeNumberedList).Preamble);
}

// Pasted items keep a word processor's list only where the notes hold its tables: copied
// within the notes they do; from another document their numbers stay text.
TEST_F(NotesEditorTest, PastedItemsKeepTheirListOnlyWhereTheNotesHoldItsTables) {
    const auto listed = [this] {
        int items = 0;
        for (const TRichParagraph& paragraph : ReadRichText(WriteRichText(NotesModel())).Paragraphs)
            items += paragraph.Numbered() && paragraph.Numbering.List != 0 ? 1 : 0;
        return items;
    };
    FForm.SetContentLines(SplitTextLines(pellion::testing::LibreOfficeNumberedList));
    const int endOfTwo = static_cast<int>(std::string("Steps\n 1.\tone\n 2.\ttwo").size());
    // Seven characters of " 2.\ttwo" plus the line break before them, 8 in all.
    NotesSelect(endOfTwo - 8, endOfTwo);  // the break before " 2.\ttwo" and the item
    FForm.Editor().copy();
    const auto pasteAtTheEnd = [this] {
        const int end = static_cast<int>(FForm.Editor().toPlainText().size());
        NotesSelect(end, end);
        FForm.Editor().paste();
    };
    pasteAtTheEnd();
    EXPECT_EQ(NotesShown(), "Steps\n 1.\tone\n 2.\ttwo\nafter\n 2.\ttwo");
    // The two original items plus the pasted one, which keeps its list because these notes hold
    // that list's tables.
    EXPECT_EQ(listed(), 3);

    FForm.SetContentLines(SplitTextLines(pellion::testing::RichEditNumberedList));
    pasteAtTheEnd();
    // The same clipboard content pasted into notes without that list's tables keeps " 2.\ttwo"
    // only as text.
    EXPECT_EQ(NotesModel().Paragraphs.back().Text(), " 2.\ttwo");
    EXPECT_FALSE(NotesModel().Paragraphs.back().Numbered());
}

TEST(NotesEditor, ClosingTheDataWindowFirstLeavesTheNotesWhole) {
    EventLoop loop;
    TNotes notes;
    {
        // The form is destroyed at the end of this block, before the notes close it.
        auto form = std::make_unique<TfrmNotesEditor>(nullptr, &loop);
        notes.SetNotesEditorForm(form->NotesEditor());
        QTest::keyClicks(form->Editor().viewport(), QStringLiteral("kept"));
    }
    EXPECT_EQ(ReadRichTextLines(notes.Strings()).PlainText(), "kept");
    EXPECT_TRUE(notes.Modified());
    // The form is already gone, so closing must not free it a second time.
    notes.CloseNotesEditorForm();  // nothing left to free
    EXPECT_EQ(ReadRichTextLines(notes.Strings()).PlainText(), "kept");
}

TEST_F(NotesEditorTest, KeptContentIsAnnouncedSavedInPlaceAndRemovedOnlyWhenAllowed) {
    FForm.SetContentLines(SplitTextLines(pellion::testing::RichOpaqueSample));
    EXPECT_TRUE(FForm.KeptContentNoticeShown());
    const std::string saved = JoinTextLines(FForm.ContentLines());
    for (const std::string& kept : {pellion::testing::RichPictureSample, pellion::testing::RichTableSample,
                                    pellion::testing::RichLinkSample})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept;

    // The answer is No to removing kept content: one prompt appears and the table is still saved.
    FPrompts.Answer(mrNo);
    FForm.Editor().selectAll();
    QTest::keyClick(FForm.Editor().viewport(), Qt::Key_Delete);
    QCoreApplication::processEvents();
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_NE(JoinTextLines(FForm.ContentLines()).find(pellion::testing::RichTableSample), std::string::npos);

    // The answer is Yes: a second prompt appears, the kept content goes, and its notice
    // disappears.
    FPrompts.Answer(mrYes);
    FForm.Editor().selectAll();
    QTest::keyClick(FForm.Editor().viewport(), Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(FPrompts.Prompts().size(), 2u);
    EXPECT_EQ(JoinTextLines(FForm.ContentLines()).find(pellion::testing::RichTableSample), std::string::npos);
    EXPECT_FALSE(FForm.KeptContentNoticeShown());
}

// A trigger time with the notes window open adds its paragraph to what the window shows: the
// notes come out as when their whole text was read, changed and set again, the window's
// document changes from its last paragraph on only (that paragraph's break takes the new
// text's format), and its modified mark stays.
TEST_F(NotesEditorTest, ATriggerTimeAddsItsParagraphToTheShownNotesAtTheirEndAlone) {
    std::vector<std::string> texts = {"", pellion::testing::RichEditSample, pellion::testing::RichOpaqueSample,
                                      pellion::testing::Rtf("", pellion::testing::RichTableSample)};
    for (const auto& sample : pellion::testing::RichTextReaderSamples())
        texts.push_back(sample.Text);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        TNotes notes;
        TMemoryStream block;
        WriteNotesBlock(SplitTextLines(texts[i]), block, 0);
        block.SetPosition(0);
        notes.ReadFromStream(block);
        auto* form = new TfrmNotesEditor(nullptr, &FLoop);  // the notes free it
        notes.SetNotesEditorForm(form->NotesEditor());
        // Odd samples start modified and even ones do not, to check that adding a trigger time
        // leaves the flag as it was.
        notes.SetModified(i % 2 == 1);

        TRichTextDocument expected = ReadRichTextLines(notes.Strings());
        // The new paragraph takes the format at the end of the notes, or Arial if that format
        // names no font.
        TRichCharFormat format = expected.FormatAt(-1);
        if (format.Font.Name.empty())
            format.Font = {"Arial", TRichFontFamily::ffSwiss, 0};
        expected.AppendParagraph("Trigger set at : 12.500 seconds", format);

        QTextDocument& shown = *form->Editor().document();
        const QPointer<QTextDocument> kept(&shown);
        // The offset of the break before the last paragraph; no change may start before it.
        const int lastBreak = shown.lastBlock().position() - 1;
        int firstChange = INT_MAX;
        const QString before = shown.toPlainText();
        const auto watch = QObject::connect(&shown, &QTextDocument::contentsChange,
                                            [&](int Position, int, int) { firstChange = std::min(firstChange, Position); });
        {
            // A '.' decimal separator for the call, so the text reads "12.500 seconds".
            pellion::testing::TUserLocale locale('.');
            notes.AddTriggerTime(12.5);
        }
        QObject::disconnect(watch);
        // The view keeps its document and is not rebuilt, so its earlier text and undo state stay
        // as they were.
        ASSERT_TRUE(kept && form->Editor().document() == kept);  // not rebuilt
        EXPECT_EQ(ReadRichTextLines(notes.Strings()).Paragraphs, ReadRichTextLines(WriteRichTextLines(expected)).Paragraphs);
        EXPECT_EQ(ReadRichTextLines(notes.Strings()).Preamble, expected.Preamble);
        EXPECT_GE(firstChange, lastBreak);
        EXPECT_TRUE(shown.toPlainText().startsWith(before));
        EXPECT_EQ(notes.Modified(), i % 2 == 1);
        EXPECT_FALSE(shown.isUndoAvailable());
        notes.CloseNotesEditorForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(NotesEditorTest, PictureOfFormattedNotesWithStamps) {
    FForm.SetContentLines(SplitTextLines(
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}{\\colortbl ;\\red0\\green0\\blue200;}"
        "\\pard\\qc\\b\\f0\\fs28 Run 12: buffer exchange\\b0\\par"
        "\\pard\\f1\\fs22 Crystal Au, \\i 5 MHz\\i0 , flow 50 \\'b5l/min, \\cf1 E = mc\\up6 2\\up0\\cf0\\par"
        "\\pard{\\pntext\\'B7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'B7}}\\fi-360\\li360 baseline in PBS\\par"
        "{\\pntext\\'B7\\tab}\\ul protein\\ulnone  injected\\par\\pard\\par}"));
    FForm.EnableTimeStamp(&FWatch);
    FFake.advance(NotesMs(0, 1, 5));
    // A stamp at 1:05 with a caption, then a button stamp at 13:05 followed by typed text, so the
    // picture shows both kinds.
    FForm.AddTimeStamp("Pump 1: Protein", false);
    FFake.advance(NotesMs(0, 12, 0));
    NotesAction("tbntTimeStamp").trigger();
    NotesType(QStringLiteral("rinse"));
    // Widened so the tool bar has room to show the time-stamp button before the picture is taken.
    FForm.resize(980, 360);
    QApplication::processEvents();  // the tool bar lays out the shown button
    EXPECT_TRUE(NotesAction("tbntTimeStamp").isVisible());
    EXPECT_FALSE(pellion::testing::GrabWidgetToPng(FForm, QStringLiteral("NotesEditor")).isEmpty());
}
