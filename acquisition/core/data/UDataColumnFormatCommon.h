#pragma once
// The column of the separate analysis program's data-column files (".sxd"): its identity, its
// properties and the value formats it knows.
// Thread-safe: NewColumnID draws from an atomic counter; the records are plain values.

#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>

namespace pellion {

struct TColumnID {
    TDateTime Time = 0;
    std::int32_t Index = 0;
};

// A fresh identity: "now" from the tick count and the next index of the program-wide counter,
// which starts at 0, so the first column made has Index 1.
TColumnID NewColumnID();

// Any other value (a corrupt record, a cast) fails with "Undefined value format" when written.
enum class TValueFormat : std::int32_t { vfFixed = 0, vfExponent = 1, vfGeneral = 2, vfString = 3 };

// Stored values v stand for v * Scale + Offset.
struct TDataColumnProperties {
    TColumnID ID;
    TColumnID CreationID;
    bool Changed = false;  // in memory only
    std::string Name;      // single-byte text in the file
    TValueFormat ValueFormat = TValueFormat::vfFixed;
    std::string ModelingID;
    std::int32_t ModelType = 0;
    double Scale = 1.0;
    double Offset = 0.0;
    std::string Units;
    double StdDev = 0.0;
    std::int32_t Digits = 0;
    std::int32_t Width = 0;
    std::int32_t Xtal = 0;
};

// The code the analysis program stores for a format: 11, 12, 13, 30.
std::int32_t ValueFormatCode(TValueFormat Format);

} // namespace pellion
