// Reads an event-log file (".rpt") from arbitrary bytes: the first byte picks the form (bit 0
// clear: the content after the header from memory; set: a file, header included), the rest is
// the input. A read must either raise one of our exceptions, leaving the events shown as they
// were, or give events that save and read back to the same bytes.

#include "fuzz/FuzzSupport.h"

#include "common/FReporterModel.h"
#include "common/UStreams.h"
#include "rtl/UCmnTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

std::vector<std::uint8_t> ContentOf(const TReporterModel& Model) {
    TMemoryStream stream;
    Model.SaveToStream(stream);
    return stream.Bytes();
}

// Every line of the grid is drawn, as the window would.
void Paint(const TReporterModel& Model) {
    for (std::int32_t row = 0; row <= Model.FilteredCount(); ++row) {
        for (std::int32_t col = 0; col < 3; ++col)
            Model.CellText(row, col);
        Model.RowColor(row);
    }
    Model.CopyText();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    TReporterModel model;
    TReporterEvent shown;
    shown.Text = "shown before";
    shown.Time = 0.5;
    model.OnReportEvent(shown);
    const std::vector<std::uint8_t> before = ContentOf(model);
    try {
        if (Data[0] & 1) {
            model.ReadFromFile(pellion::fuzz::WriteInputFile("input.rpt", Data + 1, Size - 1));
        } else {
            TMemoryStream stream(std::vector<std::uint8_t>(Data + 1, Data + Size));
            model.ReadFromStream(stream);
        }
    } catch (const Exception&) {
        if (ContentOf(model) != before)
            Fail("a failed read changed the events");
        return 0;
    }
    Paint(model);
    const std::vector<std::uint8_t> written = ContentOf(model);
    TReporterModel again;
    TMemoryStream stream(written);
    again.ReadFromStream(stream);
    if (ContentOf(again) != written)
        Fail("the events read do not save and read back the same");
    return 0;
}
