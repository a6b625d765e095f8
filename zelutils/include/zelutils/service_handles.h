// Owners of service control handles and service database locks; null values are not released.
#pragma once

#include "zelutils/handle_owner.h"

#include "winhost/service.h"

namespace zelutils {

struct ServiceHandleTraits {
    using Handle = winhost::SC_HANDLE;
    static Handle none() { return nullptr; }
    static bool isHandle(Handle h) { return h != nullptr; }
    static void release(Handle h) { winhost::CloseServiceHandle(h); }
};

struct ServiceLockTraits {
    using Handle = winhost::SC_LOCK;
    static Handle none() { return nullptr; }
    static bool isHandle(Handle h) { return h != nullptr; }
    static void release(Handle h) { winhost::UnlockServiceDatabase(h); }
};

using ServiceHandle = HandleOwner<ServiceHandleTraits>;
using ServiceLock = HandleOwner<ServiceLockTraits>;

}  // namespace zelutils
