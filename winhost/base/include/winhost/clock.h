// Time as the programs see it: the tick count and sleeping.
#pragma once

#include "winhost/types.h"

namespace winhost {

constexpr DWORD INFINITE = 0xFFFFFFFF;

// Milliseconds since an arbitrary start, from the monotonic clock; wraps like the Windows count.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

void Sleep(DWORD milliseconds);

}  // namespace winhost
