#pragma once
// The Window menu's arrangements of the MDI children, and the rule that every child shown lies
// inside the area: moved back first, then no larger than the area. Pure geometry; any thread.

#include "acquisition/control/datawindow/UMdiDefaultPlacement.h"

#include <cstdint>
#include <vector>

namespace pellion {

struct TMdiChildSize {
    std::int32_t Width = 0, Height = 0;
};

// R moved so that it starts inside the area and ends inside it where it can, then cut to the
// area's size: a child never lies partly beyond the area's right or bottom edge.
TMdiChildRect FitMdiChildIntoArea(TMdiChildRect R, std::int32_t AreaWidth, std::int32_t AreaHeight);

// Cascade: each child at its own size (its readable default), one Step below and right of the
// one before, back to the corner after as many steps as fit into a third of the area's height;
// a child that would leave the area ends at its edge. Sizes in the order the children are
// stacked, the last on top.
std::vector<TMdiChildRect> CascadeMdiChildRects(std::int32_t AreaWidth, std::int32_t AreaHeight, std::int32_t Step,
                                                const std::vector<TMdiChildSize>& Sizes);

// Horizontally: the children one above the other, full width; Vertically: side by side, full
// height. When a child's smallest size does not fit so many rows (columns), the tiles form a
// grid of as few columns (rows) as lets every child fit its tile; the last line's tiles share
// what the others leave. Tiles cover the area without overlap. MinSizes in the order of the
// children.
enum class TMdiTile { mtHorizontally, mtVertically };
std::vector<TMdiChildRect> TileMdiChildRects(std::int32_t AreaWidth, std::int32_t AreaHeight, TMdiTile Mode,
                                             const std::vector<TMdiChildSize>& MinSizes);

// A window that stays on top of the main window (the acquisition monitor) opens over the MDI
// area, never over the main window's title or menu bar: at the area's top right, no larger
// than the area. Area and the result in screen coordinates, frame included.
TMdiChildRect OnTopWindowRect(const TMdiChildRect& Area, TMdiChildSize Size);

} // namespace pellion
