// orbx-host reg: the registry, in the forms reg.exe users know.
#include "commands.h"

#include "winhost/error.h"
#include "winhost/hex.h"
#include "winhost/regfile.h"
#include "winhost/registry.h"
#include "winhost/text.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbx_host {

namespace {

using namespace winhost;

constexpr std::string_view reg_usage =
    "Usage:\n"
    "  orbx-host reg query KEY [/v NAME | /ve] [/s]\n"
    "  orbx-host reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  orbx-host reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  orbx-host reg export KEY FILE [/y] [/regedit4]\n"
    "  orbx-host reg import FILE\n"
    "\n"
    "KEY starts with HKLM, HKCU, HKCR, HKU or HKCC (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,\n"
    "  HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG): HKLM\\SOFTWARE\\ORBX420.\n"
    "  /v NAME  the value NAME; /ve the default value; /va every value of the key\n"
    "  /s       query: the key and everything below it; add: the REG_MULTI_SZ separator\n"
    "           (default \\0)\n"
    "  /t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY,\n"
    "           REG_NONE\n"
    "  /d DATA  the data: text, a number (decimal or 0x hex) for REG_DWORD and REG_QWORD,\n"
    "           hexadecimal digits for REG_BINARY and REG_NONE\n"
    "  /f, /y   overwrite or delete without asking\n"
    "  export writes \"Windows Registry Editor Version 5.00\" files (UTF-16LE), or REGEDIT4\n"
    "  files with /regedit4; import reads both.\n";

// Printed for a missing key or value, from message_for and from the value checks in query and
// remove.
constexpr std::string_view not_found =
    "ERROR: The system was unable to find the specified registry key or value.";

// Marks a badly written command line. reg_command catches it before std::runtime_error, its base,
// to add the help hint and exit 2 instead of 1.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One verb's parsed command line. Options a verb does not take are rejected by parse_options as
// unknown, so they always keep these defaults.
struct Options {
    std::vector<std::string_view> operands;
    std::optional<std::string> value;  // /v NAME, or "" for /ve
    bool all_values = false;           // /va
    bool recursive = false;            // query /s
    // add's /s as typed; nullopt means the default separator, the two characters backslash and
    // zero.
    std::optional<std::string> separator;
    std::optional<std::string> type;
    std::optional<std::string> data;
    bool force = false;  // /f or /y
    bool regedit4 = false;
};

bool is_option(std::string_view arg, std::string_view name)
{
    // Matches "/name" or "-name" exactly, ignoring the argument's case, so name must be lower
    // case: "/VE" and "-ve" match "ve", "/vex" does not.
    if (arg.size() != name.size() + 1 || (arg[0] != '/' && arg[0] != '-'))
        return false;
    return std::equal(name.begin(), name.end(), arg.begin() + 1,
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// "/x" with letters only; anything else starting with '/' is a native file name.
bool looks_like_option(std::string_view arg)
{
    // For example, "/x1" is flagged, while "/tmp/a.reg" stays an operand because of its second
    // slash and dot. An unknown "-x" also becomes an operand, since only '/' counts here.
    return arg.size() > 1 && arg[0] == '/' &&
           std::all_of(arg.begin() + 1, arg.end(),
                       [](unsigned char c) { return std::isalnum(c); });
}

Options parse_options(std::string_view verb, Args args)
{
    Options o;
    // Returns the argument after option i and moves i past it, so that value is never read as an
    // option; an option at the end without its value is a usage error.
    auto take = [&](std::size_t& i) -> std::string {
        if (i + 1 >= args.size())
            throw UsageError(std::string(args[i]) + " needs a value");
        return std::string(args[++i]);
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Order matters: /s means recursion for query but the separator for add. A verb-restricted
        // option falls through to the unknown-option error for other verbs. /v and /ve both set
        // value, so the later one wins.
        if (is_option(a, "v"))
            o.value = take(i);
        else if (is_option(a, "ve"))
            o.value = "";
        else if (is_option(a, "va") && verb == "delete")
            o.all_values = true;
        else if (is_option(a, "s") && verb == "query")
            o.recursive = true;
        else if (is_option(a, "s") && verb == "add")
            o.separator = take(i);
        else if (is_option(a, "t") && verb == "add")
            o.type = take(i);
        else if (is_option(a, "d") && verb == "add")
            o.data = take(i);
        else if ((is_option(a, "f") && verb != "export") || (is_option(a, "y") && verb == "export"))
            o.force = true;
        else if (is_option(a, "regedit4") && verb == "export")
            o.regedit4 = true;
        else if (looks_like_option(a))
            throw UsageError("unknown option " + std::string(a));
        else
            o.operands.push_back(a);
    }
    // Checked after the loop, so the order in which the options were given does not matter.
    if (o.value && o.all_values)
        throw UsageError("/v, /ve and /va exclude each other");
    return o;
}

struct KeyPath {
    HKEY root;
    std::string sub_key;
    std::string text;  // as the user wrote it, for messages
};

KeyPath parse_key(std::string_view text)
{
    // A path split_key_path rejects is a usage error, exit code 2, naming the five accepted roots.
    KeyPath key{nullptr, {}, std::string(text)};
    if (!split_key_path(text, &key.root, &key.sub_key))
        throw UsageError("\"" + key.text +
                         "\" is not a key: it must start with HKLM, HKCU, HKCR, HKU or HKCC");
    return key;
}

std::string long_name(const KeyPath& key)
{
    // The root's name from RegRootName followed by the subkey; a root key alone gets no trailing
    // backslash.
    std::string name(RegRootName(key.root));
    if (!key.sub_key.empty())
        name += "\\" + key.sub_key;
    return name;
}

std::string message_for(LONG status)
{
    // Both not-found statuses give the fixed not_found line. Other statuses take the system's
    // message, or "Windows error" and the number when it has none.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
        return std::string(not_found);
    std::string text = system_message_line(static_cast<DWORD>(status));
    if (text.empty())
        text = "Windows error " + std::to_string(status);
    return "ERROR: " + text;
}

// Runs a registry call; a failure ends the command with its message.
void check(LONG status)
{
    // The thrown message reaches stderr through reg_command's catch, with exit code 1.
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(message_for(status));
}

// An owned open key.
class Key {
public:
    // Holds an open HKEY and closes it on destruction. It can be neither copied nor moved, so
    // open_key and create_key return it only through C++17's guaranteed elision of a returned
    // prvalue, and print_tree keeps its levels behind unique_ptr.
    explicit Key(HKEY key) : key_(key) {}
    ~Key() { RegCloseKey(key_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

Key open_key(HKEY parent, std::string_view name, REGSAM access)
{
    HKEY key = nullptr;
    // check throws before a Key is built, so a Key from open_key never holds a null handle.
    check(RegOpenKeyEx(parent, name, access, &key));
    return Key(key);
}

Key create_key(HKEY parent, std::string_view name)
{
    HKEY key = nullptr;
    check(RegCreateKeyEx(parent, name, KEY_ALL_ACCESS, &key, nullptr));
    return Key(key);
}

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

std::optional<Value> read_value(HKEY key, std::string_view name)
{
    Value v;
    DWORD size = 0;
    // A two-step read: the first call fetches only the type and size, with ERROR_FILE_NOT_FOUND
    // meaning the value is absent (nullopt, not an error). The size from the second call is
    // applied again, so data holds exactly what was returned.
    LONG status = RegQueryValueEx(key, name, &v.type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    check(status);
    v.data.resize(size);
    check(RegQueryValueEx(key, name, &v.type, v.data.data(), &size));
    v.data.resize(size);
    return v;
}

std::string_view type_name(DWORD type)
{
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    // Any other type shows as REG_UNKNOWN, a name type_from_name never accepts.
    default: return "REG_UNKNOWN";
    }
}

using winhost::hex_text;

// Registry text as a terminal may show it: control characters escaped, backslashes kept.
std::string shown(std::string_view text)
{
    return printable_text(text, true);
}

std::string show_data(const Value& v)
{
    const auto* text = reinterpret_cast<const char*>(v.data.data());
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // strnlen stops at the first NUL or at the data's end, so a string stored without its
        // terminator is still shown whole.
        return shown(std::string_view(text, strnlen(text, v.data.size())));
    case REG_QWORD: {
        // Stored little-endian: bytes 01 02 00 00 00 00 00 00 give 0x201. Data of any length other
        // than 8 is shown as hex.
        if (v.data.size() != 8)
            return hex_text(v.data);
        unsigned long long q = 0;
        for (std::size_t i = 8; i-- > 0;)
            q = q << 8 | v.data[i];
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", q);
        return buf;
    }
    case REG_DWORD: {
        if (v.data.size() != 4)
            return hex_text(v.data);
        // Byte 3 is widened to DWORD before the shift so it does not go into an int's sign bit:
        // bytes 00 00 00 80 give 0x80000000.
        DWORD d = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<DWORD>(v.data[3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", d);
        return buf;
    }
    case REG_MULTI_SZ: {
        // Every string up to the list's end (its two NULs), empty ones included.
        std::string_view rest(text, v.data.size());
        // Up to two trailing NULs, the last string's and the list's, are dropped, then the rest is
        // split at each NUL, so "a\0b\0\0" shows as a\0b. The loop runs at least once, so an empty
        // list shows as an empty string.
        if (rest.ends_with('\0'))
            rest.remove_suffix(1);
        if (rest.ends_with('\0'))
            rest.remove_suffix(1);
        std::string out;
        for (bool first = true; first || !rest.empty(); first = false) {
            const std::size_t end = std::min(rest.find('\0'), rest.size());
            if (!first)
                out += "\\0";
            out += shown(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        return out;
    }
    default:
        return hex_text(v.data);
    }
}

void print_value(std::string_view name, const Value& v)
{
    // "(Default)" stands for the empty name; other names and all data are escaped by shown.
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : shown(name).c_str(),
                std::string(type_name(v.type)).c_str(), show_data(v).c_str());
}

void print_values(HKEY key)
{
    for (DWORD i = 0;; ++i) {
        // Names up to 16384 characters are read, and length goes in as the buffer size and comes
        // back as the name's length. The data is fetched again by read_value, so a value removed
        // between the two calls is skipped.
        std::string name(16384, '\0');
        DWORD length = static_cast<DWORD>(name.size());
        DWORD type = 0, size = 0;
        LONG status = RegEnumValue(key, i, name.data(), &length, &type, nullptr, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        check(status);
        const std::string_view value_name(name.data(), length);
        if (auto v = read_value(key, value_name))
            print_value(value_name, *v);
    }
}

// The next subkey's name, or nullopt after the last.
std::optional<std::string> subkey(HKEY key, DWORD index)
{
    // Subkey names are read into a 256-character buffer, with length in and out as in
    // print_values.
    char name[256];
    DWORD length = sizeof name;
    const LONG status = RegEnumKeyEx(key, index, name, &length);
    if (status == ERROR_NO_MORE_ITEMS)
        return std::nullopt;
    check(status);
    return std::string(name, length);
}

// The key, its values and its subkeys' names.
void print_key(HKEY key, const std::string& full_name)
{
    std::printf("%s\n", full_name.c_str());
    print_values(key);
    for (DWORD i = 0;; ++i) {
        const std::optional<std::string> name = subkey(key, i);
        if (!name)
            break;
        // Only the first subkey line gets a blank line before it, separating the subkeys from the
        // values.
        std::printf("%s%s\\%s\n", i == 0 ? "\n" : "", full_name.c_str(), shown(*name).c_str());
    }
}

// The key and everything below it, depth first: a stack of open keys, one per level, each subkey
// opened from its parent's handle, so the walk costs the same for every key however deep.
void print_tree(HKEY top, const std::string& top_name)
{
    // One open level of the walk: its key, the name printed for it and the index of its next
    // subkey.
    struct Level {
        Level(HKEY k, std::string n) : key(k), name(std::move(n)) {}
        Key key;
        std::string name;
        DWORD next = 0;
    };
    std::printf("%s\n", top_name.c_str());
    print_values(top);
    // Levels live behind unique_ptr because Key cannot be moved when the vector grows.
    std::vector<std::unique_ptr<Level>> stack;
    // top is the caller's handle and is never pushed or closed here.
    const auto current = [&]() -> HKEY { return stack.empty() ? top : stack.back()->key.get(); };
    const auto current_name = [&]() -> const std::string& {
        return stack.empty() ? top_name : stack.back()->name;
    };
    DWORD top_next = 0;
    while (true) {
        // next is the counter of whichever level is current, top_next while the stack is empty.
        DWORD& next = stack.empty() ? top_next : stack.back()->next;
        const std::optional<std::string> name = subkey(current(), next);
        if (!name) {
            if (stack.empty())
                break;
            // Popping a finished level closes its key through Key's destructor, and the walk
            // resumes at the parent's saved index.
            stack.pop_back();
            continue;
        }
        // The index moves on before the child is opened, so a child that has vanished is skipped,
        // not retried.
        ++next;
        // The printed name is escaped, but the key is opened below by its raw name.
        const std::string full = current_name() + "\\" + shown(*name);
        HKEY child = nullptr;
        const LONG status = RegOpenKeyEx(current(), *name, KEY_READ, &child);
        if (status == ERROR_FILE_NOT_FOUND)
            continue;  // deleted meanwhile
        check(status);
        stack.push_back(std::make_unique<Level>(child, full));
        std::printf("\n%s\n", full.c_str());
        print_values(child);
    }
}

int query(const Options& o)
{
    if (o.operands.size() != 1)
        throw UsageError("query takes one KEY");
    const KeyPath path = parse_key(o.operands[0]);
    const Key key = open_key(path.root, path.sub_key, KEY_READ);
    std::puts("");
    // With /v or /ve only that value is printed under the key's long name, and /s is ignored. A
    // missing value exits 1 with not_found.
    if (o.value) {
        auto v = read_value(key.get(), *o.value);
        if (!v)
            throw std::runtime_error(std::string(not_found));
        std::printf("%s\n", shown(long_name(path)).c_str());
        print_value(*o.value, *v);
        std::puts("");
        return 0;
    }
    if (o.recursive)
        print_tree(key.get(), shown(long_name(path)));
    else
        print_key(key.get(), shown(long_name(path)));
    std::puts("");
    return 0;
}

std::optional<DWORD> type_from_name(std::string name)
{
    // Upper-cased first, so "reg_dword" is accepted as REG_DWORD.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    for (DWORD t :
         {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD})
        if (type_name(t) == name)
            return t;
    return std::nullopt;
}

std::vector<BYTE> parse_hex(std::string_view digits)
{
    // Takes two digits per byte with no 0x prefix: "0aFF" gives {0x0A, 0xFF}, and an empty string
    // gives no bytes.
    if (digits.size() % 2)
        throw UsageError("hexadecimal data needs an even number of digits");
    std::vector<BYTE> out(digits.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto [end, ec] = std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, out[i], 16);
        // from_chars must consume both digits, which catches a second character that is not a
        // digit, such as the x of "0x".
        if (ec != std::errc() || end != digits.data() + 2 * i + 2)
            throw UsageError("\"" + std::string(digits) + "\" is not hexadecimal data");
    }
    return out;
}

DWORD parse_dword(std::string_view text)
{
    int base = 10;
    // A 0x prefix counts only with a digit after it: "0x10" is 16, but "0x" alone stays base 10
    // and fails. Numbers above 32 bits fail as out of range, and empty data (no /d) is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    DWORD d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw UsageError("REG_DWORD data must be a number from 0 to 4294967295 (or 0x hex)");
    return d;
}

std::uint64_t parse_qword(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t q = 0;
    // Same rules as parse_dword, with a 64-bit range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw UsageError(
            "REG_QWORD data must be a number from 0 to 18446744073709551615 (or 0x hex)");
    return q;
}

std::vector<BYTE> encode_data(DWORD type, const std::string& data, const std::string& separator)
{
    switch (type) {
    case REG_QWORD: {
        const std::uint64_t q = parse_qword(data);
        std::vector<BYTE> out(8);
        // Little-endian: q = 0x0102 gives bytes 02 01 00 00 00 00 00 00.
        for (std::size_t i = 0; i < 8; ++i)
            out[i] = static_cast<BYTE>(q >> (8 * i));
        return out;
    }
    case REG_DWORD: {
        const DWORD d = parse_dword(data);
        return {BYTE(d), BYTE(d >> 8), BYTE(d >> 16), BYTE(d >> 24)};
    }
    case REG_BINARY:
    case REG_NONE:
        return parse_hex(data);
    case REG_MULTI_SZ: {
        std::vector<BYTE> out;
        std::string_view rest = data;
        while (!rest.empty()) {
            // Splits at each occurrence of the separator; "a\0b" as typed gives a, NUL, b, NUL,
            // NUL. An empty piece, as in "a\0\0b", is refused. A trailing separator is dropped,
            // and empty data leaves only the closing NUL.
            const std::size_t end = std::min(rest.find(separator), rest.size());
            if (end == 0)
                throw UsageError("REG_MULTI_SZ data cannot hold an empty string");
            out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end));
            out.push_back(0);
            rest.remove_prefix(std::min(end + separator.size(), rest.size()));
        }
        // The extra NUL closes the list after the last string's own terminator.
        out.push_back(0);
        return out;
    }
    default: {  // text types keep their terminator, as reg.exe stores them
        std::vector<BYTE> out(data.begin(), data.end());
        out.push_back(0);
        return out;
    }
    }
}

// Asks on a terminal; without one the answer must come from the command line.
bool confirm(const std::string& what, const std::string& question, std::string_view force_flag)
{
    // Without a terminal on stdin the command fails with exit code 1, naming the flag that skips
    // the question.
    if (!isatty(STDIN_FILENO))
        throw std::runtime_error("ERROR: " + what + "; add " + std::string(force_flag) +
                                 " to go ahead without asking.");
    std::printf("%s ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    // Only an answer starting with y or Y confirms; an empty line or end of input declines.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

int add(const Options& o)
{
    if (o.operands.size() != 1)
        throw UsageError("add takes one KEY");
    const KeyPath path = parse_key(o.operands[0]);
    // An unknown type name maps to the all-ones sentinel, which is none of the seven types.
    const DWORD type = o.type ? type_from_name(*o.type).value_or(~DWORD{0}) : REG_SZ;
    if (type == ~DWORD{0})
        throw UsageError("unknown type \"" + *o.type + "\"");
    if (o.separator && type != REG_MULTI_SZ)
        throw UsageError("/s goes with /t REG_MULTI_SZ");
    std::string separator = o.separator.value_or("\\0");
    // An empty separator is refused here, before encode_data could split on it.
    if (separator.empty())
        throw UsageError("the separator of /s cannot be empty");
    // Data is encoded before the key is created, so bad data leaves the registry untouched.
    // Without /d the data is empty: REG_SZ stores a lone NUL, while REG_DWORD fails.
    const std::vector<BYTE> bytes = encode_data(type, o.data.value_or(""), separator);

    const Key key = create_key(path.root, path.sub_key);
    // Without /v or /ve only the key is created or opened.
    if (!o.value)
        return std::puts("The operation completed successfully."), 0;
    const std::string name = o.value->empty() ? std::string("(Default)") : *o.value;
    // The prompt comes only when the value exists and /f is absent; declining still exits 0.
    if (!o.force && read_value(key.get(), *o.value) &&
        !confirm("the value " + name + " exists", "Value " + name + " exists, overwrite(Yes/No)?",
                 "/f")) {
        std::puts("The operation was cancelled by the user.");
        return 0;
    }
    check(RegSetValueEx(key.get(), *o.value, type, bytes.data(), static_cast<DWORD>(bytes.size())));
    std::puts("The operation completed successfully.");
    return 0;
}

int remove(const Options& o)
{
    if (o.operands.size() != 1)
        throw UsageError("delete takes one KEY");
    const KeyPath path = parse_key(o.operands[0]);
    // Without /v, /ve or /va the key and everything below it go through RegDeleteTree; a root key
    // alone is refused.
    if (!o.value && !o.all_values) {
        if (path.sub_key.empty())
            throw UsageError("a root key cannot be deleted");
        // The temporary Key closes at once; opening it first turns a missing key into the
        // not_found error before any prompt.
        open_key(path.root, path.sub_key, KEY_READ);  // a missing key is an error
        if (!o.force && !confirm("deleting the key " + path.text + " needs confirming",
                                "Delete the registry key " + path.text + " (Yes/No)?", "/f"))
            return std::puts("The operation was cancelled by the user."), 0;
        check(RegDeleteTree(path.root, path.sub_key));
        std::puts("The operation completed successfully.");
        return 0;
    }
    const Key key = open_key(path.root, path.sub_key, KEY_ALL_ACCESS);
    std::vector<std::string> names;
    if (o.value) {
        if (!read_value(key.get(), *o.value))
            throw std::runtime_error(std::string(not_found));
        names.push_back(*o.value);
    } else {
        // Names are collected first and deleted afterwards, since deleting while enumerating by
        // index would shift the indices and skip values. A key with no values gets no prompt and
        // still reports success.
        for (DWORD i = 0;; ++i) {
            char name[16384];
            DWORD length = sizeof name;
            LONG status = RegEnumValue(key.get(), i, name, &length, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            check(status);
            names.emplace_back(name, length);
        }
    }
    const std::string what = o.value ? "value " + (o.value->empty() ? "(Default)" : *o.value)
                                     : "values of " + path.text;
    // The question names either the single value or all values of the key.
    if (!o.force && !names.empty() && !confirm("deleting the " + what + " needs confirming",
                                                  "Delete the registry " + what + " (Yes/No)?", "/f"))
        return std::puts("The operation was cancelled by the user."), 0;
    for (const std::string& name : names)
        check(RegDeleteValue(key.get(), name));
    std::puts("The operation completed successfully.");
    return 0;
}

int export_key(const Options& o)
{
    if (o.operands.size() != 2)
        throw UsageError("export takes a KEY and a FILE");
    const KeyPath path = parse_key(o.operands[0]);
    const std::filesystem::path file(o.operands[1]);
    // export takes /y rather than /f to overwrite an existing file without asking.
    if (!o.force && std::filesystem::exists(file) &&
        !confirm("the file " + file.string() + " exists",
                 "File " + file.string() + " already exists. Overwrite (Yes/No)?", "/y"))
        return std::puts("The operation was cancelled by the user."), 0;
    std::string fault;
    // A fault text from RegExportKey, when it sets one, is shown in place of the status message.
    if (const LONG rc = RegExportKey(path.root, path.sub_key, file,
                                     o.regedit4 ? RegFileFormat::Regedit4 : RegFileFormat::Version5,
                                     &fault);
        rc != ERROR_SUCCESS)
        throw std::runtime_error(fault.empty() ? message_for(rc) : fault);
    std::puts("The operation completed successfully.");
    return 0;
}

int import_file(const Options& o)
{
    if (o.operands.size() != 1)
        throw UsageError("import takes one FILE");
    const RegImportResult result = RegImportFile(std::filesystem::path(o.operands[0]));
    if (result.status != ERROR_SUCCESS) {
        std::string text = std::string(o.operands[0]) + ": ";
        // The file name goes before either the importer's own message or the status message.
        text += result.message.empty() ? message_for(result.status) : result.message;
        throw std::runtime_error(text);
    }
    std::puts("The operation completed successfully.");
    return 0;
}

}  // namespace

int reg_command(Args args)
{
    // "/?" anywhere also asks for help. No arguments at all print the usage to stderr with exit
    // code 2.
    if (args.empty() || wants_help(args) || std::ranges::find(args, "/?") != args.end()) {
        std::fputs(reg_usage.data(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string_view verb = args[0];
    try {
        // Options are parsed before the verb is checked, so a bad option is reported even for an
        // unknown verb.
        const Options o = parse_options(verb, args.subspan(1));
        if (verb == "query")
            return query(o);
        if (verb == "add")
            return add(o);
        if (verb == "delete")
            return remove(o);
        if (verb == "export")
            return export_key(o);
        if (verb == "import")
            return import_file(o);
        throw UsageError("unknown operation \"" + std::string(verb) + "\"");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orbx-host reg: %s (see orbx-host reg --help)\n", e.what());
        return 2;
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace orbx_host
