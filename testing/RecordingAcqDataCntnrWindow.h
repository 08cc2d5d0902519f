#pragma once
// A stand-in for the data window in the tests of the data-window list and the controllers, and
// a factory that makes them and keeps their order on screen as an MDI area would. A window
// records what it is asked for; its save goes through the installed prompts' save choice and
// the container's own save, its export to the file name the test sets, so that a round trip
// runs the container's real writers.
// GUI thread only.

#include "acquisition/control/datawindow/UAcqCntnrForms.h"
#include "acquisition/core/data/USaveGridData.h"  // TExportOptions
#include "common/UUserPrompts.h"
#include "platform/Messages.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellion::testing {

class TRecordingAcqDataCntnrWindow : public IAcqDataCntnrWindow {
public:
    TRecordingAcqDataCntnrWindow(EventLoop& Loop, std::shared_ptr<TAcqDataContainer> Container)
        : FContainer(std::move(Container)), FTarget(std::make_shared<TTarget>(Loop, *this)) {}

    std::shared_ptr<TAcqDataContainer> AcqDataCntnr() const override { return FContainer; }
    std::string Caption() const override { return FCaption; }
    void SetCaption(const std::string& Value) override { FCaption = Value; }
    std::string FileName() const override { return FContainer ? FContainer->FileName() : std::string(); }
    void SetFileName(const std::string& Value) override {
        FContainer->SetFileName(Value);
        FCaption = Value;
    }
    bool UnsavedData() const override { return FContainer && FContainer->UnsavedAcqData(); }
    bool UserModified() const override { return FContainer && FContainer->UserModified(); }
    TargetRef MessageTarget() const override { return FTarget; }
    void BringToFront() override {
        Calls.push_back("BringToFront");
        if (OnBringToFront)
            OnBringToFront(*this);
    }
    // The save choice of the installed prompts, proposing the container's name; refused onto an
    // existing file is not modelled here (the real window's rule).
    bool AskToSave(bool SuggestBlankFileName) override {
        Calls.push_back("AskToSave");
        TFileChoice choice;
        choice.Title = "Save acquisition data";
        choice.Filter = "Pellion Data Files|*.pld";
        choice.DefaultExt = "pld";
        choice.FileName = SuggestBlankFileName ? "" : FileName();
        if (!UserPrompts().SaveFile(choice))
            return false;
        FContainer->SaveToFile(choice.FileName);
        SetFileName(choice.FileName);
        FContainer->Notes().SetModified(false);
        return true;
    }
    // Writes ExportTo with the export dialog's first options; false when ExportTo is empty.
    bool AskToExport(bool) override {
        Calls.push_back("AskToExport");
        if (ExportTo.empty())
            return false;
        std::string error;
        return FContainer->ExportToFile(ExportTo, TExportOptions{}, error);
    }
    void SetOnCloseRequest(std::function<void()> Handler) override { FOnCloseRequest = std::move(Handler); }
    void Release() override {
        Calls.push_back("Release");
        Released = true;
        FTarget.reset();
        if (FContainer)
            FContainer->SetHasNoForm();
        FContainer.reset();
        if (OnRelease)
            OnRelease(*this);
    }

    // The user's close, as the window's close event would hand it on: true when it was handed on.
    bool UserCloses() {
        if (!FOnCloseRequest)
            return false;
        FOnCloseRequest();
        return true;
    }

    void SetupFormForAcquisition(const std::string& AcquisitionCaption, const THighPerformanceStopWatch&) override {
        Calls.push_back("SetupFormForAcquisition");
        FCaption = AcquisitionCaption;
    }
    void AcquisitionStopped() override {
        Calls.push_back("AcquisitionStopped");
        if (OnAcquisitionStopped)
            OnAcquisitionStopped(*this);
    }
    bool ShowingPreAcquisition() const override { return FShowingPreAcquisition; }
    void SetShowingPreAcquisition(bool Value) override { FShowingPreAcquisition = Value; }
    bool XtalChartsVisible() const override { return FXtalChartsVisible; }
    void SetXtalChartsVisible(bool Value) override { FXtalChartsVisible = Value; }
    void SetFindFandDStarting() override { Calls.push_back("SetFindFandDStarting"); }
    void SetFindFandDStopping() override { Calls.push_back("SetFindFandDStopping"); }
    void RefreshAllCharts(bool) override { Calls.push_back("RefreshAllCharts"); }
    void ResetDataCharts() override { Calls.push_back("ResetDataCharts"); }
    void ShowCompensatedFSwitch() override { Calls.push_back("ShowCompensatedFSwitch"); }
    void SetTemperatureSeries(const TAcqDataContainer&) override { Calls.push_back("SetTemperatureSeries"); }
    void SetPressureSeries(const TAcqDataContainer&) override { Calls.push_back("SetPressureSeries"); }
    void SetNotModifiedNotes() override {
        Calls.push_back("SetNotModifiedNotes");
        FContainer->Notes().SetModified(false);
    }

    // The messages posted to the window (WM_END_ACQUISITION), once its loop has run.
    std::vector<TMessage> Messages;
    std::vector<std::string> Calls;
    std::string ExportTo;
    bool Released = false;
    std::function<void(TRecordingAcqDataCntnrWindow&)> OnBringToFront;
    std::function<void(TRecordingAcqDataCntnrWindow&)> OnRelease;
    std::function<void(TRecordingAcqDataCntnrWindow&)> OnAcquisitionStopped;  // e.g. a repaint that pumps

private:
    class TTarget : public pellion::MessageTarget {
    public:
        TTarget(EventLoop& Loop, TRecordingAcqDataCntnrWindow& Owner) : pellion::MessageTarget(Loop), FOwner(Owner) {}
        LRESULT handleMessage(const TMessage& Message) override {
            FOwner.Messages.push_back(Message);
            return 0;
        }

    private:
        TRecordingAcqDataCntnrWindow& FOwner;
    };

    std::shared_ptr<TAcqDataContainer> FContainer;
    std::shared_ptr<TTarget> FTarget;
    std::string FCaption = "f and D acquisition data";
    std::function<void()> FOnCloseRequest;
    bool FShowingPreAcquisition = false;
    bool FXtalChartsVisible = false;
};

// Makes recording windows; the window made or fronted last is on top, a released one leaves.
class TRecordingAcqDataCntnrFormFactory : public IAcqDataCntnrFormFactory {
public:
    explicit TRecordingAcqDataCntnrFormFactory(EventLoop& Loop) : FLoop(Loop) {}

    std::shared_ptr<IAcqDataCntnrWindow> CreateAcqDataCntnrForm(
        const std::shared_ptr<TAcqDataContainer>& Container) override {
        auto form = std::make_shared<TRecordingAcqDataCntnrWindow>(FLoop, Container);
        Container->SetForm(form);
        form->OnBringToFront = [this](TRecordingAcqDataCntnrWindow& w) { Activate(w); };
        form->OnRelease = [this](TRecordingAcqDataCntnrWindow& w) { Remove(w); };
        FMade.push_back(form);
        FTopDown.insert(FTopDown.begin(), form.get());
        return form;
    }
    std::vector<const IAcqDataCntnrWindow*> StackingOrder() const override { return FTopDown; }

    // The user clicks a window: it comes on top.
    void Activate(const IAcqDataCntnrWindow& Window) {
        Remove(Window);
        FTopDown.insert(FTopDown.begin(), &Window);
    }
    std::int32_t MadeCount() const { return std::int32_t(FMade.size()); }
    // The Index-th window made; null once nobody holds it.
    std::shared_ptr<TRecordingAcqDataCntnrWindow> Made(std::int32_t Index) const { return FMade.at(std::size_t(Index)).lock(); }

private:
    void Remove(const IAcqDataCntnrWindow& Window) {
        FTopDown.erase(std::remove(FTopDown.begin(), FTopDown.end(), &Window), FTopDown.end());
    }

    EventLoop& FLoop;
    std::vector<std::weak_ptr<TRecordingAcqDataCntnrWindow>> FMade;
    std::vector<const IAcqDataCntnrWindow*> FTopDown;
};

} // namespace pellion::testing
