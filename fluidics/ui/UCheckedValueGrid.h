#pragma once
// A small grid of "Property" and "Value" whose value cells are edited through a delegate that
// asks a toolkit-free check: a refused entry beeps and the cell keeps the shown value; an
// accepted one is shown as the model then has it.
// GUI thread only.

#include <QTableWidget>

#include <functional>
#include <string>

namespace pellion {

class TCheckedValueGrid : public QTableWidget {
public:
    // Check(Text) stores an accepted entry and answers whether it was accepted.
    using TCheck = std::function<bool(const std::string& Text)>;

    explicit TCheckedValueGrid(QWidget* Parent = nullptr, bool WithHeader = true);

    // Row 0: Property in the first column; the value shown and edited in the second.
    void SetProperty(const std::string& Property);
    void SetValueText(const std::string& Text);
    std::string ValueText() const;
    void SetCheck(TCheck Check) { FCheck = std::move(Check); }
    // Shown is asked again after every entry (accepted or not).
    void SetShown(std::function<std::string()> Shown) { FShown = std::move(Shown); }
    void SetValueEditable(bool Value);
    bool ValueEditable() const { return FEditable; }
    bool Editing() const { return state() == EditingState; }
    // What the delegate does with a finished edit (public for the tests that type).
    bool Enter(const std::string& Text);
    void Refresh();

private:
    TCheck FCheck;
    std::function<std::string()> FShown;
    bool FEditable = true;
};

} // namespace pellion
