#include "acquisition/control/datawindow/UMdiArrangement.h"

#include <algorithm>
#include <numeric>

namespace pellion {

TMdiChildRect FitMdiChildIntoArea(TMdiChildRect R, std::int32_t AreaWidth, std::int32_t AreaHeight) {
    const std::int32_t w = std::max(AreaWidth, 0), h = std::max(AreaHeight, 0);
    R.Left = std::max(0, std::min(R.Left, w - R.Width));
    R.Top = std::max(0, std::min(R.Top, h - R.Height));
    R.Width = std::min(R.Width, w - R.Left);
    R.Height = std::min(R.Height, h - R.Top);
    return R;
}

std::vector<TMdiChildRect> CascadeMdiChildRects(std::int32_t AreaWidth, std::int32_t AreaHeight, std::int32_t Step,
                                                const std::vector<TMdiChildSize>& Sizes) {
    // The platform's cascade: back to the corner after as many steps as fit into a third of
    // the area's height, so a child is cut by at most that third where it would leave the area.
    const std::int32_t step = std::max(Step, 1);
    const std::int32_t steps = std::max(AreaHeight, 0) / (3 * step);
    std::vector<TMdiChildRect> rects;
    for (std::size_t i = 0; i < Sizes.size(); ++i) {
        const std::int32_t at = step * (static_cast<std::int32_t>(i) % (steps + 1));
        rects.push_back(TMdiChildRect{at, at, std::max(0, std::min(Sizes[i].Width, AreaWidth - at)),
                                      std::max(0, std::min(Sizes[i].Height, AreaHeight - at))});
    }
    return rects;
}

namespace {

// Count children dealt into Lines lines in order.
struct TLineSplit {
    std::int32_t Lines;
    std::int32_t Count;
    std::int32_t PerLine(std::int32_t Line) const {  // the first lines take one fewer
        const std::int32_t base = Count / Lines, extra = Count % Lines;
        return base + (Line >= Lines - extra ? 1 : 0);
    }
};

// Tiles in lines: Lines lines across the area, each split along. Horizontal tiling has its lines
// as columns (the children stacked in each), vertical tiling as rows.
std::vector<TMdiChildRect> SplitIntoTiles(std::int32_t AreaWidth, std::int32_t AreaHeight, TMdiTile Mode,
                                          const TLineSplit& Split) {
    const bool columns = Mode == TMdiTile::mtHorizontally;
    const std::int32_t across = columns ? AreaWidth : AreaHeight;
    const std::int32_t along = columns ? AreaHeight : AreaWidth;
    std::vector<TMdiChildRect> rects;
    for (std::int32_t line = 0; line < Split.Lines; ++line) {
        const std::int32_t a0 = across * line / Split.Lines, a1 = across * (line + 1) / Split.Lines;
        const std::int32_t n = Split.PerLine(line);
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t b0 = along * i / n, b1 = along * (i + 1) / n;
            rects.push_back(columns ? TMdiChildRect{a0, b0, a1 - a0, b1 - b0} : TMdiChildRect{b0, a0, b1 - b0, a1 - a0});
        }
    }
    return rects;
}

// The children dealt to the tiles the largest along the lines first, into the first lines,
// which hold the fewest (and so the longest) tiles: for when their own order does not fit.
std::vector<TMdiChildRect> DealTiles(const std::vector<TMdiChildRect>& Tiles, const std::vector<TMdiChildSize>& MinSizes,
                                     TMdiTile Mode) {
    std::vector<std::size_t> order(MinSizes.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const auto along = [&](std::size_t i) {
        return Mode == TMdiTile::mtHorizontally ? MinSizes[i].Height : MinSizes[i].Width;
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return along(a) > along(b); });
    std::vector<TMdiChildRect> rects(MinSizes.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        rects[order[k]] = Tiles[k];
    return rects;
}

bool EveryChildFits(const std::vector<TMdiChildRect>& Rects, const std::vector<TMdiChildSize>& MinSizes) {
    for (std::size_t i = 0; i < Rects.size(); ++i)
        if (MinSizes[i].Width > Rects[i].Width || MinSizes[i].Height > Rects[i].Height)
            return false;
    return true;
}

} // namespace

std::vector<TMdiChildRect> TileMdiChildRects(std::int32_t AreaWidth, std::int32_t AreaHeight, TMdiTile Mode,
                                             const std::vector<TMdiChildSize>& MinSizes) {
    const std::int32_t count = static_cast<std::int32_t>(MinSizes.size());
    if (count == 0)
        return {};
    std::vector<TMdiChildRect> plain;
    for (std::int32_t lines = 1; lines <= count; ++lines) {
        const std::vector<TMdiChildRect> tiles = SplitIntoTiles(AreaWidth, AreaHeight, Mode, TLineSplit{lines, count});
        if (EveryChildFits(tiles, MinSizes))
            return tiles;
        std::vector<TMdiChildRect> rects = DealTiles(tiles, MinSizes, Mode);
        if (EveryChildFits(rects, MinSizes))
            return rects;
        if (plain.empty())
            plain = tiles;  // nothing fits: the plain tiling, each child cut to its tile
    }
    return plain;
}

TMdiChildRect OnTopWindowRect(const TMdiChildRect& Area, TMdiChildSize Size) {
    TMdiChildRect r;
    r.Width = std::max(0, std::min(Size.Width, Area.Width));
    r.Height = std::max(0, std::min(Size.Height, Area.Height));
    r.Left = Area.Left + Area.Width - r.Width;
    r.Top = Area.Top;
    return r;
}

} // namespace pellion
