// Arbitrary bytes as a .reg file to the registry's file reader. Every operation it gives names a
// line of the file, in file order; a refused file gives no operations and a message that names a
// line of it. A file it reads is then applied below a scratch key of a registry in a temporary
// host root, and that key exported (as version 5 or REGEDIT4, by the input's last byte) reads back
// with exactly the values the registry holds.
#include "winhost/regfile.h"
#include "winhost/registry.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using winhost::RegFileOperation;
using Kind = RegFileOperation::Kind;

constexpr std::string_view kScratch = "Fuzz";

const fs::path& scratch_folder()
{
    static const fs::path folder = [] {
        char pattern[] = "/tmp/orbx-reg-fuzz-XXXXXX";
        if (!::mkdtemp(pattern))
            __builtin_trap();
        ::setenv("ORBX_HOST", (fs::path(pattern) / "host").c_str(), 1);
        return fs::path(pattern);
    }();
    return folder;
}

// Lines as the file counts them: "\n" ends a line, in 8-bit text or in UTF-16LE units after a
// byte-order mark. A line the reader names lies within them.
std::size_t line_count(std::string_view bytes)
{
    std::size_t breaks = 0;
    if (bytes.starts_with("\xff\xfe")) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            breaks += bytes[i] == '\n' && bytes[i + 1] == '\0';
    } else {
        breaks = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    }
    return breaks + 1;
}

// "line N: ..." with N from 1 to `lines`.
bool names_a_line(std::string_view message, std::size_t lines)
{
    if (!message.starts_with("line "))
        return false;
    message.remove_prefix(5);
    std::size_t n = 0, digits = 0;
    while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9' && digits < 18)
        n = n * 10 + static_cast<std::size_t>(message[digits++] - '0');
    return digits > 0 && message.substr(digits).starts_with(": ") && n >= 1 && n <= lines;
}

// The value as the registry holds it, or false when it has none of that name.
bool stored_value(winhost::HKEY key, const std::string& name, winhost::DWORD& type, std::vector<winhost::BYTE>& data)
{
    winhost::DWORD size = 0;
    if (winhost::RegQueryValueEx(key, name, &type, nullptr, &size) != static_cast<winhost::LONG>(winhost::ERROR_SUCCESS))
        return false;
    data.assign(std::max<winhost::DWORD>(size, 1), 0);
    if (winhost::RegQueryValueEx(key, name, &type, data.data(), &size) != static_cast<winhost::LONG>(winhost::ERROR_SUCCESS))
        __builtin_trap();  // measured a moment ago, in this process only
    data.resize(size);
    return true;
}

// Well-formed UTF-8 (no surrogates, no overlong forms). Text that is not comes back from an
// export changed, as the reader's header says, so only files whose text is UTF-8 go round.
bool utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xc2 && c < 0xe0 ? 2 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xf0 && c < 0xf5 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        char32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (t & 0x3f);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        i += n;
    }
    return true;
}

bool all_text_utf8(const std::vector<RegFileOperation>& operations)
{
    for (const RegFileOperation& op : operations) {
        const bool text_data = op.type == winhost::REG_SZ || op.type == winhost::REG_EXPAND_SZ ||
                               op.type == winhost::REG_MULTI_SZ;
        if (!utf8(op.key) || !utf8(op.name) ||
            (op.kind == Kind::set_value && text_data &&
             !utf8(std::string_view(reinterpret_cast<const char*>(op.data.data()), op.data.size()))))
            return false;
    }
    return true;
}

// Applies the operations below HKCU\Fuzz, exports that key and checks that the export reads back
// as what the registry holds: every value of every key, and no more.
void round_trip(std::vector<RegFileOperation> operations, winhost::RegFileFormat format)
{
    for (RegFileOperation& op : operations) {
        op.root = winhost::HKEY_CURRENT_USER;
        op.key = std::string(kScratch) + (op.key.empty() ? "" : "\\" + op.key);
    }
    winhost::RegDeleteTree(winhost::HKEY_CURRENT_USER, kScratch);
    operations.insert(operations.begin(),
                      RegFileOperation{Kind::create_key, 1, winhost::HKEY_CURRENT_USER, std::string(kScratch), "", 0, {}});
    if (winhost::RegApplyOperations(operations).status != static_cast<winhost::LONG>(winhost::ERROR_SUCCESS))
        return;  // a key too deep or a name the registry refuses: nothing to export
    const fs::path file = scratch_folder() / "export.reg";
    if (winhost::RegExportKey(winhost::HKEY_CURRENT_USER, kScratch, file, format) !=
        static_cast<winhost::LONG>(winhost::ERROR_SUCCESS))
        return;  // refused for a REGEDIT4 file: a name code page 1252 lacks
    const winhost::RegFileParse again = winhost::RegParseFile(file);
    if (again.status != static_cast<winhost::LONG>(winhost::ERROR_SUCCESS))
        __builtin_trap();  // the registry's own export does not read back
    winhost::HKEY key = nullptr;
    winhost::DWORD values_seen = 0;
    const auto check_count = [&] {
        winhost::DWORD values = 0;
        if (key && (winhost::RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr) !=
                        static_cast<winhost::LONG>(winhost::ERROR_SUCCESS) ||
                    values != values_seen))
            __builtin_trap();  // a value the export left out
        if (key)
            winhost::RegCloseKey(key);
        key = nullptr;
    };
    std::vector<winhost::BYTE> data;
    for (const RegFileOperation& op : again.operations) {
        if (op.kind == Kind::create_key) {
            check_count();
            values_seen = 0;
            if (op.root != winhost::HKEY_CURRENT_USER ||
                winhost::RegOpenKeyEx(op.root, op.key, winhost::KEY_READ, &key) !=
                    static_cast<winhost::LONG>(winhost::ERROR_SUCCESS))
                __builtin_trap();  // the export names a key that is not there
            continue;
        }
        winhost::DWORD type = 0;
        if (op.kind != Kind::set_value || !key || !stored_value(key, op.name, type, data) ||
            type != op.type || data != op.data)
            __builtin_trap();  // the export reads back as another value
        ++values_seen;
    }
    check_count();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    scratch_folder();
    // A copy of exactly the input's size, so that a read past its end is caught.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const winhost::RegFileParse read = winhost::RegParseText(bytes);
    const std::size_t lines = line_count(bytes);
    if (read.status != static_cast<winhost::LONG>(winhost::ERROR_SUCCESS)) {
        if (!read.operations.empty() || !names_a_line(read.message, lines))
            __builtin_trap();
        return 0;
    }
    if (!read.message.empty())
        __builtin_trap();
    std::size_t previous = 0;
    for (const RegFileOperation& op : read.operations) {
        if (op.line <= previous || op.line > lines)
            __builtin_trap();  // out of file order, or beyond the file
        previous = op.line;
        if (op.kind == Kind::delete_key && op.key.empty())
            __builtin_trap();  // a whole hive deleted
    }
    if (!all_text_utf8(read.operations))
        return 0;
    const bool regedit4 = size > 0 && (data[size - 1] & 1);
    round_trip(read.operations, regedit4 ? winhost::RegFileFormat::Regedit4 : winhost::RegFileFormat::Version5);
    return 0;
}
