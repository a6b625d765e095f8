#include "callermemory.h"

#include "zelutils/errors.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace zelapi {

namespace {

std::uintptr_t pageSize()
{
    static const auto size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// This process's id, asked of the kernel once and again in a forked child.
std::atomic<pid_t> cachedProcessId{0};

void forgetProcessId() { cachedProcessId.store(0); }

pid_t ownProcessId()
{
    static const bool registered = pthread_atfork(nullptr, nullptr, forgetProcessId) == 0;
    pid_t pid = cachedProcessId.load();
    if (pid != 0)
        return pid;
    pid = getpid();
    if (registered)
        cachedProcessId.store(pid);
    return pid;
}

bool rangeWraps(const void* address, std::size_t size)
{
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    return size > UINTPTR_MAX - start;
}

// Copies with the kernel doing the access: a byte it cannot reach is an error (EFAULT) instead of
// a signal in this process.
bool kernelCopy(void* to, const void* from, std::size_t size, bool toCaller)
{
    auto* out = static_cast<char*>(to);
    const auto* in = static_cast<const char*>(from);
    while (size > 0) {
        const std::size_t chunk = std::min<std::size_t>(size, 1u << 20);
        iovec local{};
        iovec remote{};
        if (toCaller) {
            local = {const_cast<char*>(in), chunk};
            remote = {out, chunk};
        } else {
            local = {out, chunk};
            remote = {const_cast<char*>(in), chunk};
        }
        const pid_t self = ownProcessId();
        const ssize_t copied = toCaller ? process_vm_writev(self, &local, 1, &remote, 1, 0)
                                        : process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (copied <= 0) {
            if (copied < 0 && errno == EINTR)
                continue;
            return false;
        }
        out += copied;
        in += copied;
        size -= static_cast<std::size_t>(copied);
    }
    return true;
}

// One byte of each page of the range, read through the kernel.
bool pagesReadable(const void* address, std::size_t size)
{
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t last = start + size - 1;
    std::array<char, 1> scratch{};
    for (std::uintptr_t page = start & ~(pageSize() - 1); page <= last; page += pageSize()) {
        const std::uintptr_t at = std::max(page, start);
        if (!kernelCopy(scratch.data(), reinterpret_cast<const void*>(at), 1, false))
            return false;
        if (page > UINTPTR_MAX - pageSize())
            break;
    }
    return true;
}

// Whether the mappings listed by the kernel cover the whole range with write permission.
bool mappingsWritable(std::uintptr_t start, std::uintptr_t end)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::uintptr_t covered = start;
    while (covered < end && std::getline(maps, line)) {
        unsigned long low = 0;
        unsigned long high = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, permissions) != 3)
            return false;
        if (high <= covered)
            continue;
        if (low > covered || permissions[1] != 'w')
            return false;
        covered = high;
    }
    return covered >= end;
}

// Asks the kernel to ready the range's pages for writing, as a write would fault them in, without
// writing anything. True or false when the kernel could tell; nothing when it cannot do this for
// the range (an older kernel, a device mapping), and the mappings are looked at instead.
std::optional<bool> preparedForWriting(std::uintptr_t start, std::uintptr_t end)
{
    const std::uintptr_t first = start & ~(pageSize() - 1);
    const std::uintptr_t last = (end + pageSize() - 1) & ~(pageSize() - 1);
    if (last <= first)
        return std::nullopt;  // the range reaches the top of the address space
    for (;;) {
        if (madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0)
            return true;
        switch (errno) {
        case EINTR:
        case EAGAIN:
            continue;
        case EFAULT:  // a write would fault: read-only, or past the end of a file
        case ENOMEM:  // not mapped
            return false;
        default:
            return std::nullopt;
        }
    }
}

}  // namespace

bool isReadable(const void* address, std::size_t size)
{
    if (size == 0)
        return true;
    if (address == nullptr || rangeWraps(address, size))
        return false;
    return pagesReadable(address, size);
}

bool isWritable(const void* address, std::size_t size)
{
    if (size == 0)
        return true;
    if (address == nullptr || rangeWraps(address, size))
        return false;
    // Memory that can be written can be read here; the kernel's answer settles both.
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    if (const auto prepared = preparedForWriting(start, start + size))
        return *prepared;
    return isReadable(address, size) && mappingsWritable(start, start + size);
}

bool isReadableString(const char* address)
{
    if (address == nullptr)
        return false;
    try {
        stringFromCaller(address);
        return true;
    } catch (const zelutils::se_error&) {
        return false;
    }
}

void copyFromCaller(void* to, const void* callerAddress, std::size_t size)
{
    if (size == 0)
        return;
    if (callerAddress == nullptr || rangeWraps(callerAddress, size)
        || !kernelCopy(to, callerAddress, size, false))
        throw zelutils::se_error(zelutils::EXCEPTION_ACCESS_VIOLATION);
}

void copyToCaller(void* callerAddress, const void* from, std::size_t size)
{
    if (size == 0)
        return;
    if (callerAddress == nullptr || rangeWraps(callerAddress, size)
        || !kernelCopy(callerAddress, from, size, true))
        throw zelutils::se_error(zelutils::EXCEPTION_ACCESS_VIOLATION);
}

std::string stringFromCaller(const char* callerAddress)
{
    // Read up to the end of each page at a time, so that a text ending just before an unmapped
    // page is read whole and nothing past its page is touched.
    std::string text;
    auto at = reinterpret_cast<std::uintptr_t>(callerAddress);
    std::vector<char> chunk;
    for (;;) {
        const std::uintptr_t room = pageSize() - (at & (pageSize() - 1));
        chunk.resize(room);
        copyFromCaller(chunk.data(), reinterpret_cast<const void*>(at), room);
        const auto end = std::find(chunk.begin(), chunk.end(), '\0');
        text.append(chunk.begin(), end);
        if (end != chunk.end())
            return text;
        at += room;
    }
}

}  // namespace zelapi
