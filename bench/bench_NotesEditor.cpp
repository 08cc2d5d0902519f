// The notes window with long notes, offscreen: loading RTF lines into the shown editor against
// Qt's own setHtml of the same content, and the RTF lines every backup record asks for against
// Qt's toHtml.

#include "acquisition/ui/datawindow/FNotesEditor.h"
#include "acquisition/ui/datawindow/UNotesTextEdit.h"
#include "bench/BenchTiming.h"

#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <string>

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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_NotesLoadIntoShownEditor", BM_NotesLoadIntoShownEditor)
        ->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_NotesBackToRtfLines", BM_NotesBackToRtfLines)
        ->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
