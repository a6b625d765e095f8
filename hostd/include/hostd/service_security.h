// Rights on services and on the service control manager: access lists kept in the registry as
// SDDL text, the generic-rights mapping, and the check made on every open.
#pragma once

#include "winhost/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostd {

using winhost::DWORD;

struct Ace {
    std::string trustee;  // canonical well-known name
    DWORD mask = 0;
};
using Dacl = std::vector<Ace>;

// The list a service gets when none was set: SYSTEM and Administrators all rights, Interactive
// and Authenticated Users the read rights, Power Users read, start and stop.
Dacl default_service_dacl();

// "everyone" -> "Everyone"; nullopt for a name this machine does not know.
std::optional<std::string> canonical_trustee(std::string_view name);

// "D:(A;;0x30;;;WD)..." and back. Parsing is strict: nullopt for anything not written by
// format_sddl (unknown alias, bad number, trailing bytes).
std::string format_sddl(const Dacl& dacl);
std::optional<Dacl> parse_sddl(std::string_view text);

DWORD map_service_generic(DWORD access);
DWORD map_manager_generic(DWORD access);

// Rights the list grants to a caller; `limited` callers are not in Administrators/SYSTEM.
DWORD granted_by(const Dacl& dacl, bool limited);
DWORD manager_rights(bool limited);

// The rights a handle gets, or nullopt when `desired` (generic rights already mapped) is not
// within `granted`. MAXIMUM_ALLOWED asks for whatever is granted.
std::optional<DWORD> check_access(DWORD desired, DWORD granted);

}  // namespace hostd
