#pragma once
// The table of absolute F and D of a data window: one row per included overtone of an included
// sensor, the last valid fit or the last stored values. Hidden until the user asks for it.
// GUI thread only; its rows come from the toolkit-free builder.

#include "acquisition/core/data/UResonancesXtals.h"
#include "acquisition/ui/datawindow/FAcqFormChild.h"

#include <QTableWidget>

namespace pellion {

class TfrmAcqAbsFnDs : public TfrmAcqFormChild {
public:
    static constexpr int XtalResColumnWidth = 55;
    static constexpr int RowHeight = 20;

    explicit TfrmAcqAbsFnDs(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);

    // The container's sensors (not owned; the data window keeps them while this view lives).
    TXtals* Xtals() const { return FXtals; }
    void SetXtals(TXtals* Value) { FXtals = Value; }
    QTableWidget& asgResonances() const { return *FasgResonances; }

    bool GetIncluded() const override { return true; }
    void DoRefreshForm() override;
    void ShowCompensatedFSwitch() override {}
    void ResetForm() override { ForceRefresh(); }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SetCell(int Row, int Column, const std::string& Text);

    QTableWidget* FasgResonances;  // owned by this view
    TXtals* FXtals = nullptr;
};

} // namespace pellion
