#pragma once
// What the tests of the data-window list share, headless and with real windows: a stand-in for
// the main window that answers the list's messages as the real one will, a stopped four-sensor
// measurement with everything a data file carries, and the bytes that tell two measurements
// apart.
// GUI thread only.

#include "acquisition/control/datawindow/UAcqCntnrForms.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/series/ULiqPgrmEvent.h"
#include "common/UStreams.h"
#include "platform/Messages.h"
#include "testing/AcqDataCntnrFill.h"
#include "testing/StreamBytes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pellion::testing {

// The main window as the list sees it: it keeps the numbers of what it is sent and answers a
// close request with the list's CloseFormContainer.
class TMainWindowStandIn : public MessageTarget {
public:
    using MessageTarget::MessageTarget;
    LRESULT handleMessage(const TMessage& Message) override {
        Messages.push_back(Message.Msg);
        if (Forms && Message.Msg == WM_CLOSE_CNTNR_FORM)
            Closed.push_back(Forms->CloseFormOfMessage(Message));
        return 0;
    }
    TAcqCntnrForms* Forms = nullptr;
    std::vector<std::uint32_t> Messages;
    std::vector<bool> Closed;
};

// The resonance, and its sensor, included, as a measured one is.
inline TResonance& IncludedResonance(TXtal& Xtal, std::int32_t ResIndex) {
    Xtal.SetInclude(true);
    TResonance& res = Xtal.Resonances().Items(ResIndex);
    res.SetInclude(true);
    return res;
}

// A four-sensor acquisition started at Now: points on sensors 1 (overtone 3, three laps) and
// 4 (fundamental, laps 0 and 2), a temperature, two pressures, notes with a stamp and two
// liquid-handler events with their sample program; one backup record written, then stopped
// unsaved. Backups need the program's folders and an instrument's clock.
inline std::shared_ptr<TAcqDataContainerKt> StoppedFourSensorAcquisition(TDateTime Now) {
    constexpr double Second = 1.0 / 86400.0;
    std::shared_ptr<TAcqDataContainerKt> kt = MakeAcqDataCntnr<TAcqDataContainerKt>(4);
    kt->SetAcqStartTime(Now);
    kt->SetShowPressure(true);
    kt->InitiateAcquisition();
    kt->SetAcqRunning(true);
    CommitFnDLaps(IncludedResonance(kt->Xtals().Items(0), 1), 0, 3, Now);
    TResonance& fundamental = IncludedResonance(kt->Xtals().Items(3), 0);
    CommitFnDLaps(fundamental, 0, 1, Now);
    CommitFnDLaps(fundamental, 2, 1, Now);  // a lap missed: a second section
    kt->ActTemperatureSeries().AddActTemperature(Now, 25.125);
    kt->ActPressureSeries().AddActPressure(Now, 1.5);
    kt->ActPressureSeries().AddActPressure(Now + 2 * Second, 1.75);
    kt->Notes().AddText("Rinse with buffer", -1, TFontStyles{}, 0);
    kt->Notes().AddTriggerTime(12.5);
    for (std::uint8_t type : {lpeMoveTo, lpePump}) {
        auto event = std::make_shared<TLiqPgrmEvent>();
        event->EventType = type;
        event->DoneTime = Now + Second;
        event->Caption = type == lpePump ? "Pump 0.5 ml" : "Vial 3";
        event->Rack = 2;
        event->Row = 3;
        kt->AddLiqHndlrEvent(event);
    }
    // The events are kept with the sample program that made them.
    TMemoryStream program(std::vector<std::uint8_t>{7, 8, 9, 10});
    kt->SetAutoInfo(program);
    kt->SaveBackupData();
    kt->FinalizeAcquisition();
    kt->SetAcqStopped();
    return kt;
}

// The measurement as its data file's blocks hold it, without the settings (an opened file's
// settings are the program's, not the file's): values, temperatures, notes and pressures.
inline std::vector<std::uint8_t> MeasuredBlocks(TAcqDataContainer& Container) {
    return BytesOf([&](TStream& s) {
        Container.Xtals().WriteAcqDataToStream(s);
        Container.WriteTemperatureDataToStream(s);
        Container.Notes().WriteToStream(s);
        Container.WritePressureDataToStream(s);
    });
}

// The liquid-handler events as the data file holds them; empty without a series.
inline std::vector<std::uint8_t> EventBlock(const TAcqDataContainer& Container) {
    if (!Container.LiqHndlrEventSeries())
        return {};
    return BytesOf([&](TStream& s) { Container.LiqHndlrEventSeries()->WriteToStream(s); });
}

} // namespace pellion::testing
