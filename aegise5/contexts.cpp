#include "contexts.h"

namespace aegise5 {

namespace {

// Handles are spaced and offset so that small integers and aligned pointers are never handles.
constexpr std::uintptr_t handle_base = 0xAE50000;
constexpr std::uintptr_t handle_step = 4;

}  // namespace

HandleTable& HandleTable::instance()
{
    static HandleTable table;
    return table;
}

void* HandleTable::add(Object object)
{
    std::lock_guard guard(lock_);
    const std::uintptr_t key = handle_base + next_++ * handle_step + 1;
    objects_.emplace(key, std::move(object));
    return reinterpret_cast<void*>(key);
}

std::optional<Object> HandleTable::find(const void* handle)
{
    std::lock_guard guard(lock_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end())
        return std::nullopt;
    return it->second;
}

void HandleTable::remove(const void* handle)
{
    Object dropped;  // destroyed after the lock is let go
    std::lock_guard guard(lock_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end())
        return;
    dropped = std::move(it->second);
    objects_.erase(it);
}

std::size_t HandleTable::size()
{
    std::lock_guard guard(lock_);
    return objects_.size();
}

}  // namespace aegise5
