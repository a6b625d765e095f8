// The registry of the simulated machine, kept in the host root's registry.db. The calls have the
// Windows shapes and results (the "A" forms: names and REG_SZ data are 8-bit text, taken as UTF-8);
// every call is one transaction, and several processes and threads may use the same registry at
// once. Handles belong to the process (a forked child keeps those it inherited) and to the host
// root they were opened in.
//
// Names of keys and values compare without regard to case over all of Unicode, as Windows compares
// them (RegFoldName), and keep the case they were first written with. A key path uses single
// backslashes between names ("SOFTWARE\\ORBX420"); an empty value name is the key's default value.
#pragma once

#include "winhost/error.h"  // the ERROR_* codes the calls return
#include "winhost/types.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace winhost {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

// The predefined keys. HKEY_LOCAL_MACHINE and HKEY_USERS hold the stored hives:
// - HKEY_USERS has exactly two subkeys, ".DEFAULT" and kCurrentUserSid, and the latter is
//   HKEY_CURRENT_USER itself (the same key under two names). No other key can be made directly
//   below HKEY_USERS (ERROR_ACCESS_DENIED), and neither hive can be deleted.
// - HKEY_CLASSES_ROOT merges HKLM\SOFTWARE\Classes and HKCU\Software\Classes: a path below it
//   is the user's key when the user's classes have the whole path, else the machine's, where new
//   keys go (so a key the user has is opened and written in the user's classes). The values and
//   subkeys of HKEY_CLASSES_ROOT itself are those of the machine's classes, not a merge.
// - HKEY_CURRENT_CONFIG is HKLM\SYSTEM\CurrentControlSet\Hardware Profiles\Current.
// The keys behind the last two are made on first use.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(0x80000000u);
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(0x80000001u);
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(0x80000002u);
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(0x80000003u);
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(0x80000005u);

// The name of HKEY_CURRENT_USER below HKEY_USERS: one user on this machine, one fixed SID.
inline constexpr std::string_view kCurrentUserSid =
    "S-1-5-21-1000000000-1000000000-1000000000-1000";

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Every call returns a Windows error code (ERROR_SUCCESS on success). Key names are at most 255
// bytes, value names at most 16383, and keys at most 512 levels below their hive's root
// (ERROR_INVALID_PARAMETER beyond, and nothing of the path is created). Waiting for another
// process's write is part of a call; only a lock held for longer than a call waits (30 s) gives
// ERROR_BUSY, and a database that cannot be read or written gives ERROR_REGISTRY_IO_FAILED.
//
// Access: a key opened without KEY_QUERY_VALUE cannot be queried, without KEY_SET_VALUE cannot
// have values set or deleted, without KEY_CREATE_SUB_KEY cannot get a new subkey, without
// KEY_ENUMERATE_SUB_KEYS cannot list its subkeys: ERROR_ACCESS_DENIED. A key deleted while open
// answers ERROR_KEY_DELETED.
LONG RegCreateKeyEx(HKEY key, std::string_view sub_key, REGSAM access, HKEY* result,
                    DWORD* disposition);
LONG RegOpenKeyEx(HKEY key, std::string_view sub_key, REGSAM access, HKEY* result);
LONG RegCloseKey(HKEY key);

// data may be null to learn the type and size. When data is given and *size is too small:
// ERROR_MORE_DATA with *size set to the size needed, the buffer untouched.
LONG RegQueryValueEx(HKEY key, std::string_view value_name, DWORD* type, BYTE* data,
                     DWORD* size);
LONG RegSetValueEx(HKEY key, std::string_view value_name, DWORD type, const BYTE* data,
                   DWORD size);
LONG RegDeleteValue(HKEY key, std::string_view value_name);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, as Windows answers). An empty
// sub_key deletes the handle's own key, which takes the DELETE right (part of KEY_ALL_ACCESS).
LONG RegDeleteKey(HKEY key, std::string_view sub_key);
// Deletes a key and everything below it. An empty sub_key empties the handle's own key (its
// values and subkeys go, the key stays), which takes KEY_SET_VALUE.
LONG RegDeleteTree(HKEY key, std::string_view sub_key);

// Enumeration by index, from 0 up to ERROR_NO_MORE_ITEMS. Subkeys come in name order, compared
// as upper case; values in the order they were first set. *name_length is in characters without
// the terminator on the way out; a name that does not fit with its terminator gives
// ERROR_MORE_DATA and writes nothing. Value data that does not fit gives ERROR_MORE_DATA with the
// type and the size needed, and writes neither the name nor the data.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_length);
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_length, DWORD* type, BYTE* data,
                  DWORD* size);

// Number of subkeys and values, and the longest names and data, as RegQueryInfoKey reports them.
LONG RegQueryInfoKey(HKEY key, DWORD* sub_keys, DWORD* max_sub_key_length, DWORD* values,
                     DWORD* max_value_name_length, DWORD* max_value_length);

// ---- beyond the Windows calls ----

// A name as the registry compares it: each character of the Basic Multilingual Plane upper-cased
// by the Unicode simple mapping (as Windows upper-cases UTF-16 units), whatever the process's
// locale; bytes that are not UTF-8 stand for themselves.
std::string RegFoldName(std::string_view name);

// The name of the key behind the handle, in the case it was created with (kCurrentUserSid for
// HKEY_CURRENT_USER, the stored root's name for the other hives).
LONG RegQueryKeyName(HKEY key, std::string* name);

// Runs body with every registry call it makes on this thread in one write transaction: when body
// returns ERROR_SUCCESS all of them take effect at once, otherwise (or when the process dies
// part-way) none does. Within it, a call that fails leaves nothing of itself. The write lock is
// taken first (a lock held elsewhere for longer than the lock timeout gives ERROR_BUSY and body
// does not run); other threads of the process wait for the end of the batch. Returns body's
// status, or the failure of the transaction.
LONG RegRunInTransaction(const std::function<LONG()>& body);

// How long a call waits for another process's lock before it gives up with ERROR_BUSY (30 s);
// for tests.
void RegSetLockTimeout(std::chrono::milliseconds timeout);

// For tests: a registry that refuses a write part-way through a program's work. Before a value is
// set or deleted, the fault (when one is installed in this process) is asked with the value's
// name; a nonzero answer is the call's result, and nothing is changed. Returns the previous fault;
// an empty function removes it.
using RegWriteFault = std::function<LONG(std::string_view value_name)>;
RegWriteFault RegSetWriteFault(RegWriteFault fault);

}  // namespace winhost
