/*
 * Builds the pump settings panels of the "Settings" page. The base panel makes an empty body
 * layout and, below it, a Simulate and Connect row that is built and connected but hidden. Each
 * subclass adds its own controls through Body(). Edited values are parsed by the panel-rule
 * helpers and sent as commands through Send. When a command completes, Send runs the optional
 * After step and then UpdateControls. Every control is given its starting value before its signal
 * is connected, so building a panel sends nothing to the pump.
 */
#include "fluidics/ui/FPumpSettingsPanels.h"

#include "common/UUserPrompts.h"
#include "common/ui/UColorButton.h"
#include "common/ui/UHandlerGuard.h"
#include "fluidics/ui/UGuardedSlot.h"
#include "common/ui/UQtText.h"
#include "fluidics/UPumpPanelRules.h"
#include "fluidics/ui/UCheckedValueGrid.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace pellion {

TfrmCustomPumpSettingsPnl::TfrmCustomPumpSettingsPnl(std::shared_ptr<TCustomPump> Pump, TPumpCtrlrModel& Model,
                                                     QWidget* Parent)
    : QWidget(Parent), FPump(std::move(Pump)), FModel(Model) {
    setWindowTitle(QStringLiteral("Pump settings panel"));
    auto* outer = new QVBoxLayout(this);
    // FBody is added before the connect row, so the subclass controls appear above it.
    FBody = new QVBoxLayout;
    outer->addLayout(FBody);
    pnlConnect = new QWidget(this);
    auto* connectRow = new QHBoxLayout(pnlConnect);
    chbSimulate = new QCheckBox(QStringLiteral("Simulate"), pnlConnect);
    btnConnect = new TColorButton(QStringLiteral("Connect"), pnlConnect);
    connectRow->addWidget(chbSimulate);
    connectRow->addWidget(btnConnect);
    outer->addWidget(pnlConnect);
    outer->addStretch();
    // Set before the toggled connection below, so showing the stored value does not write it back
    // to the pump.
    chbSimulate->setChecked(FPump->Simulate());
    // The simulate flag is set directly on the GUI thread, not through Send.
    connect(chbSimulate, &QCheckBox::toggled, this, Guarded([this](bool On) { FPump->SetSimulate(On); }));
    connect(btnConnect, &QPushButton::clicked, this, GuardedSlot([this] { ConnectClicked(); }));
    chbSimulate->hide();
    btnConnect->hide();
}

// Connect is enabled only while the pump is not connected.
void TfrmCustomPumpSettingsPnl::UpdateControls() { btnConnect->setEnabled(!FPump->Connected()); }

void TfrmCustomPumpSettingsPnl::Send(std::function<bool(TCustomPump&)> Command, std::function<void()> After) {
    // After is moved into the completion and runs only when it is set. UpdateControls always runs
    // after it, so a derived panel's enabled states also follow the change.
    FModel.SendFromWindow(std::move(Command), [this, After = std::move(After)] {
        if (After)
            After();
        UpdateControls();
    });
}

void TfrmCustomPumpSettingsPnl::ConnectClicked() {
    // The result is shared through a shared_ptr because the command runs on the pump's thread and
    // the completion runs later. Both need the value, and the pointer keeps it alive until the
    // last of the two lambdas is gone.
    auto connected = std::make_shared<bool>(false);
    FModel.SendToPump(
        [connected](TCustomPump& Pump) {
            *connected = Pump.Connect() == 1;
            return true;
        },
        [this, connected](bool) {
            if (*connected)
                ShowInformation("Pump connected");
            else
                ShowError("Pump NOT connected");
            UpdateControls();
        });
}

TfrmIsmatecPumpSettingsPnl::TfrmIsmatecPumpSettingsPnl(std::shared_ptr<TIsmatecIPC_N> Pump, TPumpCtrlrModel& Model,
                                                       QWidget* Parent)
    : TfrmCustomPumpSettingsPnl(Pump, Model, Parent), FIsmatec(std::move(Pump)) {
    setWindowTitle(QStringLiteral("Pump controller"));
    auto* form = new QFormLayout;
    Body()->addLayout(form);
    cbTubing = new QComboBox(this);
    cbTubing->setMaxVisibleItems(15);
    // Entries are added in index order, so a list index is also the pump's diameter-speed index,
    // which the handler below relies on.
    for (std::int32_t i = 0; i < std::int32_t(FIsmatec->DiameterSpeedInfos().size()); ++i)
        cbTubing->addItem(QStr(FIsmatec->GetDiameterSpeedString(i)));
    // Selected before currentIndexChanged is connected, so the starting tubing is not sent back to
    // the pump.
    cbTubing->setCurrentIndex(FIsmatec->DiameterSpeedIndex());
    // The label is longer than the narrow window leaves beside the choice: it stands above it.
    auto* tubing = new QLabel(QStringLiteral("Tubing : Inner diameter (Max pump speed)"), this);
    // With the buddy set, the label's shortcut moves focus to the tubing list.
    tubing->setBuddy(cbTubing);
    form->addRow(tubing);
    form->addRow(cbTubing);
    asgCalibMaxSpeed = new TCheckedValueGrid(this, false);
    asgCalibMaxSpeed->setToolTip(
        QStringLiteral("If you have a measured maximum pump speed enter it here. If not, use the default maximum pump "
                       "speed as indicated in the tubing setting above."));
    asgCalibMaxSpeed->SetProperty("Max speed");
    // The check returns false, and sends nothing, when CalibratedMaxSpeedEntry refuses the text.
    // The accepted maximum is captured by value for the command.
    asgCalibMaxSpeed->SetCheck([this](const std::string& Text) {
        double max = 0;
        if (!CalibratedMaxSpeedEntry(*FIsmatec, Text, max))
            return false;
        Send([max](TCustomPump& Pump) {
            Pump.SetCalibratedMaxSpeed(max);
            return true;
        }, [this] { asgCalibMaxSpeed->Refresh(); });
        return true;
    });
    asgCalibMaxSpeed->SetShown([this] { return CalibratedMaxSpeedCellText(*FIsmatec); });
    asgCalibMaxSpeed->Refresh();
    form->addRow(QStringLiteral("Calibrated max speed"), asgCalibMaxSpeed);
    chbTrueWithdraw = new QCheckBox(QStringLiteral("Pump direction = sample direction "), this);
    chbTrueWithdraw->setToolTip(
        QStringLiteral("If checked, pump direction (infuse or withdraw) equals sample flow. If pump is placed left of "
                       "chamber this check box should probably be checked. "));
    chbTrueWithdraw->setChecked(FIsmatec->ApparentEqualTruePumpDirection());
    form->addRow(chbTrueWithdraw);
    connect(cbTubing, &QComboBox::currentIndexChanged, this, Guarded([this](int Index) {
        // Qt reports -1 when the list has no current item; nothing is sent then.
        if (Index < 0)
            return;
        // The typed pump is captured by value and the command ignores its own argument. This keeps
        // the Ismatec pump alive until the command runs and gives access to its own setter. The
        // refresh afterwards shows a calibrated maximum read after the tubing change.
        Send([ismatec = FIsmatec, Index](TCustomPump&) {
            ismatec->SetDiameterSpeedIndex(Index);
            return true;
        }, [this] { asgCalibMaxSpeed->Refresh(); });
    }));
    connect(chbTrueWithdraw, &QCheckBox::toggled, this, Guarded([this](bool On) {
        Send([On](TCustomPump& Pump) {
            Pump.SetApparentEqualTruePumpDirection(On);
            return true;
        });
    }));
}

TfrmUniventorPumpSettingsPnl::TfrmUniventorPumpSettingsPnl(std::shared_ptr<TUniventorPump> Pump,
                                                           TPumpCtrlrModel& Model, QWidget* Parent)
    : TfrmCustomPumpSettingsPnl(Pump, Model, Parent), FUniventor(std::move(Pump)) {
    setWindowTitle(QStringLiteral("Univentor Pump Settings"));
    rgEmptySyringesCriterion = new QGroupBox(QStringLiteral("Empty syringes criterion"), this);
    rgEmptySyringesCriterion->setToolTip(
        QStringLiteral("How should the pump be emptied. Either after each stop or when the syringe is full (i.e, the "
                       "piston reach its lower limit)"));
    auto* radios = new QVBoxLayout(rgEmptySyringesCriterion);
    FCriterionButtons = new QButtonGroup(this);
    const char* items[] = {"After each stop", "When syringes are full"};
    // The radio buttons get ids 0 and 1 in the order of items. IndexOfEmptyCriterion must return
    // one of these ids, because button() gives null for any other id.
    for (int i = 0; i < 2; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(items[i]), rgEmptySyringesCriterion);
        radios->addWidget(radio);
        FCriterionButtons->addButton(radio, i);
    }
    // idClicked is emitted only on clicks, so checking the stored criterion here does not write it
    // back.
    FCriterionButtons->button(IndexOfEmptyCriterion(FUniventor->EmptySyringesCriterion()))->setChecked(true);
    connect(FCriterionButtons, &QButtonGroup::idClicked, this,
            [this](int Id) { FUniventor->SetEmptySyringesCriterion(EmptyCriterionOfIndex(Id)); });
    Body()->addWidget(rgEmptySyringesCriterion);

    auto* syringe = new QGroupBox(QStringLiteral("Syringe model"), this);
    auto* form = new QFormLayout(syringe);
    cbSyringeModel = new QComboBox(syringe);
    // Models are listed in index order, so the list index matches SyringeIndex and
    // SetSyringeIndex.
    for (std::int32_t i = 0; i < FUniventor->SyringeModelCount(); ++i)
        cbSyringeModel->addItem(QStr(FUniventor->SyringeModelString(i)));
    // Selected before currentIndexChanged is connected, so the starting model is not sent back.
    cbSyringeModel->setCurrentIndex(FUniventor->SyringeIndex());
    form->addRow(QStringLiteral("Type"), cbSyringeModel);
    asgStrokeLength = new TCheckedValueGrid(syringe, false);
    asgStrokeLength->setToolTip(QStringLiteral("Distance the piston moves during a full stroke"));
    asgStrokeLength->SetProperty("Stroke");
    // The check returns false, and sends nothing, when StrokeLengthEntry refuses the text. Once
    // the command has run, ShowSyringe refreshes both stroke cells and their editability, not only
    // the edited cell.
    asgStrokeLength->SetCheck([this](const std::string& Text) {
        double length = 0;
        if (!StrokeLengthEntry(*FUniventor, Text, length))
            return false;
        Send([univentor = FUniventor, length](TCustomPump&) {
            univentor->SetStrokeLengthInMm(length);
            return true;
        }, [this] { ShowSyringe(); });
        return true;
    });
    asgStrokeLength->SetShown([this] { return StrokeLengthCellText(*FUniventor); });
    form->addRow(QStringLiteral("Stroke (mm)"), asgStrokeLength);
    asgStrokeVol = new TCheckedValueGrid(syringe, false);
    asgStrokeVol->setToolTip(QStringLiteral("Volume of a full stroke"));
    asgStrokeVol->SetProperty("Volume");
    // The same pattern as the stroke length, with the volume parsed as a whole number of
    // microlitres.
    asgStrokeVol->SetCheck([this](const std::string& Text) {
        std::int32_t volume = 0;
        if (!StrokeVolumeEntry(*FUniventor, Text, volume))
            return false;
        Send([univentor = FUniventor, volume](TCustomPump&) {
            univentor->SetStrokeVolumeInUl(volume);
            return true;
        }, [this] { ShowSyringe(); });
        return true;
    });
    asgStrokeVol->SetShown([this] { return StrokeVolumeCellText(*FUniventor); });
    form->addRow(QStringLiteral("Volume (ul/stroke)"), asgStrokeVol);
    Body()->addWidget(syringe);
    connect(cbSyringeModel, &QComboBox::currentIndexChanged, this, Guarded([this](int Index) {
        // Qt reports -1 when the list has no current item; nothing is sent then.
        if (Index < 0)
            return;
        // After a syringe model change, ShowSyringe works out again whether the stroke cells may
        // be edited and shows their values.
        Send([univentor = FUniventor, Index](TCustomPump&) {
            univentor->SetSyringeIndex(Index);
            return true;
        }, [this] { ShowSyringe(); });
    }));
    btnEmpty = new TColorButton(QStringLiteral("Empty"), this);
    Body()->addWidget(btnEmpty);
    // The same EmptySyringes command as the Empty button on the "Run" page.
    connect(btnEmpty, &QPushButton::clicked, this, GuardedSlot([this] { Send(EmptySyringes); }));
    // ShowSyringe sets the stroke cells' editability and first values. UpdateControls sets Connect
    // and Empty from the pump's present state.
    ShowSyringe();
    UpdateControls();
}

void TfrmUniventorPumpSettingsPnl::UpdateControls() {
    TfrmCustomPumpSettingsPnl::UpdateControls();
    btnEmpty->setEnabled(PumpCtrlEnables(FPump.get()).Empty);
}

void TfrmUniventorPumpSettingsPnl::ShowSyringe() {
    // Editability is set before the refreshes, so both cells show their values in the right mode.
    const bool editable = StrokeEditable(*FUniventor);
    asgStrokeLength->SetValueEditable(editable);
    asgStrokeVol->SetValueEditable(editable);
    asgStrokeLength->Refresh();
    asgStrokeVol->Refresh();
}

} // namespace pellion
