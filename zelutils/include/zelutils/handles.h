// Owners of kernel handles and registry keys (the service owners are in service_handles.h).
#pragma once

#include "zelutils/handle_owner.h"

#include "winhost/handles.h"
#include "winhost/registry.h"

#include <cstdint>

namespace zelutils {

// Kernel objects. 0 is no handle, and -1 and -2 are the pseudo handles of the current process
// and thread: none of them is closed.
struct KernelHandleTraits {
    using Handle = winhost::HANDLE;
    static Handle none() { return nullptr; }
    static bool isHandle(Handle h)
    {
        return h != nullptr && h != winhost::INVALID_HANDLE_VALUE
            && h != reinterpret_cast<Handle>(static_cast<std::intptr_t>(-2));
    }
    static void release(Handle h) { winhost::CloseHandle(h); }
};

struct RegistryKeyTraits {
    using Handle = winhost::HKEY;
    static Handle none() { return nullptr; }
    static bool isHandle(Handle h) { return h != nullptr; }
    static void release(Handle h) { winhost::RegCloseKey(h); }
};

using KernelHandle = HandleOwner<KernelHandleTraits>;
using RegistryKey = HandleOwner<RegistryKeyTraits>;

}  // namespace zelutils
