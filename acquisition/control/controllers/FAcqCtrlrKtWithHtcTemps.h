#pragma once
// The four-sensor chamber in service mode: every temperature sample carries the chamber, the
// temperature-controller block and the temperature-controller board, and the simulated
// instrument's halt switch and "Run" button sit on the monitor (hidden until a developer shows
// them).
// GUI thread only, as the base.

#include "acquisition/control/controllers/FAcqCtrlrKt.h"

namespace pellion {

class TfrmAcqCtrlrKtWithHtcTemps : public TfrmAcqCtrlrKt {
public:
    std::int32_t ChamberType() const override { return 5; }
    void AddActTemperatureToAcqData() override;

protected:
    using TfrmAcqCtrlrKt::TfrmAcqCtrlrKt;
    template <class T, class... Args>
    friend std::shared_ptr<T> MakeAcqCtrlr(Args&&... Arguments);
    void FormCreate() override;
};

} // namespace pellion
