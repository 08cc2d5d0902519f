#pragma once
// The template of every top-level child window of the main window (the data window of an
// acquisition, the service and analysis window, the measurement setup window): the content of
// an MDI sub-window with the program's colour and font. And the background label of plots.
// GUI thread only.

#include "acquisition/control/datawindow/UMdiArrangement.h"
#include "acquisition/core/series/UChartBackgroundText.h"

#include <QWidget>

#include <memory>
#include <string>

class QMdiArea;
class QMdiSubWindow;
class QPainter;

namespace pellion {

class TfrmPellionPxMDIChildTemplet : public QWidget {
public:
    explicit TfrmPellionPxMDIChildTemplet(QWidget* Parent = nullptr);

    // The least size at which the window still shows what it is for (the data window: its
    // charts readable), beyond its minimum size; the Window menu's tiles keep it. Empty: its
    // minimum size is enough.
    virtual QSize ReadableMinimumSize() const { return {}; }
};

// Puts Child into a sub-window of Area (which owns both from then on) at the area's default
// position, and shows it: maximized while another child is, else at the form's client size,
// inside the area (moved back, then no larger than the area).
QMdiSubWindow* ShowMDIChild(QMdiArea& Area, std::unique_ptr<TfrmPellionPxMDIChildTemplet> Child);

// Shows Sub (already in Area) where the platform puts a child of default position, at the size
// the platform chooses (UMdiDefaultPlacement.h), never below the form's minimum size; or
// maximized, drawn at the area's size, while another child of Area is maximized.
void ShowMDIChildAtDefaultPlace(QMdiArea& Area, QMdiSubWindow& Sub);

// The Window menu: Cascade gives each shown child the size it opened at (UMdiArrangement.h);
// the tiles are as large as every child's smallest readable size lets them be, and each child
// fills its tile. A maximized child is restored first, a minimized one left alone.
void CascadeMDIChildren(QMdiArea& Area);
void TileMDIChildren(QMdiArea& Area, TMdiTile Mode);

// Text in Arial, transparent, centred in the plot rectangle, at ChartBackgroundTextSize; a plot
// too small for a size of 1 gets none. Plots call it before their axes are drawn.
void DrawChartBackgroundText(QPainter& Canvas, const TChartRect& PlotRect, const std::string& Text, TColor Colour);
void DrawChartBackgroundText(QPainter& Canvas, const IVtChartView& Chart, const std::string& Text, TColor Colour);

} // namespace pellion
