/*
 * Routes MessageBox calls to one process-wide sink, or to the terminal and the debugger output
 * when none is installed. Null text becomes empty and a null caption becomes "Error" before the
 * request is built. The sink is read under a mutex, and set_message_box_sink swaps it under the
 * same mutex.
 */
#include "winhost/message_box.h"

#include "winhost/debug.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace winhost {

namespace {

// Only the icon bits (0xF0) are looked at. A value with no icon, or with a combination such as
// 0x50, reads "message".
std::string_view icon_word(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return "error";
    case MB_ICONWARNING:
        return "warning";
    case MB_ICONINFORMATION:
        return "information";
    case MB_ICONQUESTION:
        return "question";
    }
    return "message";
}

// The terminal shows the caption, then the text; the debugger output gets one record of both.
int show_on_terminal(const MessageBoxRequest& box)
{
    std::string shown(box.caption);
    shown += "\n\n";
    shown += box.text;
    if (!shown.ends_with('\n'))
        shown += '\n';
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    std::string debug = "MessageBox (";
    debug += icon_word(box.type);
    debug += ") ";
    debug += box.caption;
    debug += ": ";
    debug += box.text;
    if (!debug.ends_with('\n'))
        debug += '\n';
    OutputDebugString(debug);
    // Answers the first button: Yes for MB_YESNO and MB_YESNOCANCEL, and OK for every other type,
    // MB_OKCANCEL included.
    const UINT buttons = box.type & MB_TYPEMASK;
    return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
}

struct Sinks {
    std::mutex lock;
    MessageBoxSink installed;
};

Sinks& sinks()
{
    // Allocated and never destroyed, so it stays usable from calls made while other static objects
    // are being torn down.
    static Sinks& instance = *new Sinks;
    return instance;
}

}  // namespace

MessageBoxSink set_message_box_sink(MessageBoxSink sink)
{
    Sinks& s = sinks();
    std::lock_guard guard(s.lock);
    return std::exchange(s.installed, std::move(sink));
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT type)
{
    const MessageBoxRequest box{owner, text ? text : "", caption ? caption : "Error", type};
    MessageBoxSink sink;
    {
        Sinks& s = sinks();
        std::lock_guard guard(s.lock);
        // Copied out and called after the lock is released, so a sink that calls MessageBox or
        // set_message_box_sink does not deadlock.
        sink = s.installed;
    }
    return sink ? sink(box) : show_on_terminal(box);
}

}  // namespace winhost
