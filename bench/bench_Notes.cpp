// A trigger time added to notes of a few pages of text and pictures, up to 5 MB: the notes are
// read into the rich-text document, the paragraph added and the RTF written back with the
// pictures' bytes as they were. The time should grow in proportion to the size (O(N) below).

#include "acquisition/core/data/UNotes.h"

#include "common/UStreams.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace pellion;

namespace {

// The lines of notes of about Bytes: paragraphs of text with a 64 kB picture after every 10th,
// its hex data in lines of 128 characters as word processors write it.
TStringArray NotesOf(std::int64_t Bytes) {
    TStringArray lines = {"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}",
                          "\\viewkind4\\uc1\\pard\\f0\\fs20"};
    std::int64_t size = 0;
    for (int paragraph = 0; size < Bytes; ++paragraph) {
        lines.push_back("Frequency and dissipation of the third overtone at step " + std::to_string(paragraph) +
                        ", \\b bold\\b0  and plain text.\\par");
        size += std::int64_t(lines.back().size());
        if (paragraph % 10 == 9) {
            lines.push_back("{\\pict\\pngblip\\picw640\\pich480");
            for (int row = 0; row < 500; ++row)
                lines.emplace_back(128, "0123456789abcdef"[row % 16]);
            lines.push_back("}\\par");
            size += 500 * 130;
        }
    }
    lines.push_back("}");
    return lines;
}

void AddTriggerTimeToNotes(benchmark::State& State) {
    const TStringArray lines = NotesOf(State.range(0));
    TMemoryStream block;
    WriteNotesBlock(lines, block, 0);
    for (auto _ : State) {
        State.PauseTiming();
        TNotes notes;
        block.SetPosition(0);
        notes.ReadFromStream(block);
        State.ResumeTiming();
        notes.AddTriggerTime(12.5);
        benchmark::DoNotOptimize(notes.Strings().size());
    }
    State.SetComplexityN(State.range(0));
    State.SetBytesProcessed(std::int64_t(State.iterations()) * State.range(0));
}

} // namespace

BENCHMARK(AddTriggerTimeToNotes)
    ->RangeMultiplier(2)
    ->Range(640 << 10, 5 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
