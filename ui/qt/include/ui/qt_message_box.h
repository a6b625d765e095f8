// Message boxes of a program with windows: winhost's MessageBox shown as a Qt box, modal, with the
// buttons and icon its type asks for.
#pragma once

namespace ui {

// Installs the Qt boxes as the process's message-box sink. Tests install their own responder
// instead (winhost::set_message_box_sink).
void use_qt_message_boxes();

}  // namespace ui
