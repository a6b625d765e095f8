// `LinkGuide --render DIR`: every page and dialog of the wizard, offscreen, as PNG.
#pragma once

namespace linkguide {

// 0 when every picture was written, 1 otherwise (with a message on standard error).
int render_pages(const char* program, const char* folder);

}  // namespace linkguide
