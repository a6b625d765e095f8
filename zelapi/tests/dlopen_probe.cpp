// Loads libzelapi.so by path, calls zelGetVersion and unloads it ("keep": leaves it loaded until
// the process ends).
#include "zelapi/zelapi.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const bool keep = argc > 2 && std::string(argv[2]) == "keep";
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("dlopen failed: %s\n", dlerror());
        return 3;
    }
    auto getVersion = reinterpret_cast<int (*)(tZELAPI_VERSION*)>(dlsym(library, "zelGetVersion"));
    tZELAPI_VERSION version{};
    version.m_dwSize = sizeof version;
    std::printf("zelGetVersion %d %s\n", getVersion ? getVersion(&version) : -1, version.m_szFileVersion);
    if (!keep)
        std::printf("dlclose %d\n", dlclose(library));
    return 0;
}
