#pragma once
// The hinted controls every window uses: thin subclasses of the Qt controls that carry an
// office-style rich hint, a glow button whose hint still shows while it is disabled, and the
// helpers that size a table widget to its cells.
// GUI thread only.

#include "common/UGridExtent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QTableWidget;

namespace pellion {

// An office hint: a bold title over lines of notes.
struct TAdvHintInfo {
    std::string Title;
    std::vector<std::string> Notes;

    bool operator==(const TAdvHintInfo&) const = default;
};

// The hint as the rich text of a tool tip; empty when there is nothing to show.
QString OfficeHintToRichText(const TAdvHintInfo& Hint);

// One body for every hinted control: setting OfficeHint copies it and shows it as the tool tip.
template <class TBase>
class THintedControl : public TBase {
public:
    using TBase::TBase;

    const TAdvHintInfo& OfficeHint() const { return FOfficeHint; }
    void SetOfficeHint(const TAdvHintInfo& Value) {
        FOfficeHint = Value;
        this->setToolTip(OfficeHintToRichText(FOfficeHint));
    }

private:
    TAdvHintInfo FOfficeHint;
};

// A group of exclusive radio buttons, one per item; ItemIndex -1 when none is checked.
class TRadioGroupBox : public QGroupBox {
public:
    explicit TRadioGroupBox(QWidget* Parent = nullptr);

    void AddItem(const QString& Caption);
    std::int32_t ItemCount() const;
    std::int32_t ItemIndex() const;
    void SetItemIndex(std::int32_t Value);  // out of range: none checked

private:
    QButtonGroup* FButtons;  // owned by this box as its Qt child
};

class TAdvOfficeRadioGroupEx : public THintedControl<TRadioGroupBox> {
public:
    using THintedControl::THintedControl;
};

class TAdvEditEx : public THintedControl<QLineEdit> {
public:
    using THintedControl::THintedControl;
};

class TAdvOfficeCheckBoxEx : public THintedControl<QCheckBox> {
public:
    using THintedControl::THintedControl;
};

class TAdvComboBoxEx : public THintedControl<QComboBox> {
public:
    using THintedControl::THintedControl;
};

class TAdvGroupBoxEx : public THintedControl<QGroupBox> {
public:
    using THintedControl::THintedControl;
};

class TOfficeHintLabel : public THintedControl<QLabel> {
public:
    using THintedControl::THintedControl;
};

// A disabled widget takes no mouse input, so the button keeps a transparent label with its own
// bounds under it: while the button is disabled the mouse passes through to the label, which
// shows DisabledOfficeHint.
class TAdvGlowButtonEx : public QPushButton {
public:
    explicit TAdvGlowButtonEx(QWidget* Parent = nullptr);
    explicit TAdvGlowButtonEx(const QString& Caption, QWidget* Parent = nullptr);
    ~TAdvGlowButtonEx() override;

    const TAdvHintInfo& DisabledOfficeHint() const { return FDisabledOfficeHint; }
    void SetDisabledOfficeHint(const TAdvHintInfo& Value);
    const TOfficeHintLabel* HintLabel() const { return FHintLabel.get(); }  // for tests

protected:
    void changeEvent(QEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void FollowParent();
    void FollowBounds();
    void FollowEnabled();

    TAdvHintInfo FDisabledOfficeHint;
    // Shares the button's parent; freed by the button, unless the parent freed it first.
    std::unique_ptr<TOfficeHintLabel> FHintLabel;
};

// ---- Sizing a table widget to its cells ----
// Single border: the frame has a shape; flat: the frame has no shadow. Visible headers count as
// a fixed row and column.

TGridMetrics GridMetricsOf(const QTableWidget& Grid);
std::int32_t GridBorderExtra(const QTableWidget& Grid);
void CalcGridExtent(const QTableWidget& Grid, std::int32_t& Width, std::int32_t& Height);
void FitGridHeight(QTableWidget& Grid);

} // namespace pellion
