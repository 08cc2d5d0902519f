/*
 * Checks that the notes' rich text model survives conversion to a QTextDocument and back. The
 * round trip builds a fresh document from a model and reads a model back from it. Models are
 * normalized first so that equal content compares equal. Inputs come from 200 seeded random
 * models, from the sample rich texts, and from HTML loaded straight into a document. Further tests
 * check that kept groups come back as their original bytes and how exact character values mix with
 * changes Qt makes.
 */
#include "acquisition/ui/datawindow/UNotesTextDocument.h"

#include "testing/RichTextSamples.h"

#include <QTextDocument>

#include <gtest/gtest.h>

#include <random>

using namespace pellion;

namespace {

TRichTextDocument NotesTextRoundTrip(const TRichTextDocument& Model) {
    QTextDocument document;
    RichTextToTextDocument(Model, document);
    return TextDocumentToRichText(document);
}

// The model is taken by value, so the caller's copy is left untouched.
TRichTextDocument NotesTextNormalized(TRichTextDocument Model) {
    Model.Normalize();
    return Model;
}

// Models as the notes hold them, with every value the converter carries.
class TNotesRandomModel {
public:
    // A fixed seed gives the same model on every run, so a failing seed can be replayed.
    explicit TNotesRandomModel(unsigned Seed) : FRandom(Seed) {}

    TRichTextDocument Make() {
        TRichTextDocument document;
        document.CodePage = Pick({1252, 1251, 932});
        // Font 3 is the one entry put in the font table below, so either pick names a default the
        // document can resolve.
        document.DefaultFont = Pick({0, 3});
        document.Preamble = Pick<std::string>({"", "{\\stylesheet{\\s0 Normal;}}"});
        document.Tables.Fonts = {{3, {"Arial", TRichFontFamily::ffSwiss, 0}}};
        const int paragraphs = Between(1, 8);
        for (int i = 0; i < paragraphs; ++i)
            document.Paragraphs.push_back(Paragraph());
        return document;
    }

private:
    template <class T>
    T Pick(std::initializer_list<T> Values) {
        // Indices are uniform, so a repeated value weighs more: in {0, 0, 6, -6, 3}, 0 comes up
        // two times in five.
        return *(Values.begin() + Between(0, static_cast<int>(Values.size()) - 1));
    }
    // Both ends are inclusive: Between(1, 6) yields 1 to 6.
    int Between(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FRandom); }
    // True when a draw of 1 to 100 is at most Percent, e.g. Chance(30) holds for 30 of the 100
    // values.
    bool Chance(int Percent) { return Between(1, 100) <= Percent; }

    TRichCharFormat Format() {
        TRichCharFormat format;
        format.Style = {Chance(30), Chance(30), Chance(20), Chance(10)};
        // In the other 40 % the run keeps the default font.
        if (Chance(60))
            format.Font = Pick<TRichFont>({{"Arial", TRichFontFamily::ffSwiss, 0},
                                           {"Times New Roman Greek", TRichFontFamily::ffRoman, 161},
                                           {"MS Gothic", TRichFontFamily::ffNil, 128}});
        format.HalfPoints = Pick({0, 16, 21, 28});
        if (Chance(30))
            format.Color = TRichColor{static_cast<std::uint8_t>(Between(0, 255)), 12, static_cast<std::uint8_t>(Between(0, 255))};
        format.Offset = Pick({0, 0, 6, -6, 3});
        return format;
    }

    std::string Text() {
        // The pieces mix control characters (tab, vertical tab) with multi-byte UTF-8 text, so
        // positions and code pages are both exercised.
        static const char* const Pieces[] = {"word", " ", "\t", "\v", "é", "Δ", "日本", "€", "x"};
        std::string text;
        const int n = Between(1, 6);
        for (int i = 0; i < n; ++i)
            text += Pieces[Between(0, 8)];
        return text;
    }

    TRichRun Run() {
        TRichRun run;
        run.Format = Format();
        if (Chance(10)) {
            run.Opaque = Pick<std::string>({pellion::testing::RichPictureSample, pellion::testing::RichLinkSample});
            // A link carries the text "link" and a picture carries none.
            run.Text = run.Opaque == pellion::testing::RichLinkSample ? "link" : "";
        } else {
            run.Text = Text();
        }
        return run;
    }

    TRichParagraph Paragraph() {
        TRichParagraph paragraph;
        paragraph.MarkFormat = Format();
        if (Chance(10)) {
            // A table paragraph returns early with one plain run. It gets no alignment, bullet,
            // indents or numbering.
            paragraph.Opaque = pellion::testing::RichTableSample;
            paragraph.Runs = {TRichRun{"a\tb", {}, {}}};
            return paragraph;
        }
        paragraph.Alignment = Pick({TRichAlignment::raLeft, TRichAlignment::raRight, TRichAlignment::raCenter,
                                    TRichAlignment::raJustify});
        paragraph.Bullet = Chance(30);
        paragraph.FirstIndent = Pick({0, -360, 283});
        paragraph.LeftIndent = Pick({0, 720, 1});
        // Zero runs is allowed, so empty paragraphs are covered.
        const int runs = Between(0, 5);
        for (int i = 0; i < runs; ++i)
            paragraph.Runs.push_back(Run());
        if (Chance(30)) {
            // An item of a list, its number the start of its text.
            paragraph.Numbering = {Pick({0, 2}), Between(0, 1), Pick<std::string>({"", "{\\*\\pn\\pnlvlbody\\pndec}"}),
                                   Pick<std::string>({"", "1.\t", " iv)\t"})};
            // A pick that Empty() reports is given List 1.
            if (paragraph.Numbering.Empty())
                paragraph.Numbering.List = 1;
            // The label, which may be empty, becomes the first run with its own random format.
            paragraph.Runs.insert(paragraph.Runs.begin(), TRichRun{paragraph.Numbering.Label, Format(), {}});
        }
        return paragraph;
    }

    std::mt19937 FRandom;
};

} // namespace

TEST(NotesTextDocument, SeededRandomModelsSurviveADocumentAndBack) {
    // ASSERT stops at the first failing seed, and SCOPED_TRACE names it.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const TRichTextDocument model = NotesTextNormalized(TNotesRandomModel(seed).Make());
        const TRichTextDocument back = NotesTextRoundTrip(model);
        ASSERT_EQ(back.Paragraphs.size(), model.Paragraphs.size());
        for (std::size_t i = 0; i < model.Paragraphs.size(); ++i)
            ASSERT_EQ(back.Paragraphs[i], model.Paragraphs[i]) << "paragraph " << i << ": " << model.Paragraphs[i].Text();
        ASSERT_EQ(back, model);
    }
}

TEST(NotesTextDocument, TheRichTextSamplesReadBackAsTheSameModelAfterTheDocument) {
    std::vector<std::pair<std::string, std::string>> samples;
    for (const pellion::testing::TRichTextSample& sample : pellion::testing::RichTextReaderSamples())
        samples.emplace_back(sample.Name, sample.Text);
    samples.emplace_back("RichEditSample", pellion::testing::RichEditSample);
    samples.emplace_back("RichOpaqueSample", pellion::testing::RichOpaqueSample);
    for (const auto& [name, text] : samples) {
        SCOPED_TRACE(name);
        const TRichTextDocument model = NotesTextNormalized(ReadRichText(text));
        // Both sides are written to rich text, read back and normalized, so only content the
        // converter changes can differ.
        const TRichTextDocument back = ReadRichText(WriteRichText(NotesTextRoundTrip(model)));
        EXPECT_EQ(NotesTextNormalized(back), NotesTextNormalized(ReadRichText(WriteRichText(model))))
            << WriteRichText(back) << "\n----\n" << WriteRichText(model);
        EXPECT_EQ(back.PlainText(), model.PlainText());
    }
}

// What the editor shows of the model is its text: breaks as line separators, kept groups as
// one object character each, drawn as their text.
TEST(NotesTextDocument, KeptGroupsAreOneObjectEachAndTheirBytesComeBackInPlace) {
    const TRichTextDocument model = ReadRichText(pellion::testing::RichOpaqueSample);
    QTextDocument document;
    // The count returned is the number of kept groups placed in the document.
    EXPECT_EQ(RichTextToTextDocument(model, document), 3u);  // picture, link, table
    EXPECT_EQ(CountNotesKeptObjects(document), 3u);
    const std::string written = WriteRichText(TextDocumentToRichText(document));
    for (const std::string& kept : {pellion::testing::RichPictureSample, pellion::testing::RichTableSample, pellion::testing::RichLinkSample,
                                    pellion::testing::RichStyleSheetSample})
        EXPECT_NE(written.find(kept), std::string::npos) << kept;
    EXPECT_EQ(ReadRichText(written).PlainText(), model.PlainText());
}

TEST(NotesTextDocument, ExactValuesRideAlongAndWhatQtChangedWins) {
    TRichCharFormat format;
    format.Font = {"Symbol", TRichFontFamily::ffTech, 2};
    format.HalfPoints = 20;
    format.Offset = 6;
    QTextCharFormat shown = ToTextCharFormat(format, 11);
    EXPECT_DOUBLE_EQ(shown.baselineOffset(), 30.0);  // 3 points of 10
    // With nothing changed in Qt, the exact font family and charset come back as they were set.
    EXPECT_EQ(ToRichCharFormat(shown, 11), format);

    shown.setFontFamilies(QStringList{QStringLiteral("Courier New")});  // the user picked another font
    shown.setFontPointSize(20);
    const TRichCharFormat changed = ToRichCharFormat(shown, 11);
    // A font the user picks carries no family or charset, so they fall back to ffNil and 0.
    EXPECT_EQ(changed.Font, (TRichFont{"Courier New", TRichFontFamily::ffNil, 0}));
    // 20 points is 40 half-points.
    EXPECT_EQ(changed.HalfPoints, 40);
    // The 30 % offset of 20 points is 6 points, i.e. 12 half-points.
    EXPECT_EQ(changed.Offset, 12);  // the same percentage of the larger size

    SetTextCharOffset(shown, -6, 11);
    // An offset set directly is read back exactly.
    EXPECT_EQ(ToRichCharFormat(shown, 11).Offset, -6);
}

TEST(NotesTextDocument, HtmlIsReducedToTheModelWithoutPicturesOrTables) {
    QTextDocument html;
    html.setHtml(QStringLiteral("<p><b>bold</b> <i>it</i></p><table><tr><td>c1</td><td>c2</td></tr></table>"
                                "<p>pic <img src=\"x.png\"> after</p>"));
    // The table cells and the image come back only as their text.
    const TRichTextDocument model = TextDocumentToRichText(html);
    const std::string text = model.PlainText();
    for (const char* shown : {"bold", "it", "c1", "c2", "pic ", " after"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    EXPECT_EQ(text.find("\xEF\xBF\xBC"), std::string::npos);  // no object character
    for (const TRichParagraph& paragraph : model.Paragraphs) {
        EXPECT_TRUE(paragraph.Opaque.empty());
        for (const TRichRun& run : paragraph.Runs) {
            EXPECT_TRUE(run.Opaque.empty());
            if (run.Text == "bold") {
                EXPECT_TRUE(run.Format.Style.Bold);
            }
        }
    }
}
