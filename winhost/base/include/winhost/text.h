// Text from outside made safe for a terminal, and UTF-8 code points.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winhost {

// Text from outside (the air, a driver, the registry) made safe to print: control characters,
// C1 controls and bytes that are not UTF-8 are written as \xNN (so a name cannot move the cursor
// or change the terminal), a backslash as "\\" unless the text is one where backslashes are
// common and expected as they are (Windows paths in registry data): there `keep_backslashes`.
std::string printable_text(std::string_view text, bool keep_backslashes = false);

// The code point of the well-formed UTF-8 sequence at text[i], moving i past it; nullopt, with i
// unmoved, when none starts there (overlong forms and surrogates included).
std::optional<char32_t> utf8_at(std::string_view text, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);

}  // namespace winhost
