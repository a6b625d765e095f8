// A context handle of the supplicant that releases itself, and what tests ask of one.
#pragma once

#include "aegise5/aegise5.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace aegise5_testing {

class Ac {
public:
    Ac() = default;
    explicit Ac(AcContext h) : h_(h) {}
    ~Ac() { reset(); }
    Ac(Ac&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Ac& operator=(Ac&& o) noexcept
    {
        reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    Ac(const Ac&) = delete;
    Ac& operator=(const Ac&) = delete;

    void reset(AcContext h = nullptr)
    {
        if (h_)
            AcContextRelease(h_);
        h_ = h;
    }
    AcContext get() const { return h_; }
    int type() const { return AcContextType(h_); }
    int number() const { return AcStatusNumber(h_); }
    std::string text() const
    {
        char buffer[1024] = {};
        return AcStatusFormatA(h_, buffer, sizeof buffer) ? buffer : "";
    }

private:
    AcContext h_ = nullptr;
};

// "type N, status M (text)" for failure messages.
inline std::string describe(const Ac& a)
{
    return "type " + std::to_string(a.type()) + ", status " + std::to_string(a.number()) + " (" +
           a.text() + ")";
}

inline ::testing::AssertionResult succeeded(AcContext h)
{
    Ac a(h);
    if (a.type() == AcContextStatus)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(a);
}

// The error status the call answered: its number, or -1 when it was not an error status.
inline int error_of(AcContext h)
{
    Ac a(h);
    return a.type() == AcContextError ? a.number() : -1;
}

}  // namespace aegise5_testing
