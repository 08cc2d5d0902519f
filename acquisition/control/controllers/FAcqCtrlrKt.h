#pragma once
// The four-sensor chamber: it hosts the auto-program window ("Sampliq"), whose program runs
// tied to the measurement, and stores the program with the measurement. The window is made
// hidden at creation and shown only inside its container window; none of it exists when the
// user option DisableKtAuto is set.
// GUI thread only; the program thread hands its finished events through the done list and
// posts WM_AUTOPGRM_DONE_ITEMS.

#include "acquisition/control/controllers/FAcqCtrlrKm.h"
#include "fluidics/IAutoCtrlWindow.h"
#include "fluidics/UAutoProgramThread.h"

#include <memory>

namespace pellion {

class TAcqDataContainerKt;

// To the controller: the auto-program container window asks to close (WParam 0).
inline constexpr std::uint32_t WM_CLOSE_AUTO_CONTAINER = 0x0D1C;

class TfrmAcqCtrlrKt : public TfrmAcqCtrlrKm {
public:
    std::int32_t ChamberType() const override { return 3; }
    bool AutoCtrlrShowing() const override;
    void SetAutoCtrlrShowing(bool Value) override;
    void StopLiqHndlrPrgrm() override;
    bool StartAcquire(bool StartLiqHandlingProgramToo) override;
    bool CanStartAutoLiqHndlr(TStringArray* ErrorList) override;
    void PrepareToDie(const std::string& DisplayMessage) override;
    bool CanShowAutoLiqHndlr() override;
    bool AutoLiqHndlrAvailable(TStringArray* ErrorList) override;
    void ShowAutoLiqHndlrCtrlr() override;
    // With the liquid handler when it is available and the measurement primes at its start.
    bool CanStartAcquire(TStringArray* ErrorList) override;
    using TfrmAcqCtrlrKm::CanStartAcquire;

    // Under the container lock: the window's whole state into the four-sensor container.
    void StoreAutoProgramInfo();
    IAutoCtrlWindow* AutoCtrlr() const { return FfrmAutoCtrlr.get(); }
    bool AutoContainerShowing() const { return FAutoContainerShowing; }
    const std::shared_ptr<TLiqPgrmEventDoneList>& DoneAutoPgrmItems() const { return FDoneAutoPgrmItems; }

    LRESULT handleMessage(const TMessage& Message) override;

protected:
    using TfrmAcqCtrlrKm::TfrmAcqCtrlrKm;
    template <class T, class... Args>
    friend std::shared_ptr<T> MakeAcqCtrlr(Args&&... Arguments);
    void FormCreate() override;
    static bool KtAutoDisabled();

private:
    void SetHostEvents();
    void OnAutoPgrmDoneItems(WPARAM Kind);
    void OnCloseAutoContainer();
    // The current container as the four-sensor one, or null.
    static std::shared_ptr<TAcqDataContainerKt> CurrentKtCntnr();

    std::shared_ptr<TLiqPgrmEventDoneList> FDoneAutoPgrmItems;
    std::unique_ptr<IAutoCtrlWindow> FfrmAutoCtrlr;
    bool FAutoContainerShowing = false;  // FfrmAutoContainer
};

} // namespace pellion
