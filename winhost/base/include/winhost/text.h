// Text from outside made safe for a terminal, for the host layer and the tools.
#pragma once

#include <string>
#include <string_view>

namespace winhost {

// Text from outside (the air, a driver, the registry) made safe to print: control characters,
// C1 controls and bytes that are not UTF-8 are written as \xNN (so a name cannot move the cursor
// or change the terminal), a backslash as "\\" unless the text is one where backslashes are
// common and expected as they are (Windows paths in registry data): there `keep_backslashes`.
std::string printable_text(std::string_view text, bool keep_backslashes = false);

}  // namespace winhost
