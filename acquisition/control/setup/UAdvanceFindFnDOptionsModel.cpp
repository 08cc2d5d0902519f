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

constexpr std::int32_t DecayAverages[] = {1, 4, 16, 32, 64};

constexpr std::int32_t MinMaxDecayDeviation = 1, MaxMaxDecayDeviation = 1000;  // %
constexpr double MinDefaultSweepRange = 1, MaxDefaultSweepRange = 1000000;   // kHz
constexpr std::int32_t MinMaxSweepStep = 1, MaxMaxSweepStep = 10000;         // Hz

std::string RangeErrorText(std::string_view Text, double Min, double Max) {
    return "'" + std::string(Text) + "' is not within " + FloatToStr(Min) + " and " + FloatToStr(Max);
}

// A value outside its range would reach the resonance search (a zero step never ends a sweep).
std::int32_t IntInRange(std::string_view Text, std::int32_t Min, std::int32_t Max) {
    const std::int32_t value = WholeNumberStrToInt(Text);
    if (value < Min || value > Max)
        throw EConvertError(RangeErrorText(Text, Min, Max));
    return value;
}

double FloatInRange(std::string_view Text, double Min, double Max) {
    const double value = StrToFloatAnySeparator(Text);
    if (!(value >= Min && value <= Max))  // NaN too
        throw EConvertError(RangeErrorText(Text, Min, Max));
    return value;
}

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
    TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, true);
    const std::shared_ptr<TAcqDataContainer>& container = guard.Container();
    FHasContainer = container != nullptr;
    if (!FHasContainer)
        return false;
    InitialResonanceEstimate = container->SweepFreqToUse();
    MaxDecayDeviation = IntToStr(Round(container->Xtals().MaxDecayResidualDeviation() * 100));
    DefaultSweepRange = FloatToStrF(double(Round(container->DefaultSweepFreqRange())) / 1000, 2);
    MaxSweepStep = IntToStr(Round(container->MaxSweepFreqStep()));
    const auto* average = std::find(std::begin(DecayAverages), std::end(DecayAverages), container->SweepDecayAverage());
    DecayAverageIndex = average == std::end(DecayAverages) ? 0 : std::int32_t(average - std::begin(DecayAverages));
    return true;
}

bool TAdvanceFindFnDOptionsModel::IsValidMaxDecayDeviation(std::string_view Text) {
    return IsIntStrInRange(Text, MinMaxDecayDeviation, MaxMaxDecayDeviation);
}

bool TAdvanceFindFnDOptionsModel::IsValidDefaultSweepRange(std::string_view Text) {
    return IsLocaleFloatInRange(Text, MinDefaultSweepRange, MaxDefaultSweepRange);
}

bool TAdvanceFindFnDOptionsModel::IsValidMaxSweepStep(std::string_view Text) {
    return IsIntStrInRange(Text, MinMaxSweepStep, MaxMaxSweepStep);
}

bool TAdvanceFindFnDOptionsModel::Ok() {
    try {
        WriteToCurrentContainer();
        return true;
    } catch (const std::exception& e) {
        ShowError(std::string("An error occured: ") + e.what());
        return false;
    }
}

void TAdvanceFindFnDOptionsModel::WriteToCurrentContainer() {
    TCurrentAcqDataCntnrGuard guard(ContainerLockPosition, true);
    const std::shared_ptr<TAcqDataContainer>& container = guard.Container();
    if (!container)
        throw Exception(NoContainerText);
    container->SetSweepFreqToUse(InitialResonanceEstimate);
    container->Xtals().SetMaxDecayResidualDeviation(
        IntInRange(MaxDecayDeviation, MinMaxDecayDeviation, MaxMaxDecayDeviation) / 100.0);
    container->SetDefaultSweepFreqRange(
        FloatInRange(DefaultSweepRange, MinDefaultSweepRange, MaxDefaultSweepRange) * 1000);
    container->SetMaxSweepFreqStep(IntInRange(MaxSweepStep, MinMaxSweepStep, MaxMaxSweepStep));
    container->SetSweepDecayAverage(DecayAverages[std::clamp(DecayAverageIndex, 0, std::int32_t(std::size(DecayAverages)) - 1)]);
}

} // namespace pellion
