/*
 * Converts service access lists between trustee names, short text strings and rights masks, and
 * decides which rights a caller receives. A fixed table of six trustees links each name to a
 * two-letter alias and says whether a caller who is not an administrator counts as a member. Name
 * lookups ignore case; alias lookups do not. format_sddl and parse_sddl turn a Dacl into
 * "D:(A;;0x<hex>;;;<alias>)..." text and back. The map functions expand generic bits into specific
 * rights, granted_by ORs the masks of the entries that apply to the caller, and check_access tests
 * a request against that union.
 */
#include "hostd/service_security.h"

#include "reg.h"
#include "winhost/service.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace hostd {

using namespace winhost;

namespace {

// One row of the table. name is the canonical spelling that canonical_trustee returns and that
// stored Dacl entries carry.
struct Trustee {
    std::string_view name;
    std::string_view alias;
    bool limited_member;  // a caller who is not an administrator is still in this group
};

constexpr std::array trustees{
    Trustee{"Everyone", "WD", true},
    Trustee{"Interactive", "IU", true},
    Trustee{"Authenticated Users", "AU", true},
    Trustee{"Administrators", "BA", false},
    Trustee{"SYSTEM", "SY", false},
    Trustee{"Power Users", "PU", false},
};

// The read and query rights, plus user-defined controls, that default_service_dacl grants to the
// ordinary trustees.
constexpr DWORD service_read = READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                               SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                               SERVICE_USER_DEFINED_CONTROL;

// Compares upper-cased copies, so "everyone" finds the first row. It returns a pointer into the
// static table, which stays valid for the whole program, or nullptr.
const Trustee* find_name(std::string_view name)
{
    for (const Trustee& t : trustees)
        if (upper(t.name) == upper(name))
            return &t;
    return nullptr;
}

// The alias must match exactly, including case, so "wd" finds nothing.
const Trustee* find_alias(std::string_view alias)
{
    for (const Trustee& t : trustees)
        if (t.alias == alias)
            return &t;
    return nullptr;
}

// Strips prefix only when text starts with it. On false, text is left unchanged.
bool consume(std::string_view& text, std::string_view prefix)
{
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

Dacl default_service_dacl()
{
    return {
        {"SYSTEM", SERVICE_ALL_ACCESS},
        {"Administrators", SERVICE_ALL_ACCESS},
        {"Interactive", service_read},
        {"Authenticated Users", service_read},
        {"Power Users", service_read | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE},
    };
}

std::optional<std::string> canonical_trustee(std::string_view name)
{
    if (const Trustee* t = find_name(name))
        return std::string(t->name);
    return std::nullopt;
}

std::string format_sddl(const Dacl& dacl)
{
    std::string out = "D:";
    for (const Ace& ace : dacl) {
        // An entry whose trustee is not in the table is skipped, so that entry is dropped from the
        // string instead of failing the whole call.
        const Trustee* t = find_name(ace.trustee);
        if (!t)
            continue;
        char mask[16];
        // Writes lowercase hex with no leading zeros, so a mask of 255 becomes "(A;;0xff;;;WD)"
        // for Everyone. Sixteen characters are more than the eight digits a 32-bit mask needs.
        auto [end, ec] = std::to_chars(mask, mask + sizeof mask, ace.mask, 16);
        out += "(A;;0x" + std::string(mask, end) + ";;;" + std::string(t->alias) + ")";
    }
    return out;
}

// Either the whole string parses or the result is nullopt; a partial list is never returned. "D:"
// with nothing after it yields an empty Dacl.
std::optional<Dacl> parse_sddl(std::string_view text)
{
    if (!consume(text, "D:"))
        return std::nullopt;
    Dacl dacl;
    while (!text.empty()) {
        if (!consume(text, "(A;;0x"))
            return std::nullopt;
        DWORD mask = 0;
        // The "0x" was already consumed, so from_chars reads the bare hex digits in either case. A
        // value wider than 32 bits reports out of range and is rejected.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mask, 16);
        if (ec != std::errc() || end == text.data())
            return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        // Exactly two alias characters and a closing ')' must follow. The size test comes first so
        // that text[2] is in range. For example, "(A;;0xff;;;IU)" gives mask 255 for Interactive.
        if (!consume(text, ";;;") || text.size() < 3 || text[2] != ')')
            return std::nullopt;
        const Trustee* t = find_alias(text.substr(0, 2));
        if (!t)
            return std::nullopt;
        text.remove_prefix(3);
        // Stores the canonical name rather than the alias, so the entry matches find_name in
        // granted_by and format_sddl.
        dacl.push_back({std::string(t->name), mask});
    }
    return dacl;
}

// Clears the four generic bits and ORs in the service rights each one stands for. All other bits,
// MAXIMUM_ALLOWED among them, pass through unchanged.
DWORD map_service_generic(DWORD access)
{
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ)
        out |= READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
               SERVICE_ENUMERATE_DEPENDENTS;
    if (access & GENERIC_WRITE)
        out |= READ_CONTROL | SERVICE_CHANGE_CONFIG;
    if (access & GENERIC_EXECUTE)
        out |= READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
               SERVICE_USER_DEFINED_CONTROL;
    if (access & GENERIC_ALL)
        out |= SERVICE_ALL_ACCESS;
    return out;
}

DWORD map_manager_generic(DWORD access)
{
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ)
        out |= READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (access & GENERIC_WRITE)
        out |= READ_CONTROL | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (access & GENERIC_EXECUTE)
        out |= READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    if (access & GENERIC_ALL)
        out |= SC_MANAGER_ALL_ACCESS;
    return out;
}

// For a limited caller, only rows marked limited_member count. With the default DACL that leaves
// Interactive and Authenticated Users, so the caller gets service_read. Entries for trustees not
// in the table never count.
DWORD granted_by(const Dacl& dacl, bool limited)
{
    DWORD granted = 0;
    for (const Ace& ace : dacl) {
        const Trustee* t = find_name(ace.trustee);
        if (t && (!limited || t->limited_member))
            granted |= ace.mask;
    }
    return granted;
}

// Manager rights do not come from any DACL. A limited caller can connect, enumerate, query the
// lock and read control, but cannot create services or lock the database.
DWORD manager_rights(bool limited)
{
    if (!limited)
        return SC_MANAGER_ALL_ACCESS;
    return READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
           SC_MANAGER_QUERY_LOCK_STATUS;
}

// Fails if any requested right outside MAXIMUM_ALLOWED is missing from granted. With
// MAXIMUM_ALLOWED set, the whole granted set is returned; otherwise exactly the wanted bits are
// returned. A request of 0 succeeds with 0.
std::optional<DWORD> check_access(DWORD desired, DWORD granted)
{
    const DWORD wanted = desired & ~MAXIMUM_ALLOWED;
    if ((wanted & ~granted) != 0)
        return std::nullopt;
    return (desired & MAXIMUM_ALLOWED) ? granted : wanted;
}

}  // namespace hostd
