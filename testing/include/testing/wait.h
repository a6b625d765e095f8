// Waiting in tests: for a condition with no event to wait on, polled up to a deadline, so that a
// fault fails the test instead of hanging the suite.
#pragma once

#include <chrono>
#include <thread>

namespace orbx_testing {

// True once `done()` is; false when it still is not after `timeout`.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace orbx_testing
