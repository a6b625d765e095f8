// Small Windows helpers of the vendor code. Every failure is raised (win32_error unless stated);
// none returns an error code.
#pragma once

#include "zelutils/resources.h"

#include "winhost/registry.h"
#include "winhost/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace zelutils {

// For calls that return a success flag: zero raises win32_error with the thread's last error.
void check(winhost::BOOL result);

constexpr winhost::DWORD lastErrorCode = 0xFFFFFFFF;
// Raises win32_error with the code; lastErrorCode means the thread's last error.
[[noreturn]] void raiseWindowsError(winhost::DWORD code = lastErrorCode);

// A registry value as text, up to its first NUL, whatever its type; values longer than 256 bytes
// are read whole. An absent value gives the default; the required form raises
// ERROR_FILE_NOT_FOUND for it.
std::string readRegistryText(winhost::HKEY key, std::string_view valueName,
                             std::string_view defaultText);
std::string readRegistryTextRequired(winhost::HKEY key, std::string_view valueName);
// The same, telling an absent value apart: empty then.
std::optional<std::string> readRegistryTextIfPresent(winhost::HKEY key, std::string_view valueName);

// A string of a module's string table; the program's own when module is null.
std::string loadStringResource(winhost::UINT id, const ResourceModule* module = nullptr);

// Windows paths of the current, system and temporary folders.
std::string currentDirectory();
std::string systemDirectory();
std::string temporaryDirectory();

// The Windows path of a new, empty file in the temporary folder whose name starts with the first
// three characters of prefix.
std::string temporaryFileName(std::string_view prefix);

// Writes a binary resource of the program to a new temporary file with the system attribute and
// returns the file's Windows path.
std::string writeResourceToTemporaryFile(std::string_view type, winhost::UINT id,
                                         std::string_view prefix);

// UTF-16 text in the ANSI code page (Windows-1252); characters it lacks become '?'.
std::string wideToAnsi(std::u16string_view text);

}  // namespace zelutils

namespace zelutils {

// The facility of the helpers' log lines: empty (as in the chipset access library) until a
// program names its own, as the protocol driver installer does with "zelutils.winutils".
void setHelperLogFacility(const char* facility);
const char* helperLogFacility();

}  // namespace zelutils
