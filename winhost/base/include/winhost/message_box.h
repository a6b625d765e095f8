// Message boxes of programs without a window of their own: the box goes to a sink, by default
// the terminal (standard output) and the debugger output. Tests install a sink to read the boxes.
#pragma once

#include "winhost/types.h"

#include <functional>
#include <string_view>

namespace winhost {

struct HWND__;
using HWND = HWND__*;

// Buttons and icons of the type argument.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct MessageBoxRequest {
    HWND owner;
    std::string_view text;
    std::string_view caption;
    UINT type;
};

// Shows the box and returns the button chosen. The terminal, which cannot ask, answers the
// first button (OK or Yes).
using MessageBoxSink = std::function<int(const MessageBoxRequest&)>;

// Replaces the sink for the whole process and returns the previous one; an empty function restores
// the default.
MessageBoxSink set_message_box_sink(MessageBoxSink sink);

// A null caption reads "Error", as on Windows.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

}  // namespace winhost
