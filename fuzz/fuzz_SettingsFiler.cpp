// Reads the input as a settings block (tag 20) into a filer that has every kind of field,
// window and string list registered. Any input must end in a clean exception of ours or a
// finished read: never a crash, an overrun or an unbounded allocation.

#include "common/UFileStreamParser.h"
#include "common/USettingsFiler.h"
#include "common/UStreams.h"

#include <cstddef>
#include <cstdint>

using namespace pellion;

namespace {

class TFuzzForm : public TFilerForm {
public:
    std::int32_t Height() const override { return 1; }
    std::int32_t Width() const override { return 2; }
    std::int32_t Top() const override { return 3; }
    std::int32_t Left() const override { return 4; }
    TWindowState WindowState() const override { return TWindowState::wsNormal; }
    void SetHeight(std::int32_t) override {}
    void SetWidth(std::int32_t) override {}
    void SetTop(std::int32_t) override {}
    void SetLeft(std::int32_t) override {}
    void SetWindowState(TWindowState) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::int32_t i = 0;
    TColor colour = 0;
    double d = 0;
    bool b = false;
    std::uint8_t byte = 0;
    std::uint16_t word = 0;
    std::string s;
    TStringArray list;
    TFuzzForm form;

    TVariablesFiler filer;
    TVariableList& section = filer.GetVariableList("S");
    section.AddVariable(i, "I");
    section.AddVariable(colour, "C");
    section.AddVariable(d, "D");
    section.AddVariable(b, "B");
    section.AddVariable(byte, "Y");
    section.AddVariable(word, "W");
    section.AddVariable(s, "T");
    section.AddStringList(list, 2, "L");
    section.AddForm(form, "F");

    TMemoryStream stream(std::vector<std::uint8_t>(Data, Data + Size));
    try {
        filer.ReadFromStream(stream, true);
    } catch (const Exception&) {
    }
    return 0;
}
