// Initialisation files ("[section]" headers and "key=value" lines), read and written with the
// rules of the Windows private-profile functions.
//
// Files are 8-bit text in the ANSI code page; a file that starts with a UTF-8 byte-order mark is
// read as UTF-8 and its text handed out in the ANSI code page ('?' for characters it lacks). Lines
// end in CRLF or LF. Section and key names compare without regard to case; the first matching
// section is the only one looked at, and within it the first matching key wins. Blanks around
// names and values do not count; lines whose first non-blank character is ';' and lines without
// '=' are ignored. A section header without its closing ']' names the rest of the line.
//
// `file` is a Windows path (or a native absolute one); a bare file name is taken from the Windows
// folder, and null means "win.ini" there. Files larger than 16 MiB are not read.
#pragma once

#include "winhost/types.h"

#include <optional>
#include <string>
#include <vector>

namespace winhost {

// section and key given: the value, without one pair of matching surrounding quotes ('"' or
// '\''), or the default (null = "", trailing blanks removed) when the file, section or key is
// missing; a value that does not fit is cut to size-1 characters and size-1 returned.
// key null: the key names of the section; section null: the section names. Lists are
// NUL-separated and end in an extra NUL; the result is their length without the final NUL, or
// size-2 when they were cut. The last error is ERROR_FILE_NOT_FOUND when the file is missing.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                              char* buffer, DWORD size, const char* file);

// The value read as a decimal integer (optional sign, digits up to the first other character;
// none gives 0); the default when the key is missing or its value empty.
UINT GetPrivateProfileInt(const char* section, const char* key, int default_value,
                          const char* file);

// The section names, as GetPrivateProfileString with a null section gives them.
DWORD GetPrivateProfileSectionNames(char* buffer, DWORD size, const char* file);

// Not in Windows: what the file answers for, read in one pass, for a reader that keeps it in
// memory. For the first section of each name, each of its keys in file order (a later key of the
// same name never answers) with the value GetPrivateProfileString gives; names and values in the
// ANSI code page. Nothing when the file cannot be read (the last error says why).
struct PrivateProfileValue {
    std::string section;
    std::string key;
    std::string value;
};
std::optional<std::vector<PrivateProfileValue>> ReadPrivateProfile(const char* file);

// Sets key=value in the section (created at the end of the file when missing; the file is
// created when missing). value null deletes the key; key null deletes the first matching section
// with all its lines. Other lines keep their bytes. A read-only file fails with
// ERROR_ACCESS_DENIED. Names or values that would not read back as written (line breaks; a key
// with '=' or starting with '[' or ';'; an empty key) fail with ERROR_INVALID_PARAMETER.
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file);

}  // namespace winhost
