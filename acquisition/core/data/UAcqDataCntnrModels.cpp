// What each chamber model changes: where its settings live, the entry model's fixed
// resonances, the four-sensor chamber's events and controller stream, the service mode's
// temperature lines.
#include "acquisition/core/data/UAcqDataCntnr.h"

#include "acquisition/core/series/ULiqHndlrEventSeries.h"

namespace pellion {

namespace {

// The service mode's actual temperatures: the chamber, the controller block and the board.
class TKtDebugActTemperatureSeries : public TActTemperatureSeries {
public:
    TKtDebugActTemperatureSeries() : TActTemperatureSeries(3) { TKtDebugActTemperatureSeries::StyleLines(); }

protected:
    // Also after a read rebuilds the lines.
    void StyleLines() override {
        TActTemperatureSeries::StyleLines();
        if (SeriesCount() < 3)
            return;
        TLineSeriesEx* htc = GetY1Series(1);
        htc->SetTitle("HTC");
        htc->SetSeriesColor(0x000000);
        htc->SetPointerStyle(TSeriesPointerStyle::psSmallDot);
        htc->SetPointerVisible(true);
        TLineSeriesEx* pcb = GetY1Series(2);
        pcb->SetTitle("PCB");
        pcb->SetSeriesColor(0xFF00FF);
        pcb->SetPointerStyle(TSeriesPointerStyle::psNothing);
        pcb->SetPointerVisible(false);
    }
};

} // namespace

void TAcqDataContainerKm::SetRegistryPath() {
    FRegPath = AcqDataCntnrRegPath;
    FRegSection = "VtCNoChamber_Settings";
}

void TAcqDataContainerKz::SetRegistryPath() {
    FRegPath = AcqDataCntnrRegPath;
    FRegSection = "VtCKzChamber_Settings";
}

// The entry model has nothing to choose: its one sensor and both resonances are measured.
void TAcqDataContainerKz::ReadSettingsFromRegistry() {
    TAcqDataContainerKm::ReadSettingsFromRegistry();
    TXtal& xtal = FXtals->Items(0);
    xtal.SetInclude(true);
    xtal.Resonances().Items(0).SetInclude(true);
    xtal.Resonances().Items(1).SetInclude(true);
}

TAcqDataContainerKt::TAcqDataContainerKt(std::int32_t AnInstrumentVersion, TCreateKey Key)
    : TAcqDataContainerKm(AnInstrumentVersion, Key) {
    FAutoCtrlStream = std::make_unique<TMemoryStream>();
}

void TAcqDataContainerKt::SetRegistryPath() {
    FRegPath = AcqDataCntnrRegPath;
    FRegSection = "VtCKt_Settings";
}

void TAcqDataContainerKt::CreateContents() {
    TAcqDataContainerKm::CreateContents();
    FLiqHndlrEventSeries = std::make_unique<TLiqHndlrEventSeries>();
}

void TAcqDataContainerKt::AddLiqHndlrEvent(const TLiqPgrmEventPtr& AnEvent) {
    if (!AnEvent)
        return;
    FLiqHndlrEventSeries->AddEvent(AnEvent);
    if (AnEvent->EventType == lpePump)
        FNotes->PostDoPumpEventMessage(AnEvent);
}

// Copied whole, so a position the caller left anywhere loses nothing; nothing changes when
// the copy fails.
void TAcqDataContainerKt::SetAutoInfo(TStream& AutoInfo) {
    const std::int64_t size = AutoInfo.Size();
    std::vector<std::uint8_t> bytes(std::size_t(size > 0 ? size : 0));
    AutoInfo.SetPosition(0);
    if (!bytes.empty())
        AutoInfo.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
    FAutoCtrlStream = std::make_unique<TMemoryStream>(std::move(bytes));
    FAutoCtrlStream->SetPosition(0);
    FHasAutoCtrlStream = true;
}

void TAcqDataContainerKtDebug::CreateTemperatureSeries() {
    FActTemperatureSeries = std::make_unique<TKtDebugActTemperatureSeries>();
    FSetTemperatureSeries = std::make_unique<TSetTemperatureSeries>();
}

} // namespace pellion
