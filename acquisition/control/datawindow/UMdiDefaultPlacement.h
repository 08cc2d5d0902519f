#pragma once
// Where a new MDI child that asks for the default position goes: the platform's cascade, which
// also chooses the size. Each new child steps one title bar below and right of the previous,
// back to the corner after as many steps as fit into a third of the area's height; the size is
// the area less those steps, so every step still fits. Pure geometry; any thread.

#include <cstdint>

namespace pellion {

struct TMdiChildRect {
    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    friend bool operator==(const TMdiChildRect&, const TMdiChildRect&) = default;
};

// Area: the MDI client's size; Step: a title bar's height and a frame's (the cascade's step);
// Placed: how many children the area holds besides the new one; Min: the child's smallest
// outer size, which wins over the cascade's size in an area too small for it.
TMdiChildRect DefaultMdiChildRect(std::int32_t AreaWidth, std::int32_t AreaHeight, std::int32_t Step,
                                  std::int32_t Placed, std::int32_t MinWidth, std::int32_t MinHeight);

} // namespace pellion
