#pragma once
// The grids of the auto-program window: the vials grid that drags a vial row as the private
// MIME type (rack and row), and the program grid's delegate that draws a step with an error
// bold red and a 3-pixel black line under the selected row's first cell. Nothing escapes a
// paint: a step that cannot show itself is drawn with its error text.
// GUI thread only.

#include "fluidics/UAutoCtrlModel.h"

#include <QStyledItemDelegate>
#include <QTableWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QMimeData;

namespace pellion {

// The grids of the program window: rows one line of text high, each column as wide as its
// texts (the last takes the rest), nothing wrapped: more rows in view, no sideways scroll bar.
void FitAutoGridLayout(QTableWidget& Grid);

std::unique_ptr<QMimeData> MakeVialMime(std::int32_t Rack, std::int32_t Row);
// False for data of another kind or a garbled text.
bool ParseVialMime(const QMimeData* Data, std::int32_t& Rack, std::int32_t& Row);

class TVialGrid : public QTableWidget {
public:
    // CurrentRack: the rack shown; a vial drags only while no program runs and not the rinse
    // vial while rinsing is on.
    TVialGrid(TAutoCtrlModel& Model, std::function<std::int32_t()> CurrentRack, QWidget* Parent = nullptr);
    // A click with Ctrl held on a row number (Row from 1).
    void SetOnCtrlClick(std::function<void(std::int32_t Row)> Value) { FOnCtrlClick = std::move(Value); }

protected:
    QMimeData* mimeData(const QList<QTableWidgetItem*>& Items) const override;
    QStringList mimeTypes() const override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    TAutoCtrlModel& FModel;
    std::function<std::int32_t()> FCurrentRack;
    std::function<void(std::int32_t)> FOnCtrlClick;
};

class TProgramRowDelegate : public QStyledItemDelegate {
public:
    TProgramRowDelegate(TAutoCtrlModel& Model, QObject* Parent) : QStyledItemDelegate(Parent), FModel(Model) {}
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

private:
    TAutoCtrlModel& FModel;
};

} // namespace pellion
