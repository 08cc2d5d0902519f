#pragma once
// What the buttons of the small dialogs that write a file ("Stitch...", "Condense...") do: the
// save choice, then the writing into the chosen file, whose failure is shown with its message
// (the program goes on; the safe save left any previous file as it was).
// GUI thread only: the choice is modal.

#include <functional>
#include <string>

namespace pellion {

struct TSaveChoiceKind {
    std::string Title;
    std::string Filter;
    std::string DefaultExt;
};

// True when Write wrote the chosen file; false when the choice was cancelled or Write failed.
bool SaveThroughChoice(const TSaveChoiceKind& Kind, const std::function<void(const std::string& FileName)>& Write);

} // namespace pellion
