#pragma once
// A data window for tests of the dialogs that work on the open measurements: it shows a
// container the test made, has a caption and a file name, and counts how often it was brought
// to the front. What the list and the controllers call does nothing here.

#include "acquisition/control/UAcqDataCntnrWindow.h"

#include <memory>
#include <string>

namespace pellion::testing {

class TFakeAcqDataCntnrWindow : public IAcqDataCntnrWindow {
public:
    TFakeAcqDataCntnrWindow(std::shared_ptr<TAcqDataContainer> Container, std::string Caption)
        : FContainer(std::move(Container)), FCaption(std::move(Caption)) {}

    std::shared_ptr<TAcqDataContainer> AcqDataCntnr() const override { return FContainer; }
    std::string Caption() const override { return FCaption; }
    void SetCaption(const std::string& Value) override { FCaption = Value; }
    std::string FileName() const override { return FContainer ? FContainer->FileName() : std::string(); }
    void SetFileName(const std::string& Value) override {
        if (FContainer)
            FContainer->SetFileName(Value);
        FCaption = Value;
    }
    bool UnsavedData() const override { return FContainer && FContainer->UnsavedAcqData(); }
    bool UserModified() const override { return FContainer && FContainer->UserModified(); }
    TargetRef MessageTarget() const override { return {}; }
    void BringToFront() override { ++BroughtToFront; }
    bool AskToSave(bool) override { return false; }
    bool AskToExport(bool) override { return false; }
    void SetOnCloseRequest(std::function<void()>) override {}
    void Release() override { FContainer.reset(); }

    void SetupFormForAcquisition(const std::string&, const THighPerformanceStopWatch&) override {}
    void AcquisitionStopped() override {}
    bool ShowingPreAcquisition() const override { return false; }
    void SetShowingPreAcquisition(bool) override {}
    bool XtalChartsVisible() const override { return true; }
    void SetXtalChartsVisible(bool) override {}
    void SetFindFandDStarting() override {}
    void SetFindFandDStopping() override {}
    void RefreshAllCharts(bool) override {}
    void ResetDataCharts() override {}
    void ShowCompensatedFSwitch() override {}
    void SetTemperatureSeries(const TAcqDataContainer&) override {}
    void SetPressureSeries(const TAcqDataContainer&) override {}
    void SetNotModifiedNotes() override {}

    int BroughtToFront = 0;

private:
    std::shared_ptr<TAcqDataContainer> FContainer;
    std::string FCaption;
};

} // namespace pellion::testing
