// A program linked to libzelapi.so: prints what a few exports answer.
#include "zelapi/zelapi.h"

#include <cstdio>

int main()
{
    std::printf("main ran\n");
    tZELAPI_VERSION version{};
    version.m_dwSize = sizeof version;
    const int result = zelGetVersion(&version);
    std::printf("zelGetVersion %d %s\n", result, version.m_szFileVersion);
    char buffer[36];
    uint32_t needed = 0;
    std::printf("zelIssueQueryOid %d\n", zelIssueQueryOid(0x0D010102, buffer, sizeof buffer, &needed));
    std::printf("zelDisconnect %d\n", zelDisconnect());
    return 0;
}
