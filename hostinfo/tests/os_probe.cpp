/*
 * Prints the integer that GetOSVersion returns on one line and exits with zero.
 */
#include "hostinfo/hostinfo.h"

#include <cstdio>

int main()
{
    std::printf("%d\n", GetOSVersion());
    return 0;
}
