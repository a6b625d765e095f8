// Resources compiled into a module: string tables and binary blobs, found by id as the Windows
// resource calls find them.
#pragma once

#include "winhost/types.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zelutils {

struct StringResource {
    winhost::UINT id;
    std::string_view text;
};

struct BinaryResource {
    std::string_view type;
    winhost::UINT id;
    std::span<const std::uint8_t> data;
};

constexpr winhost::DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

class ResourceModule {
public:
    constexpr ResourceModule(std::span<const StringResource> strings,
                             std::span<const BinaryResource> binaries)
        : strings_(strings), binaries_(binaries)
    {
    }

    // LoadString's shape: copies at most size - 1 characters and a terminator and returns the
    // number copied. A missing or empty string gives 0 with ERROR_RESOURCE_NAME_NOT_FOUND.
    int loadString(winhost::UINT id, char* buffer, int size) const;

    // The resource of that type and id; nullptr with ERROR_RESOURCE_TYPE_NOT_FOUND or
    // ERROR_RESOURCE_NAME_NOT_FOUND.
    const BinaryResource* findResource(std::string_view type, winhost::UINT id) const;

private:
    std::span<const StringResource> strings_;
    std::span<const BinaryResource> binaries_;
};

// The running program's own resources, which the helpers use when no module is named. A program
// with resources sets them first thing in main.
void setProgramResources(const ResourceModule* module);
const ResourceModule* programResources();

}  // namespace zelutils
