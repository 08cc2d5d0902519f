#pragma once
// The template of every top-level child window of the main window (the data window of an
// acquisition, the service and analysis window, the measurement setup window): the content of
// an MDI sub-window with the program's colour and font. And the background label of plots.
// GUI thread only.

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
};

// Puts Child into a sub-window of Area (which owns both from then on) at the area's default
// position, and shows it.
QMdiSubWindow* ShowMDIChild(QMdiArea& Area, std::unique_ptr<TfrmPellionPxMDIChildTemplet> Child);

// Text in Arial, transparent, centred in the plot rectangle, at ChartBackgroundTextSize; a plot
// too small for a size of 1 gets none. Plots call it before their axes are drawn.
void DrawChartBackgroundText(QPainter& Canvas, const TChartRect& PlotRect, const std::string& Text, TColor Colour);
void DrawChartBackgroundText(QPainter& Canvas, const IVtChartView& Chart, const std::string& Text, TColor Colour);

} // namespace pellion
