#pragma once
// The frequency and dissipation plot of one sensor: per included overtone the F line on the
// left axis and the D line on the right one, against the time since the start. Its pop-up menu
// hides and shows lines, switches to pressure-compensated F, toggles absolute D, offsets every
// line to zero at a clicked time and switches grids and event marks; the marks themselves come
// from the implementation.
// GUI thread, as its plot base.

#include "acquisition/control/datawindow/UAcqPlotFnDMenu.h"
#include "acquisition/ui/datawindow/FAcqPlotChild.h"

#include <QPointer>

#include <cstdint>

class QAction;
class QMenu;

namespace pellion {

class TXtal;
class TResSeries;
class TfrmOffsetFnD;
class TfrmResSlopeTools;

class TfrmCustomAcqPlotFnD : public TfrmAcqPlotChild {
public:
    explicit TfrmCustomAcqPlotFnD(QWidget* Parent = nullptr, EventLoop* Loop = nullptr);
    ~TfrmCustomAcqPlotFnD() override;

    // ---- Properties
    TXtal* Xtal() const { return FXtal; }
    // The previous sensor's lines leave; the new one's resonances join. "Unimplemented sensor
    // index" beyond the eighth sensor.
    void SetXtal(TXtal* AnXtal);
    bool HideXtalInForm() const { return FHideXtalInForm; }
    void SetHideXtalInForm(bool Value) { FHideXtalInForm = Value; }
    bool ShowLiqHndlrEventMarkers() const { return GetShowLiqHndlrEventMarkers(); }
    bool ShowLiqHndlrEventMarkerCaptions() const { return GetShowLiqHndlrEventMarkerCaptions(); }
    bool ShowXGrid() const;
    void SetShowXGrid(bool Value);
    bool ShowYGrid() const;
    void SetShowYGrid(bool Value);
    bool AllowSlopeAdjust() const { return FAllowSlopeAdjust; }
    void SetAllowSlopeAdjust(bool Value) { FAllowSlopeAdjust = Value; }
    bool ShowingCompensatedF() const { return FShowingCompensatedF; }

    // ---- Overrides
    bool GetIncluded() const override;
    void ShowCompensatedFSwitch() override;

    // ---- New virtual operations
    virtual void SetShowLiqHndlrEventMarkers(bool Value) = 0;
    virtual bool GetShowLiqHndlrEventMarkers() const = 0;
    virtual void SetShowLiqHndlrEventMarkerCaptions(bool Value) = 0;
    virtual bool GetShowLiqHndlrEventMarkerCaptions() const = 0;
    virtual bool HasLiqHndlrEvents() const = 0;
    virtual void SetTimeOffset(double NewTimeOffset);

    // With more than one included overtone the fundamental's lines go off.
    void DeselectFundamental();
    // Every included resonance's lines become zero at the shown time NewXValueForZero.
    void SetNewOffset(double NewXValueForZero);
    void ResetOffsets();

    // ---- The menu's operations (also reached through their shortcuts)
    void SwitchLines(TFnDLineSwitch Item);
    void SwitchCompensatedF();
    void ToggleAbsDValues();
    void ShowOffsetDialog();
    // Brings the open curve tools to the front, or opens them beside the plot.
    void ShowCurveTools();

    QMenu& PopupMenu() const { return *FPopupMenu; }
    QAction& MenuItem(const char* ObjectName) const;  // by its object name ("miHideAllFnD")
    // The open offset dialog, or null.
    TfrmOffsetFnD* OffsetDialog() const;
    // The open curve tools, or null.
    TfrmResSlopeTools* SlopeTools() const;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void FormMessage(const TMessage& Message) override;

private:
    void BuildMenu();
    QAction* AddMenuItem(const char* Name, const char* Caption, QKeySequence Shortcut = {});
    void PrepareMenu();
    void ChartContextMenu(const QPoint& GlobalPos);
    void ChartLineClicked(TLineSeries* Line, const QPoint& At);
    bool IsOwnFnDLine(const TLineSeries* Line) const;
    template <typename TAction>
    void ForEachIncludedSeries(TAction&& Action);
    void DetachXtal();
    void PlaceCurveTools(TfrmResSlopeTools& Tools) const;
    void FocusChanged(QWidget* Now);

    bool FScrolled = false;
    bool FAllowSlopeAdjust = false;
    bool FShowingCompensatedF = false;
    TXtal* FXtal = nullptr;  // not owned
    bool FHideXtalInForm = false;
    QPointer<TfrmOffsetFnD> FfrmOffsetFnD;
    QPointer<TfrmResSlopeTools> FfrmSlopeTools;
    bool FFocusInside = false;  // the data window's focus is in this view
    QMetaObject::Connection FFocusConnection;
    QMenu* FPopupMenu;  // owned by this view
    QAction* FLiqHndlrDivisor = nullptr;
};

} // namespace pellion
