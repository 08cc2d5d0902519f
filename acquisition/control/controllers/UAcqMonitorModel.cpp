/*
 * Holds what the acquisition monitor draws and the switches it reports back. The constructor sets
 * up the three chart lines once; ShowDecay refills only the measured line and retitles the chart.
 * Every setter stores its value and then calls OnChanged; only the show-all and log-errors
 * switches also call OnSwitchesChanged first. Error lines only accumulate.
 */
#include "acquisition/control/controllers/UAcqMonitorModel.h"

#include <algorithm>

namespace pellion {

namespace {

void SetUpLine(TLineSeries& Line, const char* Title, TColor Color) {
    Line.SetTitle(Title);
    Line.SetSeriesColor(Color);
    Line.SetVertAxis(TVertAxis::aLeftAxis);
}

} // namespace

TAcqMonitorModel::TAcqMonitorModel() {
    SetUpLine(FFit, "Fit", 255);
    SetUpLine(FDecay, "Measured", 0x8000);
    SetUpLine(FResidual, "Residual", 0);
}

void TAcqMonitorModel::ShowDecay(std::int32_t XtalIndex, std::int32_t Overtone, const TDoubleArray& Seconds,
                                 const TDoubleArray& Values, std::int32_t From, std::int32_t To) {
    FChartTitle = "Decay Xtal:" + std::to_string(XtalIndex + 1) + " Res:" + std::to_string(Overtone);
    // A decay whose good range lies outside what was measured draws what there is of it.
    const std::int32_t last = std::min({To, std::int32_t(Seconds.size()) - 1, std::int32_t(Values.size()) - 1});
    FDecay.BeginUpdate();
    FDecay.Clear();
    // A negative From starts at the first point.
    for (std::int32_t i = std::max(From, 0); i <= last; ++i)
        FDecay.AddXY(Seconds[i] * 1000, Values[i]);
    FDecay.EndUpdate();
    Changed();
}

void TAcqMonitorModel::SetShowAllDecays(bool Value) {
    FShowAllDecays = Value;
    // Only this switch and LogErrors tell OnSwitchesChanged; SetStopAfterShowDecay does not.
    if (OnSwitchesChanged)
        OnSwitchesChanged();
    Changed();
}

void TAcqMonitorModel::SetStopAfterShowDecay(bool Value) {
    FStopAfterShowDecay = Value;
    Changed();
}

void TAcqMonitorModel::SetLogErrors(bool Value) {
    FLogErrors = Value;
    if (OnSwitchesChanged)
        OnSwitchesChanged();
    Changed();
}

void TAcqMonitorModel::SetRunEnabled(bool Value) {
    FRunEnabled = Value;
    Changed();
}

void TAcqMonitorModel::PressRun() {
    FRunPressed = true;
    // FRunPressed is set before SetRunEnabled calls OnChanged, so the window sees both changes in
    // one notice.
    SetRunEnabled(false);
}

void TAcqMonitorModel::AppendErrorLines(const TStringArray& Lines) {
    FErrorLines.insert(FErrorLines.end(), Lines.begin(), Lines.end());
    Changed();
}

std::string TAcqMonitorModel::ErrorText() const {
    std::string text;
    for (const std::string& line : FErrorLines)
        text += line + "\n";
    return text;
}

const TStringArray& TAcqMonitorModel::XtalToSaveItems() {
    // Built once on the first call and shared by every later call.
    static const TStringArray items{"All", "1", "2", "3", "4", "5", "6", "7", "8"};
    return items;
}

const TStringArray& TAcqMonitorModel::ResToSaveItems() {
    static const TStringArray items{"All", "1", "3", "5", "7", "9", "11", "13"};
    return items;
}

void TAcqMonitorModel::Changed() {
    if (OnChanged)
        OnChanged();
}

} // namespace pellion
