// One decay measurement: N decays summed or averaged one by one, or all N in one raw transfer.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

#include "rtl/DelphiRtl.h"

namespace pellion {

std::int32_t TLinkDeviceOps::MeasureDecay(TKRSeriesMeasData& MeasData) {
    // FProgramTrace records how far the measurement got: 117, 20, 2000 or 3000 plus the decay
    // number, 121, and finally 650 added on return (121 becomes 771).
    FProgramTrace = 117;
    TBinaryMeasSettings s;
    // The decay is run with the settings last downloaded, not with settings read back from the
    // device.
    GetLastDownloadedSettings(s);
    // The elapsed time stays at this value unless a transfer measures it, for example when the
    // request is refused.
    FDecayElapsedMs = 999999999;
    // A DecayAverage of 256 gives n = 0. The summed and averaged types then transfer nothing, and
    // the result stays hwDecayDidNothing.
    const std::int32_t n = s.DecayAverage == 256 ? 0 : s.DecayAverage;
    FProgramTrace = 20;
    {
        TSettingsGuard guard(*this);
        // The valid flag is cleared before any transfer, so the previous measurement's status is
        // not taken for this one's.
        FDecayStatusValid = false;
    }

    // The library writes into SampleBuffer and we into the caller's curve: a request that does
    // not fit either is refused before anything is transferred.
    const std::int64_t samples = s.DecayType == DecayTypeRaw ? std::int64_t(s.DecayLength) * n : s.DecayLength;
    std::int32_t result = hwDecayDidNothing;
    if (samples > SampleBufferSize || samples > std::int64_t(MeasData.DecayCurveY.size()))
        result = -8;
    else if (s.DecayType == DecayTypeRaw)
        result = MeasureRawDecays(s, n, MeasData);
    else if (n > 0)
        result = MeasureSummedDecays(s, n, MeasData);

    FProgramTrace = 121;
    if (result > 0) {
        // Only the averaged type is divided, and only for two or more decays. For example, a point
        // summing to 400 over n = 4 becomes 100.
        if (s.DecayType == DecayTypeAveraged && n >= 2) {
            for (std::size_t i = 0; i < s.DecayLength; ++i)
                MeasData.DecayCurveY[i] /= n;
            result = s.DecayLength;
        }
    } else {
        // Every result of 0 or below is logged, including hwDecayDidNothing, which falls to the
        // OTHER line.
        ReportDecayResult(result, MeasData, s);
    }
    FProgramTrace += 650;
    return result;
}

// Summed and averaged types: decay by decay, each followed by its status block. A decay that
// comes back short ends the measurement as a failure: a partial sum is no curve.
std::int32_t TLinkDeviceOps::MeasureSummedDecays(const TBinaryMeasSettings& S, std::int32_t N,
                                                 TKRSeriesMeasData& MeasData) {
    const std::size_t length = S.DecayLength;
    std::int64_t sum = 0;
    TInstrumentStatus status;
    for (std::int32_t ac = 1; ac <= N; ++ac) {
        FProgramTrace = 2000 + ac;
        HwLibStopWatch().Start();
        // Each decay is timed on its own, so FDecayElapsedMs holds the last decay's time.
        const std::int32_t got = Link().DeviceGetOneDecay(S.DecayLength, FSampleBuffer.data());
        FDecayElapsedMs = HwLibStopWatch().ElapsedMilliseconds();
        FProgramTrace = 3000 + ac;
        if (got != S.DecayLength) {
            HwLibLog().Exception("Device returned wrong decay length Result=" + IntToStr(got) +
                                 " ac=" + IntToStr(ac) + "\r\n" + DecayDiagnosticText());
            // A positive wrong length becomes KSLNK_ERR_WRONG_LENGTH. Zero or a negative code is
            // passed on as the library's error.
            return got > 0 ? KSLNK_ERR_WRONG_LENGTH : got;
        }
        // The status block must come back exactly FStatusSize long, or the measurement fails.
        const std::int32_t count = ReadLastStatus(status, FStatusSize);
        if (count != FStatusSize) {
            HwLibLog().Exception("DevRdStat_Result=" + IntToStr(count) + " in DevGetDecayCurve ac=" + IntToStr(ac) +
                                 "\r\n\r\n" + DecayDiagnosticText());
            return KSLNK_ERR_WRONG_LENGTH;
        }
        sum += status.AD_ReadActTemp;
        for (std::size_t i = 0; i < length; ++i)
            MeasData.DecayCurveY[i] = (ac == 1 ? 0.0 : MeasData.DecayCurveY[i]) + FSampleBuffer[i];
        {
            TSettingsGuard guard(*this);
            // The decay status is published after each decay, so a reader during the measurement
            // sees the latest block.
            FDecayStatus = status;
            FDecayStatusValid = true;
        }
    }
    // The temperature is the truncated mean over N, and N is at least 1 here. For example, 100,
    // 101 and 101 sum to 302, and 302 / 3 gives 100.
    status.AD_ReadActTemp = std::uint16_t(sum / N);
    {
        TSettingsGuard guard(*this);
        FDecayStatus = status;
    }
    MirrorStatus(status);
    return S.DecayLength;
}

// Raw type: all N decays in one transfer, one after the other in the curve.
std::int32_t TLinkDeviceOps::MeasureRawDecays(const TBinaryMeasSettings& S, std::int32_t N,
                                              TKRSeriesMeasData& MeasData) {
    // MeasureDecay has already checked that this product fits the sample buffer and the caller's
    // curve.
    const std::int32_t expected = std::int32_t(S.DecayLength) * N;
    HwLibStopWatch().Start();
    const std::int32_t got = Link().DeviceGetNDecay(S.DecayLength, FSampleBuffer.data(), N);
    FDecayElapsedMs = HwLibStopWatch().ElapsedMilliseconds();
    if (got != expected) {
        HwLibLog().DbgMsg("ERROR: Raw decay Failed ");
        return got > 0 ? KSLNK_ERR_WRONG_LENGTH : got;
    }
    for (std::int32_t i = 0; i < expected; ++i)
        MeasData.DecayCurveY[std::size_t(i)] = FSampleBuffer[std::size_t(i)];
    TInstrumentStatus status;
    {
        // The status is seeded with the last decay status. If the read fails, the valid flag stays
        // false from MeasureDecay, but the decays are still returned.
        TSettingsGuard guard(*this);
        status = FDecayStatus;
    }
    if (ReadLastStatus(status, FStatusSize) > 0) {
        MirrorStatus(status);
        TSettingsGuard guard(*this);
        FDecayStatus = status;
        FDecayStatusValid = true;
    }
    return got;
}

void TLinkDeviceOps::ReportDecayResult(std::int32_t Result, const TKRSeriesMeasData& MeasData,
                                       const TBinaryMeasSettings& S) {
    const TCmnLogFiler& log = HwLibLog();
    switch (Result) {
    case 0: log.DbgMsg("ERROR: Failed to set Get_N_Decay = NO USB Device"); break;
    case -1: log.DbgMsg("ERROR: Failed to set Get_N_Decay = Failed to BlockRead"); break;
    case -2: log.DbgMsg("ERROR: Failed to set Get_N_Decay = Timeout"); break;
    case -3: log.DbgMsg("ERROR: Failed to set Get_N_Decay = Failed to EXCITE"); break;
    case -4: log.DbgMsg("ERROR: Failed to set Get_N_Decay = Failed to MEASURE"); break;
    case -5: log.DbgMsg("ERROR: Failed to do Get_N_Decay = LOOP already active"); break;
    case -6: log.DbgMsg("ERROR: Failed to do Get_N_Decay = Decay already in progress"); break;
    case -7: log.DbgMsg("ERROR: Get_N_Decay - Aborted by caller"); break;
    case -8:
        log.DbgMsg("ERROR: Get_N_Decay - Different SampleCounts in CurCall & LocalSettings");
        log.DbgMsg("    Curcall={}", MeasData.DecayCurveY.size());
        log.DbgMsg("    LocalSettings={}", S.DecayLength);
        break;
    case -10:
        log.DbgMsg("ERROR: Get_N_Decay - Aborted, Device Lost.");
        // A lost device and an abandoned transfer thread both drop the link. The other codes only
        // log.
        Disconnect();
        break;
    case -11:
        log.DbgMsg("ERROR: Get_N_Decay - Aborted, Thread ABANDONED active.");
        Disconnect();
        break;
    case -12: log.DbgMsg("ERROR: Get_N_Decay - Read Wrong Number Of Bytes."); break;
    case -14: log.DbgMsg("ERROR: Get_N_Decay - TransferThread terminated with Error."); break;
    case -20: log.DbgMsg("ERROR: Get_N_Decay - Memory failure. [Quit and retry]"); break;
    default: log.DbgMsg("ERROR: Failed to set Get_N_DecayEx = OTHER={}", Result); break;
    }
}

} // namespace pellion
