/*
 * Looks up string and binary resources in a ResourceModule by id; a miss is reported through
 * winhost::SetLastError and a zero or null result. It also keeps one process-wide pointer to the
 * program's module, stored and read atomically. That pointer does not own the module: the module
 * has to outlive every use of what programResources returns.
 */
#include "zelutils/resources.h"

#include "winhost/error.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zelutils {

namespace {

std::atomic<const ResourceModule*> programModule{nullptr};

}  // namespace

int ResourceModule::loadString(winhost::UINT id, char* buffer, int size) const
{
    auto it = std::find_if(strings_.begin(), strings_.end(),
                           [id](const StringResource& s) { return s.id == id; });
    // An empty string counts as missing, and a size of zero or less writes nothing to the buffer.
    if (it == strings_.end() || it->text.empty() || size <= 0) {
        winhost::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Text longer than the buffer is cut to size - 1 characters plus the terminator: "Hello" with
    // size 4 gives "Hel" and returns 3.
    const std::size_t copied = std::min(it->text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, it->text.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
}

const BinaryResource* ResourceModule::findResource(std::string_view type, winhost::UINT id) const
{
    bool typeSeen = false;
    for (const auto& resource : binaries_) {
        if (resource.type != type)
            continue;
        typeSeen = true;
        if (resource.id == id)
            return &resource;
    }
    // The error code separates a missing id within a known type from a type that has no resources
    // at all.
    winhost::SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                                   : winhost::ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

void setProgramResources(const ResourceModule* module) { programModule.store(module); }

const ResourceModule* programResources() { return programModule.load(); }

}  // namespace zelutils
