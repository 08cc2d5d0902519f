#include "acquisition/core/UInstrTypes.h"

#include "acquisition/core/UVtTypes.h"
#include "common/UFileStreamParser.h"

#include <array>

namespace pellion {

namespace {

constexpr std::int16_t ParameterRecordsBID = 2200;
constexpr std::uint16_t ParameterRecordsVersion = 0;

template <class TRecord>
void WriteParRecord(const TRecord& Record, TStream& Stream) {
    const auto bytes = encodeRecord(Record);
    WriteSizedBuffer(bytes.data(), std::int32_t(bytes.size()), Stream);
}

// A shorter stored record is laid over the start of Record; a longer or negative length is
// refused before anything is read, as it cannot be a record of this kind.
template <class TRecord>
void ReadParRecord(TRecord& Record, const char* RecordName, const std::string& FileName, TStream& Stream) {
    const std::int32_t length = ReadInt32(Stream);
    if (length < 0 || std::size_t(length) > TRecord::Size)
        throw EFileParserException("\"" + FileName + "\": the " + RecordName + " record has the length " +
                                   IntToStr(length) + ", but at most " + IntToStr(std::int64_t(TRecord::Size)) +
                                   " bytes are possible");
    std::array<std::uint8_t, TRecord::Size> bytes{};
    Stream.ReadBuffer(bytes.data(), length);
    overlayRecordBytes(Record, bytes.data(), std::size_t(length));
}

} // namespace

void WriteEepromParameterFile(const TInstrumentParConfig& Config, const TInstrumentParCalibrate& Calib,
                              const TInstrumentParStatistic& Stat, const std::string& FileName,
                              const TInstrumentParBootstat& Boot, const TInstrumentParPrivate& Priv) {
    std::unique_ptr<TDataFileStream> stream = CreateProgramFile(FileName);
    WriteBlockHeader(ParameterRecordsBID, ParameterRecordsVersion, *stream);
    WriteParRecord(Config, *stream);
    WriteParRecord(Calib, *stream);
    WriteParRecord(Stat, *stream);
    WriteParRecord(Priv, *stream);
    WriteParRecord(Boot, *stream);
    stream->Commit();
}

// The records are read into copies and handed over only when the whole file was good, so a
// damaged file leaves the caller's records as they were.
std::int32_t ReadEepromParameterFile(TInstrumentParConfig& Config, TInstrumentParCalibrate& Calib,
                                     TInstrumentParStatistic& Stat, const std::string& FileName,
                                     TInstrumentParBootstat& Boot, TInstrumentParPrivate& Priv) {
    std::unique_ptr<TFileStream> stream = OpenProgramFile(FileName);
    ReadBlockHeader(ParameterRecordsBID, ParameterRecordsVersion, *stream);
    TInstrumentParConfig config = Config;
    TInstrumentParCalibrate calib = Calib;
    TInstrumentParStatistic stat = Stat;
    TInstrumentParPrivate priv = Priv;
    TInstrumentParBootstat boot = Boot;
    ReadParRecord(config, "configuration", FileName, *stream);
    ReadParRecord(calib, "calibration", FileName, *stream);
    ReadParRecord(stat, "statistics", FileName, *stream);
    ReadParRecord(priv, "private", FileName, *stream);
    ReadParRecord(boot, "boot statistics", FileName, *stream);
    Config = config;
    Calib = calib;
    Stat = stat;
    Priv = priv;
    Boot = boot;
    return 1;
}

} // namespace pellion
