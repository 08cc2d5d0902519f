#pragma once
// The auto-program window: the program grid, the vials of the shown rack, the prime vial and
// speed, the action tool bar and the status bar on "Program ", and the pump window and the
// liquid-handler panel embedded on "Pump and liquid handler". A thin view over TAutoCtrlModel;
// a vial row is dragged into the program as a private MIME type (rack and row).
// GUI thread only.

#include "fluidics/IAutoCtrlWindow.h"
#include "fluidics/UAutoCtrlModel.h"

#include <QWidget>

#include <array>
#include <memory>
#include <string>

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolBar;

namespace pellion {

class PeriodicTick;
class TfrmLiqHnldrCtrlPnl;
class TfrmPumpCtrl;
class TStatusPanel;

// The MIME type of a dragged vial: "<rack>:<row>".
inline constexpr const char* VialMimeType = "application/x-pellion-vial";

class TfrmAutoCtrl : public QWidget, public IAutoCtrlWindow {
public:
    explicit TfrmAutoCtrl(QWidget* Parent = nullptr);
    // Stops the connection and a running program (joined), saves the liquid handler and the
    // default program; the pump window saves the pump.
    ~TfrmAutoCtrl() override;

    // ---- IAutoCtrlWindow
    TAutoCtrlHostEvents& HostEvents() override { return FEvents; }
    void SetDoneEventMessageHandler(TargetRef Handler) override { FModel.SetDoneEventMessageHandler(std::move(Handler)); }
    void SetPgrDoneItems(std::shared_ptr<TLiqPgrmEventDoneList> Items) override { FModel.SetPgrDoneItems(std::move(Items)); }
    bool CommunicationPortsAvailable() const override;
    bool Connected() const override { return FModel.Connected(); }
    bool Operational() const override { return FModel.Operational(); }
    bool PgrmRunning() override { return FModel.PgrmRunning(); }
    void InitProgramAndStartPrime() override;
    void StopPrgrm(bool ConfirmDialog) override { FModel.StopPrgrm(ConfirmDialog); }
    bool CanStartProgram(TStringArray* ErrorList) override { return FModel.CanStartProgram(ErrorList); }
    void WriteAllToStream(TStream& Stream) const override { FModel.WriteAllToStream(Stream); }
    void ReparentControls() override;
    void AddProcsVols() override { FModel.AddProcsVols(); }
    void ShowWindow() override { show(); }
    void HideWindow() override { hide(); }

    TAutoCtrlModel& Model() { return FModel; }
    QAction* Action(TAutoAction A) const { return FActions[std::size_t(A)]; }
    // The display index selected in the program grid; -1 when none.
    std::int32_t SelectedIndex() const;
    void SelectIndex(std::int32_t Index);
    // The view's refreshes (the 200 ms tick runs UpdateStatus; public for the tests).
    void ShowProgram();
    void ShowSamples();
    void UpdateActions();
    void UpdateStatus();
    // What a drop of a vial and a Ctrl+click do (public: QTest cannot drive a QDrag).
    bool DropVialOnProgram(std::int32_t GridRow, std::int32_t Rack, std::int32_t Row);
    bool DropVialOnPrime(std::int32_t Rack, std::int32_t Row);
    void CtrlClickVial(std::int32_t Row);
    void ShowRack(std::int32_t Rack);
    std::int32_t CurrentRack() const { return FCurrentRack; }

    QTabWidget* apcAuto = nullptr;
    QTableWidget* asgProgList = nullptr;
    QTableWidget* asgSamples = nullptr;
    QTableWidget* asgPrime = nullptr;
    QGroupBox* rgActiveRack = nullptr;
    QToolBar* actProgramLines = nullptr;
    QCheckBox* chbUseRinse = nullptr;
    QPushButton* btnRinse = nullptr;
    QGroupBox* rgAfterLastSample = nullptr;
    QGroupBox* grpPump = nullptr;
    QGroupBox* grpLiqHndlr = nullptr;
    TStatusPanel* sbPanel0 = nullptr;
    QLabel* sbPanel1 = nullptr;
    QLabel* sbPanel2 = nullptr;
    TfrmPumpCtrl* PumpCtrlrForm() const { return FPumpCtrlrForm; }
    TfrmLiqHnldrCtrlPnl* LiqHndlrForm() const { return FLiqHndlrForm; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildProgramPage(QWidget* Page);
    void BuildDevicePage(QWidget* Page);
    void MakeActions();
    void Execute(TAutoAction A);
    void OpenProgram();
    void SaveProgram();
    void SetRinsePos();
    void ConnectDevices();
    void FillRackChoice();
    void ShowProgramAfterEdit(const QTableWidget& Grid);
    void ProgCellChanged(int GridRow, int Col);
    void PrimeCellChanged(int Col);
    void SampleNameChanged(int GridRow);
    void SamplesCellDoubleClicked(int GridRow, int Col);
    void PageChanging(int Index);
    bool HandleDrop(QObject* Watched, QEvent* Event);

    TAutoCtrlModel FModel;
    TAutoCtrlHostEvents FEvents;
    std::array<QAction*, AutoActionCount> FActions{};
    QButtonGroup* FRackButtons = nullptr;
    QButtonGroup* FAfterLastButtons = nullptr;
    TfrmPumpCtrl* FPumpCtrlrForm = nullptr;      // owned by grpPump
    TfrmLiqHnldrCtrlPnl* FLiqHndlrForm = nullptr;  // owned by grpLiqHndlr
    std::int32_t FCurrentRack = 0;
    std::int32_t FShownPage = 0;
    bool FFilling = false;  // the view is writing cells: no edits to take
    bool FShownRunning = false;  // a run was under way at the last status tick
    bool FConnecting = false;    // Connect's commands are on their way
    std::unique_ptr<PeriodicTick> FStatusTick;
};

} // namespace pellion
