#pragma once
// The stand of the crystal settings tests: a four-sensor container of 4 x 9 resonances as the
// current container and the simulated instrument as the current instrument, in a temporary
// home; both references are cleared again when the stand goes.

#include "acquisition/core/UGlobals.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/KR_HwLibDeviceOps.h"
#include "acquisition/core/instrument/UKSeriesSoftInstr.h"
#include "platform/SpecialFolders.h"
#include "testing/TempHome.h"

#include <memory>

namespace pellion::testing {

// The simulated instrument answers everything itself: its link is never bound.
class TUnboundLink : public ILinkEntrySource {
public:
    std::int32_t Bind() override { return 0; }
    bool Bound() const override { return false; }
    const TLinkEntries& Entries() const override { return FEntries; }

private:
    TLinkEntries FEntries;
};

class TXtalSettingsStand {
public:
    TXtalSettingsStand() {
        InitializeGlobalsFor("/opt/Pellion/bin/PellionPx", "");
        Instr = MakeInstrument<TKSeriesSoftInstr>(Ops, Link);
        SetCurrentInstrument(Instr.get());
        std::int32_t model = 3;
        MakeCurrent(CreateAcqDataCntnr(model, 4));
    }
    ~TXtalSettingsStand() {
        MakeCurrent(nullptr);
        SetCurrentInstrument(nullptr);
        Instr.reset();
        FinalizeGlobals();
        ClearAppDataFolderCache();
    }
    TXtalSettingsStand(const TXtalSettingsStand&) = delete;
    TXtalSettingsStand& operator=(const TXtalSettingsStand&) = delete;

    void MakeCurrent(std::shared_ptr<TAcqDataContainer> Value) {
        Container = std::move(Value);
        TCurrentAcqDataCntnrGuard guard(0, false);
        CurrentAcqDataCntnr = Container;
    }
    TXtals& Xtals() const { return Container->Xtals(); }
    TResonance& Res(std::int32_t Xtal, std::int32_t Res) const {
        return Container->Xtals().Items(Xtal).Resonances().Items(Res);
    }

    TTempHome Home;
    TUnboundLink Link;
    TLinkDeviceOps Ops{Link};
    TDevicePtr<TKSeriesSoftInstr> Instr;
    std::shared_ptr<TAcqDataContainer> Container;
};

} // namespace pellion::testing
