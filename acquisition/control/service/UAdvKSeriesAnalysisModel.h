#pragma once
// The service window ("Advanced KSeries controls") without its widgets: its own capture item
// whose settings the grid edits, the main-board limits it gives the instrument before each run,
// the decay fitter, the transform and the running average of the fitted frequency; the 16 lines of
// its three charts with their titles; the control values the window shows; and every path of
// the window: single decays, decays with opposite mixer phases, continuous runs, sweeps, the
// quick resonance find, sweep files and the analysis of stored decays.
// GUI thread only: long runs pump the GUI's messages between decays (KeepResponsive), so the
// window's buttons reach RequestStop while a loop runs.

#include "acquisition/control/UAcqCtrlrTemperature.h"
#include "acquisition/control/service/UAcqCtrlrServiceMeasure.h"
#include "acquisition/core/capture/UCaptureItem.h"
#include "acquisition/core/data/UDecayFiler.h"
#include "acquisition/core/instrument/UKSeriesInstr.h"
#include "acquisition/core/series/UVtChart.h"
#include "common/SmartExpCosFit.h"
#include "common/UCmnStatistics.h"
#include "common/UFFT.h"
#include "platform/Messages.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

// The lines, in the order they are created.
enum TAdvSeries : std::int32_t {
    fsFFTDecay, fsFFTResidual,                                    // crtFFT
    fsDecayFit, fsDecayMeas, fsDecayRes,                          // crtDecay
    fsContFreq, fsContAmp, fsContPhi, fsContDC, fsContD,          // crtContAcq
    fsDecayGain, fsDriveGain, fsMaxMin, psFFTPeakContAcq,
    psFFTApexFFTchart,                                            // crtFFT
    fsLineRegr,                                                   // crtContAcq
    AdvSeriesCount
};
enum class TAdvChart : std::int32_t { crtFFT, crtDecay, crtContAcq };
constexpr std::int32_t AdvChartCount = 3;

// What a chart shows besides its lines.
struct TAdvChartTexts {
    std::string Title;
    std::string Bottom;
    std::string Left;
    std::string Right;
    bool LegendVisible = true;
};

enum class TDecPhase : std::int32_t { dpNormal, dpPlus, dpMinus };

// The sweep types in list order.
enum TSweepType : std::int32_t {
    stSetTemp, stDriveFreq, stMixFreq, stMixFreqOffset, stDriveAmp, stDriveTime, stDecayAmp,
    stDecayDiscard, stDecaySampleRate, stMixPhase, SweepTypeCount
};
const std::vector<std::string>& SweepTypeItems();

// The check boxes, edits and captions of the window, as texts where the user types them.
struct TAdvKSeriesControls {
    bool TrackDriveFreq = false;
    bool Fit = false;
    bool FFT = true;
    bool TrackMixFreqAlso = true;
    bool Diff = false;
    bool AutoGain = false;
    bool NoThread = false;
    bool StopIf = false;
    bool YmaxInRange = false;
    bool YminInRange = false;
    std::string DriveFOffset = "0";
    std::string YmaxLow = "1800", YmaxHigh = "2096";
    std::string YminLow = "-1800", YminHigh = "-2100";
    TDecPhase DecPhase = TDecPhase::dpNormal;
    std::int32_t SweepType = stDriveFreq;
    std::string SweepStart = "4925000", SweepStop = "14670000", SweepStep = "2000";
    std::string SweepPause = "0", SweepRepCount = "1";
    std::string CalibFreq = "4999100";
    std::string RelativeCutOff = "0.95";
    std::string ContDecayCaption = "Cont. decay", SweepCaption = "Sweep", QuickFindCaption = "Quick find Res";
    bool FitParamsVisible = false;
    // Decay analysis.
    std::string FitLength = "10", FitStartIncr = "10";
    std::string Cutoff = "0.5", Amp = "0.5", F = "0.5", Width = "0.5", Start = "102";
    std::string DecaysLoaded = "Decays loaded : ";
    std::int32_t DecayToShow = 1;
    std::int32_t DecayToShowMax = 0;
    std::string ChiSqr;
};

// The settings grid: 3 columns (title, "Num Value", "Dig Value"), 40 rows of which 30 are used.
constexpr std::int32_t AdvGridColCount = 3;
constexpr std::int32_t AdvGridRowCount = 40;
constexpr std::int32_t AdvGridUsedRows = 30;
enum class TAdvGridEditor { geNone, geFloat, geNonNegativeInt, geComboList, geComboEdit, geCheckBox };

class TAdvKSeriesAnalysisModel {
public:
    // The instrument, the controller's two sides and the current container's globals outlive
    // the model. Creation takes the instrument's last settings and limits.
    TAdvKSeriesAnalysisModel(TKSeriesInstr& Instr, IAcqCtrlrServiceMeasure& Measure,
                             IAcqCtrlrTemperature& Temperature);
    // Switches the controller's background temperature measurement back on, unless Release did.
    ~TAdvKSeriesAnalysisModel();
    TAdvKSeriesAnalysisModel(const TAdvKSeriesAnalysisModel&) = delete;
    TAdvKSeriesAnalysisModel& operator=(const TAdvKSeriesAnalysisModel&) = delete;

    // The controller lets the window go (its deletion comes later, perhaps after the
    // controller's): the background temperature measurement is switched back on now, and the
    // model no longer touches the controller's temperature side.
    void Release();

    // ---- the form's events
    void FormShow();      // the found resonances into cbSetRes
    void FormActivate();  // background temperature measurement off
    // Refused while a run goes on ("Cannot close when ContDecayRunning"); else the notice to the
    // manager. True when the notice went out.
    bool FormClose();
    TargetRef ManagerHandle() const { return FManagerHandle; }
    void SetManagerHandle(TargetRef Value) { FManagerHandle = std::move(Value); }
    std::int32_t Tag() const { return FTag; }
    void SetTag(std::int32_t Value) { FTag = Value; }
    bool SetupForCalibration() const { return FSetupForCalibration; }
    void SetSetupForCalibration(bool Value) { FSetupForCalibration = Value; }
    double CalibrationXtalFreq() const;

    // ---- the settings grid (UAdvKSeriesAnalysisGrid.cpp)
    void RefreshSettingsGrid();
    const std::string& Cell(std::int32_t Col, std::int32_t Row) const;
    TAdvGridEditor GetEditorType(std::int32_t Col, std::int32_t Row) const;
    bool CanEditCell(std::int32_t Col, std::int32_t Row) const;
    // The text as the table converts it; false (and the settings as they were) when refused.
    bool CellValidate(std::int32_t Col, std::int32_t Row, const std::string& Value);
    // The lists of the drop-down rows (1, 19, 22, 23) of column 1.
    std::vector<std::string> ComboItems(std::int32_t Row) const;
    bool ComboChange(std::int32_t Col, std::int32_t Row, std::int32_t ItemIndex);
    void CheckBoxClick(std::int32_t Col, std::int32_t Row, bool State);
    bool CheckBoxState() const { return FTemperatureControlOn; }
    // asgFitParams: 7 rows (header, "Amp" .. "ChiSqr") of 3 columns.
    std::string FitParamsCell(std::int32_t Col, std::int32_t Row) const;

    // ---- the buttons and boxes (UAdvKSeriesAnalysisModel.cpp, ...Runs.cpp)
    void SetSettingsClick();
    void OneDecayClick();
    void ContDecayClick();
    void SweepClick();
    void QuickFindClick();
    void Speed1Click();
    void RequestStop() { FStop = true; }
    void ClearStop() { FStop = false; }
    void DiffClick(bool Checked);
    void FitClick(bool Checked);
    void SetFreqChange(std::int32_t ItemIndex);  // "Set freq": overtone 2k + 1
    void SetResChange(std::int32_t ItemIndex);   // cbSetRes
    const std::vector<std::string>& SetFreqItems() const;
    std::vector<std::string> SetResItems() const;
    void SaveSweepClick();
    void OpenSweepClick();
    void SaveSweep(const std::string& FileName);
    void OpenSweep(const std::string& FileName);

    // ---- the measurement paths
    void MeasureOneDecay();
    void MeasureWithImage(const TBinaryMeasSettings& Image);
    void FitMeasuredDecay();
    void PlotDecay();
    // Residuals: none for a stored decay without its fit.
    void PlotDecaySpectrum(std::int32_t FirstGoodPoint, double SamplingFreq, const TDoubleArray* Residuals,
                           const TDoubleArray& Curve, std::int32_t DecayAverage);
    void AddContinuousPoint(double X);
    void SetupContChart(std::int32_t Kind, const std::string& BottomTitle = "");

    // ---- decay analysis (UAdvKSeriesAnalysisDecays.cpp)
    void OpenDecaysClick();
    void OpenDecays(const std::string& FileName);
    // False for a position outside 1..count.
    bool DecayToShowChanging(std::int32_t NewPosition);
    void ShowLoadedDecay(std::int32_t N);
    void AvsTimeClick();
    void FitVsDecClick();
    void PlotLorentzianCurve(TLineSeries& Series, std::int32_t FromIndex, double Width, double Center, double Amp,
                             const TDoubleArray& Y, const TDoubleArray& X, std::int32_t ToIndex);
    void FindFirstPeakClick();
    void FindFirstPeakHarmonicClick();  // ColorButton1
    void PeakScanClick();               // Button2
    void DrawPeakClick();               // Button3

    // ---- state the window shows
    TAdvKSeriesControls& Controls() { return FControls; }
    const TAdvKSeriesControls& Controls() const { return FControls; }
    TLineSeries& Series(TAdvSeries Which) { return *FSeries[std::size_t(Which)]; }
    const TLineSeries& Series(TAdvSeries Which) const { return *FSeries[std::size_t(Which)]; }
    static TAdvChart ChartOf(TAdvSeries Which);
    const TAdvChartTexts& ChartTexts(TAdvChart Chart) const { return FChartTexts[std::size_t(Chart)]; }
    TCaptureItem& CapItem() { return *FCapItem; }
    const TMainPcbLimitsAndValues& MainPcbLimitsAndValues() const { return FMainPcbLimitsAndValues; }
    // The limits the calibrations change before their runs and after an accepted fit.
    TMainPcbLimitsAndValues& MainPcbLimitsAndValues() { return FMainPcbLimitsAndValues; }
    bool ContDecayRunning() const { return FContDecayRunning; }
    bool StopRequested() const { return FStop; }
    bool FftApexExists() const { return FFftApexExists; }
    double FftApexX() const { return FFftApexX; }
    double FftApexY() const { return FFftApexY; }
    double FftSum() const { return FfftSum; }
    std::int32_t FftLength() const { return FFftLength; }
    const TResDecays& Decays() const { return FDecays; }
    const std::vector<TFoundResonance>& FoundResonances() const { return FFoundResonances; }
    // What went to the debugger output, oldest first (the last 100).
    const std::vector<std::string>& DebugMessages() const { return FDebugMessages; }
    TKSeriesInstr& Instr() { return FInstr; }

    // Called after anything the window shows changed; the window reads it all again.
    std::function<void()> OnChanged;

private:
    // Runs its action when the scope ends, an exception included: a run gives back its flag,
    // captions and borrowed values on every way out.
    class TRunEnd {
    public:
        explicit TRunEnd(std::function<void()> Action) : FAction(std::move(Action)) {}
        ~TRunEnd() { FAction(); }
        TRunEnd(const TRunEnd&) = delete;
        TRunEnd& operator=(const TRunEnd&) = delete;

    private:
        std::function<void()> FAction;
    };

    // ---- grid (UAdvKSeriesAnalysisGrid.cpp)
    void FillSettingsGrid(const TBinaryMeasSettings& Image);
    void ApplyCell(std::int32_t Col, std::int32_t Row, const std::string& Value);
    TBinaryMeasSettings ImageOfSettings();
    // ---- measuring
    bool MeasureThroughController();
    bool MeasureWithPhases(const TBinaryMeasSettings& Image);
    void UseRunningAverageTemperatures();
    void TrackFittedFrequency();
    bool FitDecay(TDoubleArray& Guess);
    void PrepareForRun();
    void ApplySweepValue(std::int32_t SweepType, double Value);
    void CheckSetTempSweep(double Start, double Step, std::int32_t Points);
    void PrepareQuickFind();
    bool QuickFindFound(double PreviousApex, double Apex, double Step);
    bool StopConditionMet();
    void SpectrumOf(const TDoubleArray& Values, std::int32_t From, std::int32_t M, double SamplingFreq);
    // ---- analysis
    bool FitLoadedDecay(const TResDecay& Decay, TDoubleArray& Residuals);
    void DrawPeakCurve(TLineSeries& Series, std::int32_t From, std::int32_t To, double F, double Width, double Amp);
    // ---- helpers
    // The decay fitter is the capture item's: the item takes the errors and chi-square of the
    // last fit from its own fitter.
    TSmartExpCosFit& Fitter() { return FCapItem->SmartExpCosFit; }
    bool OneDecay();
    void ClearSeries(std::initializer_list<TAdvSeries> Which);
    void DebugMsg(const std::string& Text);
    void Changed();
    void ProcessMessages();
    double EditFloat(const std::string& Text) const;
    std::int32_t EditInt(const std::string& Text) const;

    TKSeriesInstr& FInstr;
    IAcqCtrlrServiceMeasure& FMeasure;
    IAcqCtrlrTemperature& FTemperature;
    bool FReleased = false;
    std::shared_ptr<TCaptureItem> FCapItem;
    TMainPcbLimitsAndValues FMainPcbLimitsAndValues;
    TFourier fftDecay;
    double FFftApexX = 0;
    double FFftApexY = 0;
    bool FFftApexExists = false;
    std::int32_t FfftApexStartIndex = 0;
    std::int32_t FfftApexStopIndex = 0;
    double FfftSum = 0;
    std::int32_t FFftLength = 0;  // M of the last spectrum
    TRunningAverage FRunningFittedFreq{16};
    bool FUseRunningFittedFreqAve = false;
    double FFirstAcqFreq = 0;
    double FFirstAcqD = 0;
    bool FContDecayRunning = false;
    bool FStop = false;
    TargetRef FManagerHandle;
    std::int32_t FTag = 0;
    bool FSetupForCalibration = false;
    std::vector<TFoundResonance> FFoundResonances;
    TResDecays FDecays;

    TAdvKSeriesControls FControls;
    std::array<std::unique_ptr<TLineSeries>, AdvSeriesCount> FSeries;
    std::array<TAdvChartTexts, AdvChartCount> FChartTexts;
    std::array<std::array<std::string, AdvGridColCount>, AdvGridRowCount> FCells;
    bool FTemperatureControlOn = false;
    std::vector<std::string> FDebugMessages;
};

} // namespace pellion
