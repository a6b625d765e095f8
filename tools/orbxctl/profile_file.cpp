/*
 * Checks the operations of a parsed registry file against what a profile file may hold. Each
 * operation must name the product key under HKEY_LOCAL_MACHINE and must not delete it. Each value
 * it touches must have a profile value name, and a value it sets must hold binary data that the
 * store's parsers accept. The first failing operation yields a message prefixed with its source
 * line; a file that passes every operation yields nothing.
 */
#include "profile_file.h"

#include "orbx420/profile_store.h"
#include "orbx420/profile_value.h"

#include <regex>

namespace orbxctl {

std::string profile_key_header()
{
    return "[HKEY_LOCAL_MACHINE\\" + std::string(orbx420::kProductKey) + "]";
}

bool is_profile_value(std::string_view name)
{
    // Compiled once and matched against the whole name, case-insensitively. The numbered part has
    // no leading zero, so "profileext42" matches while "Profile07" and "Profile100" do not.
    static const std::regex names("(Profile|ProfileExt)([0-9]|[1-9][0-9])|ORBX420Profile|ORBX420ProfileExt",
                                  std::regex::icase);
    return std::regex_match(name.begin(), name.end(), names);
}

namespace {

// A profile value set to what the store writes there; one it cannot read would hide the entries
// after it.
bool holds_stored_profile(const winhost::RegFileOperation& op)
{
    if (op.type != winhost::REG_BINARY)
        return false;
    // A name whose folded form contains "EXT" is parsed as an extension value; any other name is
    // parsed as a main profile.
    const bool extension = winhost::RegFoldName(op.name).find("EXT") != std::string::npos;
    return extension ? orbx420::parse_ext_value(op.data).has_value() : orbx420::parse_main_value(op.data).has_value();
}

}  // namespace

std::optional<std::string> profile_file_fault(const std::vector<winhost::RegFileOperation>& operations)
{
    using Kind = winhost::RegFileOperation::Kind;
    const std::string product_key = winhost::RegFoldName(orbx420::kProductKey);
    for (const winhost::RegFileOperation& op : operations) {
        const std::string line = "line " + std::to_string(op.line) + ": ";
        // The key is checked before the kind, so even creating or deleting a key must name the
        // product key; deleting it is refused all the same.
        if (op.root != winhost::HKEY_LOCAL_MACHINE || winhost::RegFoldName(op.key) != product_key ||
            op.kind == Kind::delete_key)
            return line + "only the key " + profile_key_header() + " may be named";
        // Creating the product key needs no further checks.
        if (op.kind == Kind::create_key)
            continue;
        if (!is_profile_value(op.name))
            return line + "only profile values may be set";
        // Only set operations have their data checked; other value operations only need a profile
        // name.
        if (op.kind == Kind::set_value && !holds_stored_profile(op))
            return line + "\"" + op.name + "\" does not hold a stored profile";
    }
    return std::nullopt;
}

}  // namespace orbxctl
