/*
 * Holds the advanced find-resonance settings of the current acquisition container as edit texts
 * and one list index. The constructor fills them through Load. The IsValid checks test the same
 * ranges that WriteToCurrentContainer enforces. Ok converts every text first, then locks the
 * container again and writes all five settings, turning any std::exception into an error prompt.
 */
#include "acquisition/control/setup/UAdvanceFindFnDOptionsModel.h"

#include "acquisition/core/data/UAcqDataCntnr.h"
#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "common/UCmnUtil.h"
#include "common/UUserPrompts.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace pellion {

namespace {

// DecayAverageIndex is a position in this table, so it must stay parallel to DecayAverageItems.
constexpr std::int32_t DecayAverages[] = {1, 4, 16, 32, 64};

// The validators and the writer share these bounds, in the units the texts are typed in.
constexpr std::int32_t MinMaxDecayDeviation = 1, MaxMaxDecayDeviation = 1000;  // %
constexpr double MinDefaultSweepRange = 1, MaxDefaultSweepRange = 1000000;   // kHz
constexpr std::int32_t MinMaxSweepStep = 1, MaxMaxSweepStep = 10000;         // Hz

} // namespace

TAdvanceFindFnDOptionsModel::TAdvanceFindFnDOptionsModel() { Load(); }

const TStringArray& TAdvanceFindFnDOptionsModel::InitialResonanceEstimateItems() {
    static const TStringArray items{"Maximum peak", "First peak", "User selected"};
    return items;
}

const TStringArray& TAdvanceFindFnDOptionsModel::DecayAverageItems() {
    static const TStringArray items{"1", "4", "16", "32", "64"};
    return items;
}

bool TAdvanceFindFnDOptionsModel::Load() {
    // The guard keeps the container locked for the rest of Load, so all five values are read from
    // one state.
    TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, true);
    const std::shared_ptr<TAcqDataContainer>& container = guard.Container();
    FHasContainer = container != nullptr;
    if (!FHasContainer)
        return false;
    InitialResonanceEstimate = container->SweepFreqToUse();
    // The stored fraction is shown as a whole percent: 0.25 becomes Round(25), giving "25".
    MaxDecayDeviation = IntToStr(Round(container->Xtals().MaxDecayResidualDeviation() * 100));
    // The stored value is rounded, then divided by 1000 and shown with two decimals: 100000
    // becomes "100.00".
    DefaultSweepRange = FloatToStrF(double(Round(container->DefaultSweepFreqRange())) / 1000, 2);
    MaxSweepStep = IntToStr(Round(container->MaxSweepFreqStep()));
    const auto* average = std::find(std::begin(DecayAverages), std::end(DecayAverages), container->SweepDecayAverage());
    // A stored average that is not in the table selects index 0, which is the value 1. For
    // example, 16 gives index 2.
    DecayAverageIndex = average == std::end(DecayAverages) ? 0 : std::int32_t(average - std::begin(DecayAverages));
    return true;
}

bool TAdvanceFindFnDOptionsModel::IsValidMaxDecayDeviation(std::string_view Text) {
    return IsIntStrInRange(Text, MinMaxDecayDeviation, MaxMaxDecayDeviation);
}

bool TAdvanceFindFnDOptionsModel::IsValidDefaultSweepRange(std::string_view Text) {
    return IsDecimalStrInRange(Text, MinDefaultSweepRange, MaxDefaultSweepRange);
}

bool TAdvanceFindFnDOptionsModel::IsValidMaxSweepStep(std::string_view Text) {
    return IsIntStrInRange(Text, MinMaxSweepStep, MaxMaxSweepStep);
}

// Only std::exception is caught; it answers false and the dialog stays open.
bool TAdvanceFindFnDOptionsModel::Ok() {
    try {
        WriteToCurrentContainer();
        return true;
    } catch (const std::exception& e) {
        ShowError(std::string("An error occured: ") + e.what());
        return false;
    }
}

// Every text is read before anything is written: a refused one leaves the container as it was.
void TAdvanceFindFnDOptionsModel::WriteToCurrentContainer() {
    // A value outside its range would reach the resonance search (a zero step never ends a sweep).
    const double residual =
        WholeNumberStrInRangeToInt(MaxDecayDeviation, MinMaxDecayDeviation, MaxMaxDecayDeviation) / 100.0;
    // The typed kHz value is multiplied back by 1000, so "2.5" is written as 2500.
    const double range = DecimalStrInRangeToFloat(DefaultSweepRange, MinDefaultSweepRange, MaxDefaultSweepRange) * 1000;
    const std::int32_t step = WholeNumberStrInRangeToInt(MaxSweepStep, MinMaxSweepStep, MaxMaxSweepStep);
    // The clamp bounds an index set from outside: 7 becomes 4, which gives 64.
    const std::int32_t average =
        DecayAverages[std::clamp(DecayAverageIndex, 0, std::int32_t(std::size(DecayAverages)) - 1)];

    // The lock is taken only after every conversion, so a refused text throws before anything is
    // locked or written.
    TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, true);
    const std::shared_ptr<TAcqDataContainer>& container = guard.Container();
    // The container can be gone since Load. The exception reaches Ok, which shows NoContainerText.
    if (!container)
        throw Exception(NoContainerText);
    // Unlike the texts, this value is written as it stands, without a range check.
    container->SetSweepFreqToUse(InitialResonanceEstimate);
    container->Xtals().SetMaxDecayResidualDeviation(residual);
    container->SetDefaultSweepFreqRange(range);
    container->SetMaxSweepFreqStep(step);
    container->SetSweepDecayAverage(average);
}

} // namespace pellion
