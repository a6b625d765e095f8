// `orbx420 --render DIR`: every window, page and dialog that exists, offscreen, as PNG.
#pragma once

namespace orbx420 {

// 0 when every picture was written, 1 otherwise (with a message on standard error).
int render_windows(const char* program, const char* folder);

}  // namespace orbx420
