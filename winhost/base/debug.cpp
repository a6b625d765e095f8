/*
 * Routes debug text to one destination: a sink installed through set_debug_sink, or else a
 * fallback chosen once from ORBX_DEBUG_OUTPUT. Both paths run under one mutex inside a heap object
 * that is never freed, so writes and sink swaps never interleave.
 */
#include "winhost/debug.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace winhost {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The environment-driven sink, opened on first use.
class DefaultSink {
public:
    void write(std::string_view text)
    {
        // The variable is read on the first write, not at startup; later changes to it are
        // ignored.
        std::call_once(opened_, [this] { open(); });
        if (!out_)
            return;
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
    }

private:
    void open()
    {
        const char* target = std::getenv("ORBX_DEBUG_OUTPUT");
        if (!target || !*target || std::string_view(target) == "off")
            return;
        if (std::string_view(target) == "stderr") {
            out_ = stderr;
            return;
        }
        // Any other value is a file path opened for append; if fopen fails, out_ stays null and
        // every write is dropped.
        file_.reset(std::fopen(target, "a"));
        out_ = file_.get();
    }

    std::once_flag opened_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::FILE* out_ = nullptr;
};

// Never destroyed: log lines may still arrive from other static objects' destructors at exit.
struct Sinks {
    std::mutex lock;
    DebugSink installed;
    DefaultSink fallback;
};

Sinks& sinks()
{
    static Sinks& instance = *new Sinks;
    return instance;
}

}  // namespace

void OutputDebugString(std::string_view text)
{
    Sinks& s = sinks();
    std::lock_guard lock(s.lock);
    if (s.installed)
        s.installed(text);
    else
        s.fallback.write(text);
}

DebugSink set_debug_sink(DebugSink sink)
{
    Sinks& s = sinks();
    std::lock_guard lock(s.lock);
    // Returns the previous sink so a caller can put it back; a sink that tests false sends text to
    // the fallback again.
    return std::exchange(s.installed, std::move(sink));
}

}  // namespace winhost
