/*
 * Computes where a new MDI child goes on the default cascade. It chooses the offset from how many
 * children are already placed, and the size from the area less the cascade's full run.
 */
#include "acquisition/control/datawindow/UMdiDefaultPlacement.h"

#include <algorithm>

namespace pellion {

TMdiChildRect DefaultMdiChildRect(std::int32_t AreaWidth, std::int32_t AreaHeight, std::int32_t Step,
                                  std::int32_t Placed, std::int32_t MinWidth, std::int32_t MinHeight) {
    const std::int32_t step = std::max(Step, 1);
    const std::int32_t steps = std::max(AreaHeight, 0) / (3 * step);
    // Example: height 300 and step 20 give steps 5, so offsets run 0, 20 … 100, and Placed 6 wraps
    // back to 0; the width is then AreaWidth less 100.
    const std::int32_t at = step * (std::max(Placed, 0) % (steps + 1));
    TMdiChildRect r;
    r.Left = at;
    r.Top = at;
    r.Width = std::max(AreaWidth - steps * step, MinWidth);
    r.Height = std::max(AreaHeight - steps * step, MinHeight);
    return r;
}

} // namespace pellion
