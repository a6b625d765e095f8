// An owner of one Windows handle: it releases the handle when the owner goes or the handle is
// replaced. A failing release is ignored, so clean-up never raises.
#pragma once

#include <utility>

namespace zelutils {

// Traits: Handle, isHandle(h) (whether h is a value to release) and release(h).
template <typename Traits>
class HandleOwner {
public:
    using Handle = typename Traits::Handle;

    HandleOwner() = default;
    explicit HandleOwner(Handle handle) : handle_(handle) {}
    ~HandleOwner() { release(); }

    HandleOwner(HandleOwner&& other) noexcept : handle_(other.detach()) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept
    {
        if (this != &other)
            reset(other.detach());
        return *this;
    }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;

    Handle get() const { return handle_; }
    bool valid() const { return Traits::isHandle(handle_); }
    explicit operator bool() const { return valid(); }

    // Releases the handle held and takes the new one.
    void reset(Handle handle = Traits::none())
    {
        release();
        handle_ = handle;
    }
    // Gives the handle up without releasing it.
    Handle detach() { return std::exchange(handle_, Traits::none()); }

private:
    void release()
    {
        if (Traits::isHandle(handle_))
            Traits::release(handle_);
        handle_ = Traits::none();
    }

    Handle handle_ = Traits::none();
};

}  // namespace zelutils
