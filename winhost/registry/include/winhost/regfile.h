// Registry files (.reg): a key and everything below it written out, and a file read back in, in
// the text formats of the Windows registry editor, so that keys move between Windows and this
// machine.
//
// Version5 files ("Windows Registry Editor Version 5.00") are UTF-16LE with a byte-order mark
// (import also takes them as UTF-8); Regedit4 files ("REGEDIT4") are in the Windows code page
// 1252, as regedit writes them. Both end their lines with CRLF; import also takes LF. Registry
// text (8-bit) is taken as UTF-8 where it meets UTF-16 or code page 1252; bytes that are not
// UTF-8 are read as Latin-1 characters, so such text does not come back byte for byte.
//
// The data of hex(1), hex(2) and hex(7) values is text: UTF-16LE bytes in a Version5 file (an odd
// last byte is kept as it is). A Regedit4 file holds it as code page 1252 bytes, or as UTF-16LE
// bytes where the code page lacks a character; the terminator tells them apart (one NUL byte, two
// for a string list, against a whole NUL unit).
//
// Export writes a REG_SZ value as "text" when its data is text ending in one NUL, as importing a
// "text" line stores it (and, in a Regedit4 file, when code page 1252 has all its characters);
// any other REG_SZ data (no terminator, a NUL or a line break inside) goes out as hex(1):, so
// that every value comes back as it was. Quoted text reads the escapes \\, \", and the \n and
// \r that other editors write for line breaks; any other escape is a fault of the file. A key or
// value name that code page 1252 cannot hold is not written to a Regedit4 file
// (ERROR_INVALID_DATA, and the reason names it): a '?' in its place would come back as another
// name.
#pragma once

#include "winhost/registry.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace winhost {

enum class RegFileFormat { Version5, Regedit4 };

// "HKLM\\SOFTWARE\\X", "HKEY_LOCAL_MACHINE\\...": the long name or short form (HKLM, HKCU, HKCR,
// HKU, HKCC) of a predefined key, in any case -> root + sub key ("" for the root itself); false
// when the path does not start with one of those.
bool split_key_path(std::string_view path, HKEY* root, std::string* sub_key);

// "HKEY_LOCAL_MACHINE" and the like; empty for a key that is not predefined.
std::string_view RegRootName(HKEY root);

// Writes the key and everything below it to file; Windows error code (ERROR_FILE_NOT_FOUND for a
// missing key, ERROR_INVALID_DATA for a name or data the file cannot hold, with the reason in
// *fault when given, ERROR_CANTWRITE when the file cannot be written).
LONG RegExportKey(HKEY root, std::string_view sub_key, const std::filesystem::path& file,
                  RegFileFormat format, std::string* fault = nullptr);

// status is a Windows error code; message names the line and the fault ("line 7: bad dword
// value") and is empty on success.
struct RegImportResult {
    LONG status;
    std::string message;
};

// One change a file asks for, in file order. Every operation names its key: a key line's own, or
// for a value the key line it is under.
struct RegFileOperation {
    enum class Kind { create_key, delete_key, set_value, delete_value };
    Kind kind;
    std::size_t line;  // of the file, from 1
    HKEY root;
    std::string key;   // below root; "" for the root itself
    std::string name;  // of a value; "" for the default value
    DWORD type = 0;    // of a value set
    std::vector<BYTE> data;
};

// The file read and checked, nothing applied: the operations, or a status (ERROR_INVALID_DATA for
// a fault in the file) and a message that names the line.
struct RegFileParse {
    LONG status;
    std::string message;
    std::vector<RegFileOperation> operations;
};
RegFileParse RegParseFile(const std::filesystem::path& file);
RegFileParse RegParseText(std::string_view bytes);

// Applies operations as an import does (below), in one transaction.
RegImportResult RegApplyOperations(const std::vector<RegFileOperation>& operations);

// Reads and checks the whole file first: a file with any fault changes nothing
// (ERROR_INVALID_DATA). Then applies it in order, in one transaction: [KEY] creates a key, [-KEY]
// deletes a key with everything below it, "name"=- deletes a value; deleting what is not there is
// no fault. A registry call that fails while applying stops the import there with its code, and
// the message names the line; nothing of the file stays, nor when the lock is not had in time
// (ERROR_BUSY) or the process dies part-way.
RegImportResult RegImportFile(const std::filesystem::path& file);

}  // namespace winhost
