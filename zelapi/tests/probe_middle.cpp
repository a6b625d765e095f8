// A library between a program and libzelapi.so, as the adapter control library is.
#include "zelapi/zelapi.h"

extern "C" __attribute__((visibility("default"))) int middleGetVersion(tZELAPI_VERSION* version)
{
    return zelGetVersion(version);
}
