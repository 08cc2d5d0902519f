#pragma once
// A data container made the current one for the life of the object, in a temporary home with
// the acquisition program's folders, for tests of windows and models that work on the current
// measurement. The container is the test's to fill and to read back.

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "platform/SpecialFolders.h"
#include "testing/TempHome.h"

#include <cstdint>
#include <memory>

namespace pellion::testing {

class TCurrentAcqDataCntnrScope {
public:
    explicit TCurrentAcqDataCntnrScope(std::int32_t ChamberModel = 3) {
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        Container = CreateAcqDataCntnr(ChamberModel, 4);
        TCurrentAcqDataCntnrGuard guard(0, false);
        CurrentAcqDataCntnr = Container;
    }
    ~TCurrentAcqDataCntnrScope() {
        {
            TCurrentAcqDataCntnrGuard guard(0, false);
            CurrentAcqDataCntnr.reset();
        }
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }
    TCurrentAcqDataCntnrScope(const TCurrentAcqDataCntnrScope&) = delete;
    TCurrentAcqDataCntnrScope& operator=(const TCurrentAcqDataCntnrScope&) = delete;

    // No current container (the one made stays the test's).
    void Clear() {
        TCurrentAcqDataCntnrGuard guard(0, false);
        CurrentAcqDataCntnr.reset();
    }

    TTempHome Home;
    std::shared_ptr<TAcqDataContainer> Container;
};

} // namespace pellion::testing
