// Binding, connecting, aborting a running measurement and resetting the instrument.
#include "acquisition/core/instrument/UVtKInstruments.h"

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "common/UCmnUtilMessages.h"

namespace pellion {

void TKCommonInstr::LoadDLL() {
    TTransactionGuard transaction(*this);
    FDllLoaded = false;
    const std::int32_t result = FLink.Bind();
    if (result != 1)
        throw EInstrumentError("Could not load DLL. Error code : " + std::to_string(result));
    FLinkOps.ForceSettingsDownload();
    FDllLoaded = true;
}

void TKCommonInstr::UnloadDLL() {
    FDllLoaded = false;
    SetConnected(false);
}

std::int32_t TKCommonInstr::Connect() {
    // The connected flag stays false for the whole attempt and becomes true only when
    // ConnectUnderTransaction returns 1; the transaction guard is released before the flag is set.
    SetConnected(false);
    SetCurrentInstrPos(40);
    TStringArray errors;
    std::int32_t result = 0;
    {
        TTransactionGuard transaction(*this);
        result = ConnectUnderTransaction(errors);
    }
    SetConnected(result == 1);
    return result;
}

std::int32_t TKCommonInstr::ConnectUnderTransaction(TStringArray& Errors) {
    // The link's connect result is what this method returns; the status polling and parameter
    // reading below add to Errors but never change it, and only a settings download giving -2 ends
    // the sequence early.
    std::int32_t result = FLinkOps.ConnectInstrument(FirmwareSetFile(DefaultFirmwareFile()));
    SetCurrentInstrPos(41);
    if (result != 1)
        return result;
    // The calibration is known now, so the word of the desired temperature is recomputed. A
    // calibration whose chains give no word for it (the solver's assertion) keeps the word.
    try {
        SetDesiredSetTemperatureDacValue(CelsiusToSetWord(GetDesiredSetTemperature()));
    } catch (const EAssertionFailed& E) {
        VtKInstrLog().Error("The calibration gives no set-temperature word; it stays {}: {}",
                            DesiredSetTemperatureDacValue(), E.Message());
    }
    if (DevDownloadMeasSettings(true) == -2)
        return -2;
    SetCurrentInstrPos(42);

    std::int32_t status = 0;
    // Up to ConnectStatusAttempts polls, each after a wait of ConnectRetryDelayMs, stopping at the
    // first status of 1.
    for (std::int32_t attempt = 0; attempt < ConnectStatusAttempts && status != 1; ++attempt) {
        DelayMs(ConnectRetryDelayMs);
        status = DoUpdateInstrStatusAndSpiStatus();
    }
    // A status that never reached 1 is reported only when OnConnectionErrorCallback returns true.
    if (status != 1 && OnConnectionErrorCallback()) {
        Errors.push_back("Failed to DoUpdateInstrStatusAndSpiStatus. Error code : " + std::to_string(status));
        ReportConnectionErrors(Errors);
    }
    SetCurrentInstrPos(43);

    std::int32_t parameters = 0;
    for (std::int32_t attempt = 0; attempt < ConnectParameterAttempts && parameters != 1; ++attempt) {
        DelayMs(ConnectRetryDelayMs);
        parameters = GetParametersFromEEPROM(Errors);
    }
    if (parameters != 1)
        ReportConnectionErrors(Errors);
    SetCurrentInstrPos(44);
    return result;
}

std::int32_t TKCommonInstr::AbortPendingMeasurement() {
    PostInstrMessage(WM_INSTRUMENT_DEBUG, idmAbortRequested, 0);
    std::int32_t result = 1;
    if (Busy()) {
        VtKInstrLog().InfoMsg("AbortPendingMeasurement...");
        // The FIFO reset is tried only after the decay abort returned 1, so a failed abort keeps
        // its own result code.
        result = FLink.Entries().DeviceAbortDecay();
        if (result == 1)
            result = FLink.Entries().DeviceFifoReset();
        else
            VtKInstrLog().Error("KR_HwLib._DevAbortDecay Result={}", result);
        if (result != 1)
            VtKInstrLog().Error("KR_HwLib._DevFifoReset Result={}", result);
        FLinkOps.ForceSettingsDownload();
        // A device still busy after the polling gives AbortStuckResult, and ForceNotBusy clears
        // the busy state even though the device never reported idle.
        if (!WaitWhileBusy(AbortPollCount, AbortPollMs)) {
            result = AbortStuckResult;
            ForceNotBusy();
        }
    }
    // With nothing busy the result stays 1, so the abort is reported as done without touching the
    // device.
    if (result == 1) {
        PostInstrMessage(WM_INSTRUMENT_DEBUG, idmAbortDone, 0);
    } else {
        PostInstrMessage(WM_INSTRUMENT_DEBUG, idmAbortFailed, 0);
        VtKInstrLog().Error("AbortPendingMeasurement failed");
    }
    return result;
}

// The stuck measurement is aborted first: reconnecting needs the transaction lock it holds.
std::int32_t TKCommonInstr::Reset() {
    const std::int32_t aborted = AbortPendingMeasurement();
    if (aborted != 1)
        VtKInstrLog().Error("Reset: abort gave {}", aborted);
    const std::int32_t result = Connect();
    // A failed reconnect marks the link as not loaded, so DllLoaded reports false until LoadDLL
    // succeeds again.
    if (result != 1)
        FDllLoaded = false;
    return result;
}

} // namespace pellion
