/*
 * A Qt widget row that mirrors a chamber-controls model: it builds checkboxes, buttons and edits,
 * copies user input into model fields or forwards it to the model's click callbacks, and refreshes
 * every control from the model whenever the model fires OnChanged. The constructor must create the
 * controls before connecting them and hooking OnChanged, then do one initial refresh. FUpdating is
 * raised during each refresh so that programmatic checkbox changes do not reach the time-stamp or
 * halt callbacks.
 */
#include "acquisition/ui/controllers/FAcqChamberControls.h"

#include "common/ui/UHandlerGuard.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace pellion {

namespace {

// A click's callback, when the model has one; what it raises is shown, not thrown into Qt.
template <class... Args>
void Call(const std::function<void(Args...)>& Callback, Args... Arguments) {
    // An unset callback makes a click do nothing.
    if (Callback)
        RunGuarded([&] { Callback(Arguments...); });
}

} // namespace

TfrmAcqChamberControls::TfrmAcqChamberControls(TAcqChamberControls& Model, QWidget* Parent)
    : QWidget(Parent), FModel(Model) {
    CreateControls();
    ConnectControls();
    // Assigning replaces any listener the model already had, so only the latest widget bound to
    // this model gets refreshes.
    FModel.OnChanged = [this] { ModelToControls(); };
    ModelToControls();
}

// The model's callback captures this widget, so it is cleared before the widget goes away.
TfrmAcqChamberControls::~TfrmAcqChamberControls() { FModel.OnChanged = nullptr; }

void TfrmAcqChamberControls::CreateControls() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    chbTimeStamps = new QCheckBox(QStringLiteral("TimeStmp"), this);
    layout->addWidget(chbTimeStamps);

    gbRS232Trigger = new QGroupBox(QStringLiteral("RS232 over USB trigger"), this);
    auto* trigger = new QHBoxLayout(gbRS232Trigger);
    chbTrigOnClear = new QCheckBox(QStringLiteral("Record trig time on clear RTS"), gbRS232Trigger);
    btnSendRS232Char = new QPushButton(QStringLiteral("Send"), gbRS232Trigger);
    btnOpenPort = new QPushButton(QStringLiteral("Open port"), gbRS232Trigger);
    for (QWidget* w : std::initializer_list<QWidget*>{chbTrigOnClear, btnSendRS232Char, btnOpenPort})
        trigger->addWidget(w);
    layout->addWidget(gbRS232Trigger);

    chbDebugHaltUSBCommunication = new QCheckBox(QStringLiteral("Halt USB communication"), this);
    btnRunUSB = new QPushButton(QStringLiteral("Run"), this);
    layout->addWidget(chbDebugHaltUSBCommunication);
    layout->addWidget(btnRunUSB);

    edPressureData = new QLineEdit(QStringLiteral("Pressure Data"), this);
    edPressureData->setReadOnly(true);
    edPressureData->setMinimumWidth(180);
    edDiff = new QLineEdit(QStringLiteral("0.0"), this);
    cbAbsolute = new QCheckBox(QStringLiteral("Absolute"), this);
    btApplyDiff = new QPushButton(QStringLiteral("Apply Diff"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{edPressureData, edDiff, cbAbsolute, btApplyDiff})
        layout->addWidget(w);
    layout->addStretch();
}

void TfrmAcqChamberControls::ConnectControls() {
    connect(chbTimeStamps, &QCheckBox::toggled, this, [this](bool On) {
        // setChecked inside ModelToControls emits toggled; without this check a refresh would
        // report a click the user never made.
        if (!FUpdating)
            Call(FModel.OnTimeStampsClick, On);
    });
    // Unguarded, but during a refresh this only writes back the value just read from the model.
    connect(chbTrigOnClear, &QCheckBox::toggled, this, [this](bool On) { FModel.TrigOnClear = On; });
    connect(btnSendRS232Char, &QPushButton::clicked, this, [this] { Call(FModel.OnSendClick); });
    connect(btnOpenPort, &QPushButton::clicked, this, [this] { Call(FModel.OnOpenPortClick); });
    connect(chbDebugHaltUSBCommunication, &QCheckBox::toggled, this, [this](bool On) {
        if (!FUpdating)
            Call(FModel.OnHaltUsbClick, On);
    });
    connect(btnRunUSB, &QPushButton::clicked, this, [this] { Call(FModel.OnRunUsbClick); });
    // Also fires when ModelToControls calls setText, which stores the model's own text back into
    // Diff.
    connect(edDiff, &QLineEdit::textChanged, this, [this](const QString& Text) { FModel.Diff = Text.toStdString(); });
    connect(cbAbsolute, &QCheckBox::toggled, this, [this](bool On) { FModel.Absolute = On; });
    connect(btApplyDiff, &QPushButton::clicked, this, [this] { Call(FModel.OnApplyDiffClick); });
}

void TfrmAcqChamberControls::ModelToControls() {
    // Stays true until the end of the method; everything set in between counts as a refresh, not
    // user input.
    FUpdating = true;
    chbTimeStamps->setVisible(FModel.TimeStampsVisible);
    chbTimeStamps->setChecked(FModel.TimeStamps);
    gbRS232Trigger->setVisible(FModel.TriggerVisible);
    chbTrigOnClear->setChecked(FModel.TrigOnClear);
    btnSendRS232Char->setEnabled(FModel.SendEnabled);
    btnOpenPort->setEnabled(FModel.OpenPortEnabled);
    chbDebugHaltUSBCommunication->setVisible(FModel.DebugHaltVisible);
    // The Run button shares the halt checkbox's visibility flag.
    btnRunUSB->setVisible(FModel.DebugHaltVisible);
    edPressureData->setVisible(FModel.PressureVisible);
    edPressureData->setText(QString::fromStdString(FModel.PressureData));
    for (QWidget* w : std::initializer_list<QWidget*>{edDiff, cbAbsolute, btApplyDiff})
        w->setVisible(FModel.DiffVisible);
    // Setting the text only when it differs avoids resetting the cursor while the user types in
    // this field.
    if (edDiff->text().toStdString() != FModel.Diff)
        edDiff->setText(QString::fromStdString(FModel.Diff));
    cbAbsolute->setChecked(FModel.Absolute);
    FUpdating = false;
}

} // namespace pellion
