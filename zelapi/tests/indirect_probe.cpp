// A program that reaches libzelapi.so only through another library.
#include "zelapi/zelapi.h"

#include <cstdio>

extern "C" int middleGetVersion(tZELAPI_VERSION* version);

int main()
{
    tZELAPI_VERSION version{};
    version.m_dwSize = sizeof version;
    const int result = middleGetVersion(&version);
    std::printf("middleGetVersion %d %s\n", result, version.m_szFileVersion);
    return 0;
}
