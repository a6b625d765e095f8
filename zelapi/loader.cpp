// Load and unload of libzelapi.so. The library object is made when the library is loaded into a
// process and destroyed when it is unloaded. A library that cannot be made (a bad
// "zelapilogging.cfg", for one) refuses to load: the process is told why on standard error and
// ends with 127, the status the loader gives a program whose library cannot be loaded, so that a
// program linked to it never runs with a half-made library.
#include "zelapi/library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

extern "C" void* __dso_handle;
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);

namespace {

constexpr int refusedLoadStatus = 127;
constexpr const char* ownSoname = "libzelapi.so";

const char marker = 0;
bool loadedWithProgram = false;
std::atomic<bool> detached{false};

struct LoadedObject {
    std::string soname;
    std::vector<std::string> needed;
};

// The names an object's dynamic section lists (its soname and what it needs).
int collectObject(dl_phdr_info* info, std::size_t, void* data)
{
    auto& objects = *static_cast<std::vector<LoadedObject>*>(data);
    LoadedObject object;
    const char* path = info->dlpi_name ? info->dlpi_name : "";
    const char* slash = std::strrchr(path, '/');
    object.soname = slash ? slash + 1 : path;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_DYNAMIC)
            continue;
        const auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        ElfW(Addr) strings = 0;
        for (const auto* d = dynamic; d->d_tag != DT_NULL; ++d)
            if (d->d_tag == DT_STRTAB)
                strings = d->d_un.d_ptr;
        if (strings == 0)
            break;
        // The loader relocates these addresses in place for most objects, not for all.
        if (strings < info->dlpi_addr)
            strings += info->dlpi_addr;
        const char* table = reinterpret_cast<const char*>(strings);
        for (const auto* d = dynamic; d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_NEEDED)
                object.needed.emplace_back(table + d->d_un.d_val);
            else if (d->d_tag == DT_SONAME)
                object.soname = table + d->d_un.d_val;
        }
    }
    objects.push_back(std::move(object));
    return 0;
}

// Whether this library is among the program's own dependencies, direct or not: then it was
// loaded with the program, else by dlopen.
bool neededByProgram()
{
    std::vector<LoadedObject> objects;
    dl_iterate_phdr(collectObject, &objects);
    if (objects.empty())
        return false;
    std::set<std::string> reached;
    std::vector<const LoadedObject*> pending{&objects.front()};  // the program comes first
    while (!pending.empty()) {
        const LoadedObject* object = pending.back();
        pending.pop_back();
        for (const auto& name : object->needed) {
            if (!reached.insert(name).second)
                continue;
            for (const auto& candidate : objects)
                if (candidate.soname == name)
                    pending.push_back(&candidate);
        }
    }
    return reached.count(ownSoname) > 0;
}

const void* moduleBase()
{
    Dl_info info{};
    return dladdr(&marker, &info) ? info.dli_fbase : nullptr;
}

std::filesystem::path currentDirectory()
{
    std::error_code error;
    return std::filesystem::current_path(error);
}

[[noreturn]] void refuseToLoad(const char* reason)
{
    std::fprintf(stderr, "libzelapi.so: refusing to load: %s\n", reason);
    std::fflush(stderr);
    _exit(refusedLoadStatus);
}

// A library loaded with the program only goes when the process ends; one loaded by dlopen is
// taken to go by dlclose (also when the process ends without one).
void detachOnce(bool processTermination)
{
    if (!detached.exchange(true))
        zelapi::detachLibrary(processTermination);
}

// Unloading must happen before the static objects the load made (the logger holder, compiled
// expressions, the debugger-output sink) are destroyed. exit() and dlclose destroy static
// objects in the reverse order of their making, so a handler registered after the load has made
// them runs before any of them goes, however the library was loaded and however it goes; the
// destructor below covers a loader that finalises the library first.
void atUnload(void*) { detachOnce(loadedWithProgram); }

[[gnu::used]] __attribute__((constructor)) void loadZelapi()
{
    loadedWithProgram = neededByProgram();
    try {
        zelapi::attachLibrary(loadedWithProgram, moduleBase(), currentDirectory());
    } catch (const std::exception& error) {
        refuseToLoad(error.what());
    } catch (...) {
        refuseToLoad("unknown exception");
    }
    __cxa_atexit(atUnload, nullptr, &__dso_handle);
}

[[gnu::used]] __attribute__((destructor)) void unloadZelapi()
{
    detachOnce(loadedWithProgram);
}

}  // namespace
