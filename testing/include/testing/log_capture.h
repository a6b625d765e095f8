// Captures what the process-wide logger writes to the debugger output, without the thread-id
// prefix of the default format: "Error: zelGetVersion: ...".
#pragma once

#include "winhost/debug.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture()
    {
        previous_ = winhost::set_debug_sink([this](std::string_view text) {
            std::lock_guard guard(lock_);
            lines_.emplace_back(text);
        });
    }
    ~LogCapture() { winhost::set_debug_sink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "0x" + 8 digits + ": " is the default format's prefix; the line ends in "\n".
    std::vector<std::string> messages() const
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        for (const auto& line : lines_) {
            std::string text = line.size() >= 12 && line.starts_with("0x") ? line.substr(12) : line;
            if (text.ends_with('\n'))
                text.pop_back();
            out.push_back(text);
        }
        return out;
    }
    std::vector<std::string> raw() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    winhost::DebugSink previous_;
};
