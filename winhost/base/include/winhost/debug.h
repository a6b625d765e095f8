// The debugger output: where OutputDebugString text goes.
//
// By default the sink follows ORBX_DEBUG_OUTPUT: unset, empty or "off" discards the text, "stderr"
// writes it to standard error, anything else is a file path the text is appended to.
// Tests install their own sink.
#pragma once

#include <functional>
#include <string_view>

namespace winhost {

void OutputDebugString(std::string_view text);

using DebugSink = std::function<void(std::string_view)>;

// Replaces the sink for the whole process and returns the previous one; an empty function
// restores the environment-driven default.
DebugSink set_debug_sink(DebugSink sink);

}  // namespace winhost
