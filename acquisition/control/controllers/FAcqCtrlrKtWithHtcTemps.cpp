#include "acquisition/control/controllers/FAcqCtrlrKtWithHtcTemps.h"

#include "acquisition/core/UGlobals.h"

namespace pellion {

void TfrmAcqCtrlrKtWithHtcTemps::FormCreate() {
    TfrmAcqCtrlrKt::FormCreate();
    TAcqChamberControls& controls = Monitor().ChamberControls;
    controls.DebugHaltVisible = false;
    controls.OnHaltUsbClick = [](bool Checked) { HaltUsbCommunication = Checked; };
    controls.OnRunUsbClick = [] { SimulatedInstrRunSemaphore().release(1); };
    FtmpTempArray.assign(3, 0.0);
}

// The board line carries the board's temperature when the instrument measures one; older
// boards report none and the line stays at 0.
void TfrmAcqCtrlrKtWithHtcTemps::AddActTemperatureToAcqData() {
    TKCommonInstr& instr = *Instrument();
    TSynchedRunningAverage& block = instr.HtcBlockTemps();
    FtmpTempArray[1] = block.GetArrayFilled() ? block.CurrentAverage() : block.GetLastValue();
    const double pcb = instr.HtcPcbTemperature();
    FtmpTempArray[2] = pcb == NoTemperatureValue ? 0.0 : pcb;
    TfrmAcqCtrlrKt::AddActTemperatureToAcqData();
}

} // namespace pellion
