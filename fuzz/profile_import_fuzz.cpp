// Arbitrary bytes as a profile file for orbxctl profile import: read by the registry's own .reg
// reader, then checked. The check never passes a file whose operations reach beyond the product
// key's profile values, whatever comments, continuations or escapes hide them.
#include "profile_file.h"

#include "winhost/regfile.h"
#include "winhost/registry.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Written apart from the checker: "Profile", "ProfileExt", "ORBX420Profile" or
// "ORBX420ProfileExt", the first two with 0 to 99 and no leading zero.
bool profile_value_name(std::string name)
{
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (name == "ORBX420PROFILE" || name == "ORBX420PROFILEEXT")
        return true;
    std::string_view rest = name;
    if (rest.starts_with("PROFILEEXT"))
        rest.remove_prefix(10);
    else if (rest.starts_with("PROFILE"))
        rest.remove_prefix(7);
    else
        return false;
    if (rest.empty() || rest.size() > 2 || (rest.size() == 2 && rest[0] == '0'))
        return false;
    for (char c : rest)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const winhost::RegFileParse read =
        winhost::RegParseText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (read.status != winhost::ERROR_SUCCESS || orbxctl::profile_file_fault(read.operations))
        return 0;
    using Kind = winhost::RegFileOperation::Kind;
    for (const winhost::RegFileOperation& op : read.operations) {
        if (op.root != winhost::HKEY_LOCAL_MACHINE || op.kind == Kind::delete_key ||
            winhost::RegFoldName(op.key) != "SOFTWARE\\ORBX420")
            __builtin_trap();
        if (op.kind != Kind::create_key && (!profile_value_name(op.name) || (op.kind == Kind::set_value &&
                                                                              op.type != winhost::REG_BINARY)))
            __builtin_trap();
    }
    return 0;
}
