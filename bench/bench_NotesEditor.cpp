// The notes window with long notes, offscreen: loading RTF lines into the shown editor against
// Qt's own setHtml of the same content, and the RTF lines every backup record asks for against
// Qt's toHtml. Then 12 MB of notes with 20 pictures: loading them (attaching the window) against
// setHtml of the same text and pictures, and a trigger time with the window attached (the GUI
// thread's time; aimed at 100 ms at most) against the load.

#include "acquisition/ui/datawindow/FNotesEditor.h"
#include "acquisition/ui/datawindow/UNotesTextEdit.h"
#include "bench/BenchTiming.h"
#include "common/UStreams.h"

#include <QApplication>
#include <QByteArray>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <string>

#include <sys/resource.h>

namespace {

using namespace pellion;
using pellion::bench::BestSeconds;

constexpr int NotesBenchParagraphs = 10'000;

TStringArray NotesBenchLines() {
    TRichTextDocument document;
    for (int i = 0; i < NotesBenchParagraphs; ++i) {
        TRichParagraph paragraph;
        paragraph.Alignment = i % 7 == 0 ? TRichAlignment::raCenter : TRichAlignment::raLeft;
        paragraph.Bullet = i % 5 == 1;
        TRichCharFormat bold;
        bold.Style.Bold = true;
        bold.Font = {"Arial", TRichFontFamily::ffSwiss, 0};
        TRichCharFormat italic = bold;
        italic.Style = {false, true, false, false};
        italic.HalfPoints = 28;
        italic.Color = TRichColor{0, 0, 200};
        paragraph.Runs = {{"Run " + std::to_string(i) + ": ", bold, {}},
                          {"buffer exchange at 25 \xC2\xB0" "C, flow 50 \xC2\xB5l/min\t", italic, {}},
                          {"done", {}, {}}};
        document.Paragraphs.push_back(std::move(paragraph));
    }
    return WriteRichTextLines(document);
}

struct TNotesBenchEditor {
    TNotesBenchEditor() {
        form.resize(800, 600);
        form.show();
        form.SetContentLines(lines);
        html = form.Editor().document()->toHtml();
    }
    EventLoop loop;
    TfrmNotesEditor form{nullptr, &loop};
    TStringArray lines = NotesBenchLines();
    QString html;
};

// About 12 MB of notes as a word processor saves them: paragraphs of text and 20 pictures of
// 300 kB (their hex data in lines of 128 characters); the same as HTML with the pictures as
// data addresses, as Qt's own rich text would hold them. Neither decodes a picture on loading:
// setHtml keeps the address as the image's name (Qt decodes it when it first needs the image:
// to draw it, or to size it where no width and height are given), the notes keep the
// picture's bytes as they came.
struct TNotesWithPictures {
    TStringArray Lines;
    QString Html;
};

TNotesWithPictures NotesWithPictures() {
    constexpr int Paragraphs = 4000;
    constexpr int PictureBytes = 300'000;
    TNotesWithPictures notes;
    notes.Lines = {"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}",
                   "\\viewkind4\\uc1\\pard\\f0\\fs20"};
    notes.Html = QStringLiteral("<html><body>");
    std::uint32_t seed = 12345;
    for (int p = 0; p < Paragraphs; ++p) {
        const std::string text = "Frequency and dissipation of the third overtone at step " + std::to_string(p);
        notes.Lines.push_back(text + ", \\b bold\\b0  and plain text.\\par");
        notes.Html += QStringLiteral("<p>") + QString::fromStdString(text) + QStringLiteral(", <b>bold</b> and plain text.</p>");
        if (p % (Paragraphs / 20) != Paragraphs / 40)
            continue;
        QByteArray bytes(PictureBytes, '\0');
        for (char& b : bytes) {
            seed = seed * 1664525u + 1013904223u;
            b = char(seed >> 24);
        }
        const QByteArray hex = bytes.toHex();
        notes.Lines.push_back("{\\pict\\pngblip\\picw640\\pich480");
        for (qsizetype at = 0; at < hex.size(); at += 128)
            notes.Lines.push_back(hex.mid(at, 128).toStdString());
        notes.Lines.push_back("}\\par");
        notes.Html += QStringLiteral("<p><img src=\"data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()) +
                      QStringLiteral("\" width=\"640\" height=\"480\"></p>");
    }
    notes.Lines.push_back("}");
    notes.Html += QStringLiteral("</body></html>");
    return notes;
}

void NotesBenchReport(benchmark::State& State, double Ours, double Qt, const char* Ratio) {
    State.counters["ms"] = Ours * 1e3;
    State.counters["qt_ms"] = Qt * 1e3;
    State.counters[Ratio] = Ours / Qt;
}

void BM_NotesLoadIntoShownEditor(benchmark::State& State) {
    TNotesBenchEditor bench;
    for (auto _ : State)
        bench.form.SetContentLines(bench.lines);
    const double ours = BestSeconds(3, [&] { bench.form.SetContentLines(bench.lines); });
    const double qt = BestSeconds(3, [&] {
        QTextDocument document;
        document.setHtml(bench.html);
    });
    NotesBenchReport(State, ours, qt, "of_setHtml");
}

void BM_NotesBackToRtfLines(benchmark::State& State) {
    TNotesBenchEditor bench;
    for (auto _ : State)
        benchmark::DoNotOptimize(bench.form.ContentLines());
    const double ours = BestSeconds(5, [&] { benchmark::DoNotOptimize(bench.form.ContentLines()); });
    const double qt = BestSeconds(5, [&] { benchmark::DoNotOptimize(bench.form.Editor().document()->toHtml()); });
    NotesBenchReport(State, ours, qt, "of_toHtml");
}

// Minor page faults so far: fresh memory is what a load of megabytes costs most on a virtual
// machine, and what a load that copies its bytes once more than needed shows first.
double MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

void BM_NotesLoadWithPictures(benchmark::State& State) {
    const TNotesWithPictures notes = NotesWithPictures();
    std::size_t bytes = 0;
    for (const std::string& line : notes.Lines)
        bytes += line.size() + 2;
    EventLoop loop;
    TfrmNotesEditor form{nullptr, &loop};
    form.resize(800, 600);
    form.show();
    for (auto _ : State)
        form.SetContentLines(notes.Lines);
    double faults = MinorFaults();
    const double ours = BestSeconds(3, [&] { form.SetContentLines(notes.Lines); });
    State.counters["faults"] = (MinorFaults() - faults) / 3;
    faults = MinorFaults();
    const double qt = BestSeconds(3, [&] {
        QTextDocument document;
        document.setHtml(notes.Html);
    });
    State.counters["qt_faults"] = (MinorFaults() - faults) / 3;
    NotesBenchReport(State, ours, qt, "of_setHtml");
    State.counters["MB"] = double(bytes) / 1e6;
    // Of which reading the RTF into the model, without Qt.
    State.counters["read_ms"] = BestSeconds(3, [&] { benchmark::DoNotOptimize(ReadRichTextLines(notes.Lines)); }) * 1e3;
}

// The notes attached to the shown window, as the data window holds them during a measurement.
void BM_NotesTriggerTimeWithWindow(benchmark::State& State) {
    const TNotesWithPictures notes = NotesWithPictures();
    EventLoop loop;
    auto* form = new TfrmNotesEditor(nullptr, &loop);  // the notes free it
    form->resize(800, 600);
    form->show();
    TNotes attached;
    TMemoryStream block;
    WriteNotesBlock(notes.Lines, block, 0);
    block.SetPosition(0);
    attached.ReadFromStream(block);
    const double attach = BestSeconds(1, [&] { attached.SetNotesEditorForm(form->NotesEditor()); });
    double seconds = 0.0;
    for (auto _ : State)
        seconds += BestSeconds(1, [&] { attached.AddTriggerTime(12.5); });
    const double trigger = BestSeconds(5, [&] { attached.AddTriggerTime(12.5); });
    State.counters["ms"] = trigger * 1e3;
    State.counters["attach_ms"] = attach * 1e3;
    State.counters["of_attach"] = trigger / attach;
    benchmark::DoNotOptimize(seconds);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_NotesLoadIntoShownEditor", BM_NotesLoadIntoShownEditor)
        ->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_NotesBackToRtfLines", BM_NotesBackToRtfLines)
        ->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_NotesLoadWithPictures", BM_NotesLoadWithPictures)
        ->Iterations(2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_NotesTriggerTimeWithWindow", BM_NotesTriggerTimeWithWindow)
        ->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
