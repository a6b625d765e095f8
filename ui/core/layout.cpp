#include "ui/layout.h"

namespace ui {

const ControlLayout* DialogLayout::find(ControlId id) const
{
    for (const ControlLayout& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

std::vector<ControlId> DialogLayout::ids() const
{
    std::vector<ControlId> out;
    out.reserve(controls.size());
    for (const ControlLayout& c : controls)
        out.push_back(c.id);
    return out;
}

namespace {

// MulDiv as dialog-unit conversion uses it: rounded to the nearest pixel.
int scale(int value, int base, int divisor)
{
    const long long product = static_cast<long long>(value) * base;
    return static_cast<int>((product + (product >= 0 ? divisor / 2 : -(divisor / 2))) / divisor);
}

}  // namespace

Rect to_pixels(const Rect& r, BaseUnits base)
{
    // Converting the corners, not the sizes, keeps neighbouring controls flush.
    const int left = scale(r.x, base.x, 4), top = scale(r.y, base.y, 8);
    const int right = scale(r.x + r.width, base.x, 4), bottom = scale(r.y + r.height, base.y, 8);
    return {left, top, right - left, bottom - top};
}

}  // namespace ui
