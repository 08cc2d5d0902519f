// Reads the input as an instrument parameter file into records that already hold values.
// Whatever the file, the read must succeed or raise one of our exceptions, and a failed read
// must leave every record as it was. Records that were read must save and read back the same.

#include "fuzz/FuzzSupport.h"

#include "acquisition/core/UInstrTypes.h"
#include "instrument_link/InstrWireRecords.h"
#include "rtl/UCmnTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace pellion;
using pellion::fuzz::Fail;

namespace {

struct TRecords {
    TInstrumentParConfig Config;
    TInstrumentParCalibrate Calib;
    TInstrumentParStatistic Stat;
    TInstrumentParBootstat Boot;
    TInstrumentParPrivate Priv;

    // Every byte of every record set from Seed, so that a change of any byte shows.
    explicit TRecords(std::uint8_t Seed) {
        Fill(Config, Seed);
        Fill(Calib, Seed + 1);
        Fill(Stat, Seed + 2);
        Fill(Boot, Seed + 3);
        Fill(Priv, Seed + 4);
    }
    bool operator==(const TRecords& Other) const {
        return encodeRecord(Config) == encodeRecord(Other.Config) && encodeRecord(Calib) == encodeRecord(Other.Calib) &&
               encodeRecord(Stat) == encodeRecord(Other.Stat) && encodeRecord(Boot) == encodeRecord(Other.Boot) &&
               encodeRecord(Priv) == encodeRecord(Other.Priv);
    }
    std::int32_t Read(const std::string& FileName) {
        return ReadEepromParameterFile(Config, Calib, Stat, FileName, Boot, Priv);
    }

private:
    template <class TRecord>
    static void Fill(TRecord& Record, int Seed) {
        std::array<std::uint8_t, TRecord::Size> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(Seed * 31 + i * 7);
        Record = decodeRecord<TRecord>(bytes);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pellion::fuzz::FuzzHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string input = pellion::fuzz::WriteInputFile("input.par", Data, Size);
    const TRecords untouched(1);
    TRecords records(1);
    try {
        if (records.Read(input) != 1)
            Fail("a read that did not fail answered other than 1");
    } catch (const Exception&) {
        if (!(records == untouched))
            Fail("a failed read changed the caller's records");
        return 0;
    }
    const std::string saved = pellion::fuzz::FuzzHome() + "/inputs/saved.par";
    WriteEepromParameterFile(records.Config, records.Calib, records.Stat, saved, records.Boot, records.Priv);
    TRecords reread(9);
    if (reread.Read(saved) != 1 || !(reread == records))
        Fail("the records read do not save and read back the same");
    return 0;
}
