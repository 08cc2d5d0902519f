#pragma once
// The small tool window of the plot's offset: while it shows, a click on an F or D line sets
// every line to zero at that time (the plot does it); "Cancel" closes it.

#include <QWidget>

namespace pellion {

class TColorButton;

class TfrmOffsetFnD : public QWidget {
public:
    explicit TfrmOffsetFnD(QWidget* Owner);

    TColorButton& CancelButton() const { return *FbtnCancel; }

private:
    TColorButton* FbtnCancel;  // owned by this window
};

} // namespace pellion
