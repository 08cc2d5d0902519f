// The five parameter records in the instrument's I2C memories: read, write and format.

#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"

namespace pellion {

namespace {

// Every record except the private one, with both guard patterns.
constexpr std::uint32_t FormatWriteMask = KSLNK_RECORD_ALL & ~KSLNK_RECORD_PRIVATE;

// The records as the library takes them: five byte images, handed over in their full sizes.
struct TRecordImages {
    // The images are encoded from the given records at construction. The library reads and writes
    // these arrays, and CopyTo decodes them back.
    std::array<std::uint8_t, TInstrumentParConfig::Size> Config;
    std::array<std::uint8_t, TInstrumentParCalibrate::Size> Calib;
    std::array<std::uint8_t, TInstrumentParStatistic::Size> Stat;
    std::array<std::uint8_t, TInstrumentParPrivate::Size> Priv;
    std::array<std::uint8_t, TInstrumentParBootstat::Size> Boot;

    TRecordImages(const TInstrumentParConfig& C, const TInstrumentParCalibrate& Ca, const TInstrumentParStatistic& S,
                  const TInstrumentParPrivate& P, const TInstrumentParBootstat& B)
        : Config(encodeRecord(C)), Calib(encodeRecord(Ca)), Stat(encodeRecord(S)), Priv(encodeRecord(P)),
          Boot(encodeRecord(B)) {}

    template <class Fn, class... Extra>
    std::int32_t Call(Fn Export, Extra... More) {
        // The images go in a fixed order (Config, Calib, Stat, Priv, Boot), each followed by its
        // size, then any extra arguments such as the write mask.
        return Export(Config.data(), std::int32_t(Config.size()), Calib.data(), std::int32_t(Calib.size()),
                      Stat.data(), std::int32_t(Stat.size()), Priv.data(), std::int32_t(Priv.size()), Boot.data(),
                      std::int32_t(Boot.size()), More...);
    }

    void CopyTo(TInstrumentParConfig& C, TInstrumentParCalibrate& Ca, TInstrumentParStatistic& S,
                TInstrumentParPrivate& P, TInstrumentParBootstat& B) const {
        C = decodeRecord<TInstrumentParConfig>(Config);
        Ca = decodeRecord<TInstrumentParCalibrate>(Calib);
        S = decodeRecord<TInstrumentParStatistic>(Stat);
        P = decodeRecord<TInstrumentParPrivate>(Priv);
        B = decodeRecord<TInstrumentParBootstat>(Boot);
    }
};

template <class TRecord>
void CopyVersion(const TRecord& From, TRecord& To) {
    // Only the two version fields are copied; every other field of To is kept.
    To.usMajor = From.usMajor;
    To.usMinor = From.usMinor;
}

} // namespace

void TLinkDeviceOps::AfterParameterOperation(std::int32_t Result, const char* X) {
    const TCmnLogFiler& log = HwLibLog();
    // Codes -19, -21 and -22 are logged without the operation's name. Unlisted codes, including
    // success, log nothing.
    switch (Result) {
    case 0: log.DbgMsg("ERROR: Failed to set {} = NO USB Device", X); break;
    case -2: log.DbgMsg("ERROR: Failed to set {} = Timeout", X); break;
    case -7: log.DbgMsg("ERROR: {} - Aborted by caller", X); break;
    case -8: log.DbgMsg("ERROR: {} - SizeDiff.. ", X); break;
    case -9: log.DbgMsg("ERROR: {} - To small buffer", X); break;
    case -10: log.DbgMsg("ERROR: {} - Aborted, Device Lost.", X); break;
    case -11: log.DbgMsg("ERROR: {} - Aborted, Thread ABANDONED active.", X); break;
    case -19: log.DbgMsg("ERROR: IO-Error during I2C memory access"); break;
    case -21: log.DbgMsg("INFO: Empty I2C memory encountered"); break;
    case -22: log.DbgMsg("INFO: Illegal data format in I2C memory"); break;
    default: break;
    }
    if (Result == KSLNK_ERR_LOST_DEVICE || Result == KSLNK_ERR_NOT_TERMINATED)
        Disconnect();
}

std::int32_t TLinkDeviceOps::ReadEepromParameters(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                                  TInstrumentParStatistic& Stat, TInstrumentParPrivate& Priv,
                                                  TInstrumentParBootstat& Boot, std::int32_t Memory) {
    // An unsupported memory number throws before any transfer.
    if (Memory != EepromParameterMemory && Memory != EepromDataMemory)
        throw EInstrumentError("Unimplmented EEPROM chip address when reading parameters");
    // The images start as the caller's records.
    TRecordImages images(Config, Calib, Stat, Priv, Boot);
    const std::int32_t result = Memory == EepromParameterMemory ? images.Call(Link().DeviceGetParameters)
                                                                : images.Call(Link().DeviceGetParametersFromData);
    // The caller's records are overwritten from the images whatever the result, failures included.
    images.CopyTo(Config, Calib, Stat, Priv, Boot);
    AfterParameterOperation(result, "Get_I2C");
    return result;
}

std::int32_t TLinkDeviceOps::WriteEepromParameters(const TInstrumentParConfig& Config,
                                                   const TInstrumentParCalibrate& Calib,
                                                   const TInstrumentParStatistic& Stat,
                                                   const TInstrumentParPrivate& Priv,
                                                   const TInstrumentParBootstat& Boot, std::uint32_t Mask,
                                                   std::int32_t Memory) {
    if (Memory != EepromParameterMemory && Memory != EepromDataMemory && Memory != EepromBothMemories)
        throw EInstrumentError("Unimplmented EEPROM chip address");
    TRecordImages images(Config, Calib, Stat, Priv, Boot);
    std::int32_t result = 1;
    // For both memories, the parameter memory is written first. The data memory is written only if
    // that write returned 1, and the last write's code is reported once.
    if (Memory == EepromParameterMemory || Memory == EepromBothMemories)
        result = images.Call(Link().DevicePutParameters, Mask);
    if ((Memory == EepromDataMemory || Memory == EepromBothMemories) && result == 1)
        result = images.Call(Link().DevicePutParametersIntoData, Mask);
    AfterParameterOperation(result, "Put_I2C");
    return result;
}

std::int32_t TLinkDeviceOps::FormatEepromParameters(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                                    TInstrumentParStatistic& Stat, TInstrumentParPrivate& Priv,
                                                    TInstrumentParBootstat& Boot, std::int32_t Memory,
                                                    bool KeepVersionsOnly) {
    // The format calls work on blank records; the caller's records are never changed here.
    TRecordImages scratch(TInstrumentParConfig{}, TInstrumentParCalibrate{}, TInstrumentParStatistic{},
                          TInstrumentParPrivate{}, TInstrumentParBootstat{});
    // A memory number outside 0, 1 and 3 leaves this value, which is logged as an I2C I/O error
    // and returned.
    std::int32_t result = -19;
    if (Memory == EepromParameterMemory || Memory == EepromBothMemories)
        result = scratch.Call(Link().DeviceFormatParameterRecords);
    // A failed parameter memory is the result: the data memory's success must not hide it.
    if (Memory == EepromDataMemory || (Memory == EepromBothMemories && result == 1))
        result = scratch.Call(Link().DeviceFormatParameterRecordsInData);
    AfterParameterOperation(result, "Format_I2C");
    if (result != 1)
        return result;

    TInstrumentParConfig config;
    TInstrumentParCalibrate calib;
    TInstrumentParStatistic stat;
    TInstrumentParPrivate priv;
    TInstrumentParBootstat boot;
    // The records start from the formatted images, with only the callers' versions copied in. The
    // boot record keeps its version from the formatted images.
    if (KeepVersionsOnly) {
        scratch.CopyTo(config, calib, stat, priv, boot);
        CopyVersion(Config, config);
        CopyVersion(Calib, calib);
        CopyVersion(Stat, stat);
        CopyVersion(Priv, priv);
    } else {
        // Otherwise the caller's records are written back unchanged over the formatted memory.
        config = Config;
        calib = Calib;
        stat = Stat;
        priv = Priv;
        boot = Boot;
    }
    // The rewrite uses FormatWriteMask and the same memory number, so both memories are rewritten
    // when both were formatted.
    return WriteEepromParameters(config, calib, stat, priv, boot, FormatWriteMask, Memory);
}

} // namespace pellion
