// Dialogs that their code lays out in pixels: the pixel rectangles in dialog units of the default
// dialog font (6 x 13 base units), so the layout grows with a larger font like the others do.
#pragma once

#include "ui/layout.h"

namespace orbx420 {

constexpr ui::Rect from_pixels(int x, int y, int width, int height)
{
    return {x * 4 / 6, y * 8 / 13, width * 4 / 6, height * 8 / 13};
}

}  // namespace orbx420
