#pragma once
// The instrument's transaction lock for one exchange of a window with its memories: the
// service windows read and write the parameter records between the controller's measurements.
// Whichever thread takes it.

#include "acquisition/core/instrument/UVtKInstruments.h"

namespace pellion {

class TInstrTransaction {
public:
    explicit TInstrTransaction(TKCommonInstr& Instr) : FInstr(Instr) { FInstr.AcquireTransactionLock(); }
    ~TInstrTransaction() { FInstr.ReleaseTransactionLock(); }
    TInstrTransaction(const TInstrTransaction&) = delete;
    TInstrTransaction& operator=(const TInstrTransaction&) = delete;

private:
    TKCommonInstr& FInstr;
};

} // namespace pellion
