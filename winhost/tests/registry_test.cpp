/*
 * Checks a Windows-style registry API whose keys and values live in a SQLite file, registry.db,
 * under the host root named by the ORBX_HOST environment variable. Each test gets a fixture that
 * points ORBX_HOST at a fresh directory and opens the scratch key HKLM\SOFTWARE\Test; small
 * helpers wrap creating keys and setting and reading values. The tests cover path and name rules,
 * handle checks, access rights, buffer sizing, enumeration order, deleting keys, transactions and
 * the database file itself. They also cover threads and forked processes sharing one database, the
 * depth limit, Unicode case folding, upgrading older database layouts and the predefined keys.
 * Switching roots is done by changing ORBX_HOST between calls, and handles opened under one root
 * answer ERROR_INVALID_HANDLE under another.
 */
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/regfile.h"
#include "winhost/registry.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace winhost;

namespace {

// Registry calls return LONG while the error constants are DWORD, so every expected code goes
// through this to make both sides of EXPECT_EQ the same type.
constexpr LONG L(DWORD code) { return static_cast<LONG>(code); }
// Buffers are filled with this byte before a call, so any byte still holding it afterwards was
// never written.
constexpr BYTE kSentinel = 0xbd;
// Preset into out-parameters such as type, disposition and counts, so a test can tell whether a
// call wrote them or left them alone.
constexpr DWORD kUntouched = 0xdeadbeef;

// A fresh host root for each test, with the scratch key HKLM\SOFTWARE\Test open in key_.
class RegistryTest : public ::testing::Test {
protected:
    // The ASSERT makes a failure to open the scratch key end the test before any case runs. key_
    // gets KEY_ALL_ACCESS so the helpers may read, write, create and delete through it.
    void SetUp() override
    {
        use_root("host");
        ASSERT_EQ(L(ERROR_SUCCESS),
                  RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_ALL_ACCESS, &key_,
                                 nullptr));
    }
    void TearDown() override
    {
        // The handle is closed before ORBX_HOST is cleared, so the close is answered under the
        // same root the handle was opened in.
        RegCloseKey(key_);
        unsetenv("ORBX_HOST");
    }

    // Only sets the variable and root_. Tests that switch roots rely on the registry noticing the
    // new value on its next call. Elsewhere setenv is called directly to return to an earlier root
    // without changing root_.
    void use_root(const std::string& name)
    {
        root_ = base_ / name;
        setenv("ORBX_HOST", root_.c_str(), 1);
    }

    // Opens or creates path below from, or below key_ when from is null, with full access. On
    // failure the expectation records the path and the returned handle is whatever the call left,
    // starting from nullptr. The caller owns the handle and closes it.
    HKEY create(std::string_view path, HKEY from = nullptr)
    {
        HKEY key = nullptr;
        EXPECT_EQ(L(ERROR_SUCCESS),
                  RegCreateKeyEx(from ? from : key_, path, KEY_ALL_ACCESS, &key, nullptr))
            << path;
        return key;
    }
    // Takes the data as a string_view so tests can pass embedded NULs through std::string(ptr, n).
    // The size is exactly bytes.size(), so no terminator is added.
    void set(HKEY key, std::string_view name, DWORD type, std::string_view bytes)
    {
        EXPECT_EQ(L(ERROR_SUCCESS),
                  RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                static_cast<DWORD>(bytes.size())))
            << name;
    }
    // The value's bytes, or nullopt-like empty marker through the status.
    LONG get(HKEY key, std::string_view name, DWORD* type, std::string* bytes)
    {
        // The first call passes null data to learn the size. Any failure, such as
        // ERROR_FILE_NOT_FOUND, returns at once and leaves *bytes as it was.
        DWORD size = 0;
        LONG rc = RegQueryValueEx(key, name, type, nullptr, &size);
        if (rc != L(ERROR_SUCCESS))
            return rc;
        // The buffer is sized to the measured length and then trimmed to what the second call
        // reports, so an empty value comes back as an empty string.
        bytes->assign(size, '\0');
        rc = RegQueryValueEx(key, name, type, reinterpret_cast<BYTE*>(bytes->data()), &size);
        bytes->resize(size);
        return rc;
    }

    // scratch_ must be declared before base_, because members are initialized in declaration order
    // and base_ reads scratch_.path().
    orbx_testing::TempDir scratch_{"orbx-reg"};
    const fs::path base_ = scratch_.path();
    fs::path root_;
    HKEY key_ = nullptr;
};

// ---- opening and creating ----

enum class Call { open, create };

// Describes one open or create on HKEY_LOCAL_MACHINE with its expected status. disposition is
// compared only for a create that succeeds.
struct PathCase {
    const char* what;
    Call call;
    std::string path;
    DWORD result;
    DWORD disposition;  // for a create that succeeds
};

TEST_F(RegistryTest, OpenAndCreateFollowWindowsPathRules)
{
    // Makes SOFTWARE\Test\Alpha and its child Beta exist, so the open cases have existing keys to
    // find.
    RegCloseKey(create("Alpha\\Beta"));
    // A name component of 255 characters is within the limit: opening one that is missing gives
    // ERROR_FILE_NOT_FOUND. A 256-character component gives ERROR_INVALID_PARAMETER, so the length
    // is checked before any lookup.
    const std::string longest(255, 'k');
    const std::string too_long(256, 'k');
    // The NUL case builds its string with an explicit length of 9, so the embedded NUL stays part
    // of the path instead of ending it.
    const PathCase cases[] = {
        {"open existing", Call::open, "SOFTWARE\\Test\\Alpha", ERROR_SUCCESS, 0},
        {"open in another case", Call::open, "software\\TEST\\alpha\\BETA", ERROR_SUCCESS, 0},
        {"open with a trailing backslash", Call::open, "SOFTWARE\\Test\\", ERROR_SUCCESS, 0},
        {"open the root itself", Call::open, "", ERROR_SUCCESS, 0},
        {"open missing", Call::open, "SOFTWARE\\Nope", ERROR_FILE_NOT_FOUND, 0},
        {"open below a missing key", Call::open, "SOFTWARE\\Test\\Nope\\Beta",
         ERROR_FILE_NOT_FOUND, 0},
        {"open with a leading backslash", Call::open, "\\SOFTWARE", ERROR_BAD_PATHNAME, 0},
        {"open with an empty name inside", Call::open, "SOFTWARE\\\\Test", ERROR_BAD_PATHNAME, 0},
        {"open a 255-character name", Call::open, "SOFTWARE\\" + longest, ERROR_FILE_NOT_FOUND, 0},
        {"open a 256-character name", Call::open, "SOFTWARE\\" + too_long,
         ERROR_INVALID_PARAMETER, 0},
        {"open a name with a NUL", Call::open, std::string("SOFT\0WARE", 9),
         ERROR_INVALID_PARAMETER, 0},
        {"create existing", Call::create, "SOFTWARE\\Test\\Alpha", ERROR_SUCCESS,
         REG_OPENED_EXISTING_KEY},
        {"create existing in another case", Call::create, "SOFTWARE\\TEST\\ALPHA", ERROR_SUCCESS,
         REG_OPENED_EXISTING_KEY},
        {"create with intermediate keys", Call::create, "SOFTWARE\\Test\\N1\\N2\\N3",
         ERROR_SUCCESS, REG_CREATED_NEW_KEY},
        {"create a 255-character name", Call::create, "SOFTWARE\\Test\\" + longest, ERROR_SUCCESS,
         REG_CREATED_NEW_KEY},
        {"create a 256-character name", Call::create, "SOFTWARE\\Test\\" + too_long,
         ERROR_INVALID_PARAMETER, 0},
        {"create with a leading backslash", Call::create, "\\SOFTWARE\\Test\\X",
         ERROR_BAD_PATHNAME, 0},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The handle starts non-null so the test can see that a failing open writes nullptr into
        // it. For a failing create only the disposition is checked.
        HKEY key = reinterpret_cast<HKEY>(0x1234);
        DWORD disposition = kUntouched;
        const LONG rc = c.call == Call::open
                            ? RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.path, KEY_READ, &key)
                            : RegCreateKeyEx(HKEY_LOCAL_MACHINE, c.path, KEY_ALL_ACCESS, &key,
                                             &disposition);
        // ASSERT rather than EXPECT, so a wrong status stops here instead of going on to use a
        // handle that may not be valid.
        ASSERT_EQ(L(c.result), rc);
        if (rc != L(ERROR_SUCCESS)) {
            if (c.call == Call::open) {
                EXPECT_EQ(key, nullptr);
            }
            EXPECT_EQ(disposition, kUntouched);
            continue;
        }
        if (c.call == Call::create) {
            EXPECT_EQ(disposition, c.disposition);
        }
        // Each key opened by these cases, the root included, is expected to hold no values, so the
        // value count must come back as 0 and not as the kUntouched preset.
        DWORD values = kUntouched;
        EXPECT_EQ(L(ERROR_SUCCESS),
                  RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr));
        EXPECT_EQ(values, 0u);
        EXPECT_EQ(L(ERROR_SUCCESS), RegCloseKey(key));
    }
    // The intermediate keys of the create exist on their own.
    HKEY key = nullptr;
    // n1\n2 differs in case from the N1\N2 the create case made. Opening it shows that lookups
    // ignore case and that create made every intermediate level as a real key.
    EXPECT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(key_, "n1\\n2", KEY_READ, &key));
    RegCloseKey(key);
}

TEST_F(RegistryTest, HandlesAreCheckedAndClosedOnce)
{
    // Once closed, the handle is refused by a second close and by every later call. An arbitrary
    // handle value is refused the same way.
    HKEY key = create("H");
    EXPECT_EQ(L(ERROR_SUCCESS), RegCloseKey(key));
    EXPECT_EQ(L(ERROR_INVALID_HANDLE), RegCloseKey(key));
    DWORD size = 0;
    EXPECT_EQ(L(ERROR_INVALID_HANDLE), RegQueryValueEx(key, "x", nullptr, nullptr, &size));
    EXPECT_EQ(L(ERROR_INVALID_HANDLE),
              RegSetValueEx(reinterpret_cast<HKEY>(0x4444), "x", REG_DWORD, nullptr, 0));
    // Closing a predefined root handle is answered with success.
    EXPECT_EQ(L(ERROR_SUCCESS), RegCloseKey(HKEY_LOCAL_MACHINE));
    EXPECT_EQ(L(ERROR_SUCCESS), RegCloseKey(HKEY_CURRENT_USER));
    // A null pointer for the resulting handle is refused with ERROR_INVALID_PARAMETER by both open
    // and create.
    EXPECT_EQ(L(ERROR_INVALID_PARAMETER), RegOpenKeyEx(key_, "H", KEY_READ, nullptr));
    EXPECT_EQ(L(ERROR_INVALID_PARAMETER),
              RegCreateKeyEx(key_, "H", KEY_READ, nullptr, nullptr));
}

TEST_F(RegistryTest, TheTwoRootsAreSeparate)
{
    // The same path is made under both roots: the value written through the machine key must not
    // be seen through the user key, and the user path must not exist until it is created there.
    HKEY machine = create("SOFTWARE\\Same", HKEY_LOCAL_MACHINE);
    set(machine, "where", REG_SZ, "machine");
    HKEY user = nullptr;
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND),
              RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Same", KEY_READ, &user));
    user = create("SOFTWARE\\Same", HKEY_CURRENT_USER);
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), get(user, "where", &type, &bytes));
    EXPECT_EQ(L(ERROR_SUCCESS), get(machine, "where", &type, &bytes));
    EXPECT_EQ(bytes, "machine");
    RegCloseKey(machine);
    RegCloseKey(user);
}

// ---- access rights ----

enum class Op { query, set, delete_value, create_new, create_existing, enum_keys, enum_values,
                info, delete_self };

struct AccessCase {
    REGSAM access;
    Op op;
    DWORD result;
};

// Runs one operation on key with fixed names: value "v", new subkey "Fresh", existing subkey
// "Sub". The value calls, the enumerations, the info query and delete_self return the call's
// status directly. Both create cases break out instead, so any subkey they opened is closed before
// the status is returned. With an empty subkey name, delete_self deletes the key the handle itself
// is on.
LONG run_op(HKEY key, Op op)
{
    // data starts zeroed and 8 bytes long. Op::set stores its first 2 bytes, and the query reads
    // the 2-byte "ab" written during setup.
    BYTE data[8] = {};
    DWORD size = sizeof data;
    char name[32];
    DWORD name_length = sizeof name;
    HKEY sub = nullptr;
    LONG rc = ERROR_SUCCESS;
    switch (op) {
    case Op::query:
        return RegQueryValueEx(key, "v", nullptr, data, &size);
    case Op::set:
        return RegSetValueEx(key, "v", REG_BINARY, data, 2);
    case Op::delete_value:
        return RegDeleteValue(key, "v");
    case Op::create_new:
        rc = RegCreateKeyEx(key, "Fresh", KEY_READ, &sub, nullptr);
        break;
    case Op::create_existing:
        rc = RegCreateKeyEx(key, "Sub", KEY_READ, &sub, nullptr);
        break;
    case Op::enum_keys:
        return RegEnumKeyEx(key, 0, name, &name_length);
    case Op::enum_values:
        return RegEnumValue(key, 0, name, &name_length, nullptr, data, &size);
    case Op::info:
        return RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr);
    case Op::delete_self:
        return RegDeleteKey(key, "");
    }
    // Only the two create cases get here; sub stays null when the create failed.
    if (sub)
        RegCloseKey(sub);
    return rc;
}

TEST_F(RegistryTest, EachCallNeedsItsAccessRight)
{
    // Each pair shows the least access an operation needs, or a near miss for it. KEY_READ may
    // open the existing Sub through create but may not make Fresh. KEY_READ | KEY_WRITE is still
    // refused for deleting the key itself, while KEY_ALL_ACCESS succeeds.
    const AccessCase cases[] = {
        {KEY_READ, Op::query, ERROR_SUCCESS},
        {KEY_WRITE, Op::query, ERROR_ACCESS_DENIED},
        {KEY_READ, Op::set, ERROR_ACCESS_DENIED},
        {KEY_SET_VALUE, Op::set, ERROR_SUCCESS},
        {KEY_READ, Op::delete_value, ERROR_ACCESS_DENIED},
        {KEY_WRITE, Op::delete_value, ERROR_SUCCESS},
        {KEY_READ, Op::create_new, ERROR_ACCESS_DENIED},
        {KEY_CREATE_SUB_KEY, Op::create_new, ERROR_SUCCESS},
        {KEY_READ, Op::create_existing, ERROR_SUCCESS},
        {KEY_QUERY_VALUE, Op::enum_keys, ERROR_ACCESS_DENIED},
        {KEY_ENUMERATE_SUB_KEYS, Op::enum_keys, ERROR_SUCCESS},
        {KEY_ENUMERATE_SUB_KEYS, Op::enum_values, ERROR_ACCESS_DENIED},
        {KEY_READ, Op::enum_values, ERROR_SUCCESS},
        {KEY_WRITE, Op::info, ERROR_ACCESS_DENIED},
        {KEY_READ, Op::info, ERROR_SUCCESS},
        {KEY_READ | KEY_WRITE, Op::delete_self, ERROR_ACCESS_DENIED},
        {KEY_ALL_ACCESS, Op::delete_self, ERROR_SUCCESS},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "access " << std::hex << c.access << " op "
                                        << static_cast<int>(c.op));
        // Every case rebuilds Acc, its subkey Sub and value v in both keys, all through
        // full-access handles. The whole tree is deleted again at the end of the case, so a Fresh
        // subkey or deleted value from one case never carries over to the next.
        HKEY setup = create("Acc");
        RegCloseKey(create("Sub", setup));
        set(setup, "v", REG_BINARY, "ab");
        HKEY key = nullptr;
        ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(key_, "Acc\\Sub", KEY_ALL_ACCESS, &key));
        set(key, "v", REG_BINARY, "ab");
        RegCloseKey(key);
        // Sub has no subkey of its own, so Op::delete_self may delete it; the others use Acc.
        const bool on_sub = c.op == Op::delete_self;
        // The handle under test is opened with only the access the case names.
        ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(key_, on_sub ? "Acc\\Sub" : "Acc", c.access, &key));
        EXPECT_EQ(L(c.result), run_op(key, c.op));
        RegCloseKey(key);
        RegCloseKey(setup);
        // ASSERT, because a tree that could not be removed would leave the next case starting from
        // changed state.
        ASSERT_EQ(L(ERROR_SUCCESS), RegDeleteTree(key_, "Acc"));
    }
}

// ---- values ----

struct QueryCase {
    const char* what;
    const char* name;
    bool with_data;
    DWORD buffer;  // bytes offered
    DWORD result;
    DWORD size;  // expected *size afterwards
    DWORD type;  // expected *type afterwards
    bool copied;
};

TEST_F(RegistryTest, QueryValueReportsSizesAndLeavesShortBuffersAlone)
{
    set(key_, "Text", REG_SZ, "hello");  // as the suite writes text: no terminator
    set(key_, "Empty", REG_BINARY, "");
    // A buffer one byte short, or of zero size, gives ERROR_MORE_DATA with the needed 5 in size
    // and nothing copied. With null data the same query succeeds and only reports the size. A
    // missing value leaves both size and type as they were. An empty value succeeds with size 0
    // and copies nothing.
    const QueryCase cases[] = {
        {"roomy buffer", "Text", true, 16, ERROR_SUCCESS, 5, REG_SZ, true},
        {"exact buffer", "Text", true, 5, ERROR_SUCCESS, 5, REG_SZ, true},
        {"one byte short", "Text", true, 4, ERROR_MORE_DATA, 5, REG_SZ, false},
        {"empty buffer", "Text", true, 0, ERROR_MORE_DATA, 5, REG_SZ, false},
        {"size only", "Text", false, 0, ERROR_SUCCESS, 5, REG_SZ, false},
        {"name in another case", "tEXT", true, 16, ERROR_SUCCESS, 5, REG_SZ, true},
        {"missing value", "Missing", true, 16, ERROR_FILE_NOT_FOUND, 16, kUntouched, false},
        {"empty value", "Empty", true, 4, ERROR_SUCCESS, 0, REG_BINARY, false},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is 32 bytes, larger than any offered size, so a write past the offered length
        // lands on sentinel bytes and is caught.
        std::array<BYTE, 32> buffer;
        buffer.fill(kSentinel);
        DWORD size = c.buffer;
        DWORD type = kUntouched;
        EXPECT_EQ(L(c.result),
                  RegQueryValueEx(key_, c.name, &type, c.with_data ? buffer.data() : nullptr,
                                  &size));
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(type, c.type);
        // Only "Text" is ever copied, so 5 bytes are written. Every byte after them must still be
        // the sentinel, which also shows that no terminator is appended.
        const std::size_t written = c.copied ? 5 : 0;
        if (c.copied) {
            EXPECT_EQ(std::memcmp(buffer.data(), "hello", 5), 0);
        }
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(written),
                                buffer.end(), [](BYTE b) { return b == kSentinel; }))
            << "written past the data";
    }
    BYTE data[4];
    // A data buffer without a size pointer is refused. With both data and size null the call still
    // succeeds and reports the type.
    EXPECT_EQ(L(ERROR_INVALID_PARAMETER), RegQueryValueEx(key_, "Text", nullptr, data, nullptr));
    DWORD type = kUntouched;
    EXPECT_EQ(L(ERROR_SUCCESS), RegQueryValueEx(key_, "Text", &type, nullptr, nullptr));
    EXPECT_EQ(type, REG_SZ);
}

TEST_F(RegistryTest, ValuesOfEveryTypeComeBackByteForByte)
{
    // 70000 bytes is more than 65535, so the size cannot fit in 16 bits. The pattern i * 7
    // truncated to a char makes a shifted or cut-off copy compare unequal.
    std::string big(70000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    const struct {
        const char* name;
        DWORD type;
        // The cases keep data exactly as given: an REG_SZ with and without a terminator, bytes
        // that are not valid UTF-8, a 1-byte REG_DWORD, an unknown type number and the default
        // value with an empty name.
        std::string bytes;
    } cases[] = {
        {"sz", REG_SZ, "text"},
        {"sz with terminator", REG_SZ, std::string("text\0", 5)},
        {"sz utf-8", REG_SZ, "caf\xc3\xa9"},
        {"sz invalid utf-8", REG_SZ, "\xff\xfe\x80"},
        {"expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15)},
        {"multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {"dword", REG_DWORD, std::string("\x0a\0\0\0", 4)},
        {"short dword", REG_DWORD, std::string("\x01", 1)},
        {"binary", REG_BINARY, std::string("\0\xff\0\x7f", 4)},
        {"empty binary", REG_BINARY, ""},
        {"none", REG_NONE, "x"},
        {"odd type", 0xdeadbeef, "y"},
        {"big", REG_BINARY, big},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    // All values are written before any is read back, so a later write that disturbed an earlier
    // value would show up.
    for (const auto& c : cases)
        set(key_, c.name, c.type, c.bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD type = kUntouched;
        std::string bytes;
        ASSERT_EQ(L(ERROR_SUCCESS), get(key_, c.name, &type, &bytes));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(bytes, c.bytes);
    }
    // Overwriting changes type and data together.
    set(key_, "dword", REG_SZ, "now text");
    DWORD type = 0;
    std::string bytes;
    // Reading "DWORD" finds the value stored as "dword", so this also checks that value lookup
    // ignores case.
    ASSERT_EQ(L(ERROR_SUCCESS), get(key_, "DWORD", &type, &bytes));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(bytes, "now text");
}

TEST_F(RegistryTest, ValueNamesAndDataAreChecked)
{
    // 16383 characters is the longest value name accepted; one more, or an embedded NUL, is
    // refused with ERROR_INVALID_PARAMETER.
    const std::string longest(16383, 'v');
    BYTE byte = 1;
    EXPECT_EQ(L(ERROR_SUCCESS), RegSetValueEx(key_, longest, REG_BINARY, &byte, 1));
    EXPECT_EQ(L(ERROR_INVALID_PARAMETER),
              RegSetValueEx(key_, longest + "v", REG_BINARY, &byte, 1));
    EXPECT_EQ(L(ERROR_INVALID_PARAMETER),
              RegSetValueEx(key_, std::string("a\0b", 3), REG_BINARY, &byte, 1));
    // Null data with a nonzero size is ERROR_NOACCESS, while null data with size 0 stores an empty
    // value.
    EXPECT_EQ(L(ERROR_NOACCESS), RegSetValueEx(key_, "null data", REG_BINARY, nullptr, 4));
    EXPECT_EQ(L(ERROR_SUCCESS), RegSetValueEx(key_, "null empty", REG_BINARY, nullptr, 0));
    // size is preset to 99, so reading back 1 proves the call wrote the stored size.
    DWORD size = 99;
    EXPECT_EQ(L(ERROR_SUCCESS), RegQueryValueEx(key_, longest, nullptr, nullptr, &size));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(L(ERROR_INVALID_PARAMETER),
              RegQueryValueEx(key_, longest + "v", nullptr, nullptr, &size));
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteValue(key_, longest));
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), RegDeleteValue(key_, longest));
}

// ---- enumeration ----

std::vector<std::string> subkeys(HKEY key)
{
    // Walks increasing indexes until ERROR_NO_MORE_ITEMS. Any other status is recorded as a
    // failure and ends the walk, so a broken enumeration cannot loop forever.
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // 256 characters leave room for a 255-character key name plus its terminator.
        DWORD length = sizeof name;
        const LONG rc = RegEnumKeyEx(key, i, name, &length);
        if (rc == L(ERROR_NO_MORE_ITEMS))
            break;
        EXPECT_EQ(L(ERROR_SUCCESS), rc);
        if (rc != L(ERROR_SUCCESS))
            break;
        // On success length holds the name's length without the terminator, so the string is built
        // from it.
        names.emplace_back(name, length);
    }
    return names;
}

// Same walk as subkeys, over value names. Type, data and size are passed as null so only the names
// are fetched.
std::vector<std::string> value_names(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        const LONG rc = RegEnumValue(key, i, name, &length, nullptr, nullptr, nullptr);
        if (rc == L(ERROR_NO_MORE_ITEMS))
            break;
        EXPECT_EQ(L(ERROR_SUCCESS), rc);
        if (rc != L(ERROR_SUCCESS))
            break;
        names.emplace_back(name, length);
    }
    return names;
}

TEST_F(RegistryTest, SubkeysComeInCaseInsensitiveOrderWithTheirOwnCase)
{
    // The expected order is "0001", "Alpha", "alpha2", "beta", "GAMMA", "Zed", "_x". This matches
    // comparing uppercased names byte by byte: '_' (0x5F) sorts after 'Z' (0x5A), so "_x" comes
    // last, though it would sort before every lowercase letter.
    for (const char* name : {"beta", "_x", "Alpha", "GAMMA", "alpha2", "Zed", "0001"})
        RegCloseKey(create(name));
    RegCloseKey(create("ALPHA"));  // opens Alpha: no new key, no new case
    EXPECT_EQ(subkeys(key_), (std::vector<std::string>{"0001", "Alpha", "alpha2", "beta", "GAMMA",
                                                       "Zed", "_x"}));
}

// Values keep the order they were first set in. Setting "a" overwrites "A" in place, keeping the
// position and the spelling "A". After "B" is deleted, setting "b" again adds it at the end.
TEST_F(RegistryTest, ValuesComeInTheOrderFirstSetWithTheirFirstCase)
{
    set(key_, "b", REG_SZ, "1");
    set(key_, "A", REG_SZ, "2");
    set(key_, "c", REG_SZ, "3");
    set(key_, "a", REG_SZ, "4");  // overwrites A in place
    EXPECT_EQ(value_names(key_), (std::vector<std::string>{"b", "A", "c"}));
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteValue(key_, "B"));
    set(key_, "b", REG_SZ, "5");
    EXPECT_EQ(value_names(key_), (std::vector<std::string>{"A", "c", "b"}));
}

TEST_F(RegistryTest, EnumerationReportsShortBuffersWithoutWritingThem)
{
    RegCloseKey(create("Subkey"));
    set(key_, "Value", REG_BINARY, "1234567");

    char name[16];
    std::memset(name, kSentinel, sizeof name);
    // length counts characters including the terminator, so 6 is one short for "Subkey". The call
    // must leave length at 6 and write nothing into name.
    DWORD length = 6;  // "Subkey" without room for the terminator
    EXPECT_EQ(L(ERROR_MORE_DATA), RegEnumKeyEx(key_, 0, name, &length));
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(static_cast<BYTE>(name[0]), kSentinel);
    // With room for 7 the call succeeds and returns 6, the length without the terminator. The
    // terminator goes into name[6], and name[7] must still be the sentinel.
    length = 7;
    EXPECT_EQ(L(ERROR_SUCCESS), RegEnumKeyEx(key_, 0, name, &length));
    EXPECT_EQ(length, 6u);
    EXPECT_STREQ(name, "Subkey");
    EXPECT_EQ(static_cast<BYTE>(name[7]), kSentinel);
    EXPECT_EQ(L(ERROR_NO_MORE_ITEMS), RegEnumKeyEx(key_, 1, name, &length));

    // The value's name does not fit: nothing is written.
    std::memset(name, kSentinel, sizeof name);
    BYTE data[16];
    std::memset(data, kSentinel, sizeof data);
    // "Value" needs 6 characters with its terminator, so 5 is too short. Nothing is written into
    // name or data, and size keeps the offered 16.
    length = 5;
    DWORD size = sizeof data;
    DWORD type = kUntouched;
    EXPECT_EQ(L(ERROR_MORE_DATA), RegEnumValue(key_, 0, name, &length, &type, data, &size));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(size, sizeof data);
    EXPECT_EQ(static_cast<BYTE>(name[0]), kSentinel);
    EXPECT_EQ(data[0], kSentinel);

    // The data does not fit: the size needed and the type come back, no name and no data.
    length = sizeof name;
    size = 6;
    EXPECT_EQ(L(ERROR_MORE_DATA), RegEnumValue(key_, 0, name, &length, &type, data, &size));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(length, sizeof name);
    EXPECT_EQ(static_cast<BYTE>(name[0]), kSentinel);
    EXPECT_EQ(data[0], kSentinel);

    // With both buffers large enough, the name, its length without terminator, the size and the 7
    // data bytes all come back, and data[7] stays the sentinel.
    size = sizeof data;
    EXPECT_EQ(L(ERROR_SUCCESS), RegEnumValue(key_, 0, name, &length, &type, data, &size));
    EXPECT_EQ(length, 5u);
    EXPECT_STREQ(name, "Value");
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::memcmp(data, "1234567", 7), 0);
    EXPECT_EQ(data[7], kSentinel);
    EXPECT_EQ(L(ERROR_NO_MORE_ITEMS), RegEnumValue(key_, 1, name, &length, &type, data, &size));
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndMeasures)
{
    RegCloseKey(create("abc"));
    RegCloseKey(create("abcdefg"));
    set(key_, "n", REG_BINARY, "123456789");
    set(key_, "longer", REG_BINARY, "1");
    // The maxima come from different entries: 7 from the subkey "abcdefg", 6 from the value name
    // "longer", and 9 from the data of value "n".
    DWORD sub_keys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
    ASSERT_EQ(L(ERROR_SUCCESS),
              RegQueryInfoKey(key_, &sub_keys, &max_sub, &values, &max_name, &max_data));
    EXPECT_EQ(sub_keys, 2u);
    EXPECT_EQ(max_sub, 7u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(max_name, 6u);
    EXPECT_EQ(max_data, 9u);
}

// ---- deleting ----

TEST_F(RegistryTest, DeletingKeys)
{
    RegCloseKey(create("Tree\\Leaf\\Deeper"));
    HKEY tree = create("Tree");
    set(tree, "v", REG_SZ, "x");
    // RegDeleteKey refuses a key that still has subkeys, and refuses the predefined root itself
    // given an empty path.
    EXPECT_EQ(L(ERROR_ACCESS_DENIED), RegDeleteKey(key_, "Tree"));  // has subkeys
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), RegDeleteKey(key_, "Nope"));
    EXPECT_EQ(L(ERROR_ACCESS_DENIED), RegDeleteKey(HKEY_LOCAL_MACHINE, ""));
    // The path is matched without case, and the tree is taken down from its deepest key upward.
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteKey(key_, "tree\\leaf\\deeper"));
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteKey(key_, "Tree\\Leaf"));
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteKey(key_, "Tree"));
    // The tree handle stays open after its key is deleted, but every call through it now answers
    // ERROR_KEY_DELETED.
    EXPECT_EQ(L(ERROR_KEY_DELETED), RegSetValueEx(tree, "v", REG_SZ, nullptr, 0));
    RegCloseKey(tree);

    RegCloseKey(create("T2\\A\\B"));
    tree = create("T2");
    set(tree, "kept?", REG_SZ, "no");
    // With an empty subkey name RegDeleteTree removes every subkey and value of T2 but keeps T2,
    // so the same handle can still create A\B below it.
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteTree(tree, ""));  // empties T2, keeps it
    EXPECT_TRUE(subkeys(tree).empty());
    EXPECT_TRUE(value_names(tree).empty());
    RegCloseKey(create("A\\B", tree));
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteTree(key_, "T2"));
    // Once T2 is gone a second RegDeleteTree reports ERROR_FILE_NOT_FOUND. The scratch key is then
    // empty, because Tree and T2 were both removed.
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), RegDeleteTree(key_, "T2"));
    EXPECT_TRUE(subkeys(key_).empty());
    RegCloseKey(tree);
}

TEST_F(RegistryTest, ABatchTakesEffectWholeOrNotAtAll)
{
    HKEY table = create("Table");
    set(table, "old", REG_SZ, "1");
    std::string bytes;
    // A failing body: none of its writes stay.
    EXPECT_EQ(L(ERROR_INVALID_FUNCTION), RegRunInTransaction([&] {
                  set(table, "new", REG_SZ, "2");
                  RegDeleteValue(table, "old");
                  return L(ERROR_INVALID_FUNCTION);
              }));
    EXPECT_EQ(L(ERROR_SUCCESS), get(table, "old", nullptr, &bytes));
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), get(table, "new", nullptr, &bytes));

    // A call that fails inside a batch leaves the others; a key the batch deletes is gone for
    // the handles the batch used before.
    HKEY doomed = create("Table\\Doomed");
    // A call that fails inside the body does not abort it, and a body returning ERROR_SUCCESS
    // keeps all its other writes. A key deleted by RegDeleteTree inside the batch already answers
    // ERROR_KEY_DELETED through an older handle before the batch ends, and still does afterwards.
    EXPECT_EQ(L(ERROR_SUCCESS), RegRunInTransaction([&] {
                  EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), RegDeleteValue(table, "missing"));
                  set(table, "new", REG_SZ, "2");
                  set(doomed, "v", REG_SZ, "x");  // the last key the batch found
                  EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteTree(table, "Doomed"));
                  EXPECT_EQ(L(ERROR_KEY_DELETED), RegSetValueEx(doomed, "w", REG_SZ, nullptr, 0));
                  return L(ERROR_SUCCESS);
              }));
    EXPECT_EQ(L(ERROR_SUCCESS), get(table, "new", nullptr, &bytes));
    EXPECT_EQ(bytes, "2");
    EXPECT_EQ(L(ERROR_KEY_DELETED), get(doomed, "v", nullptr, &bytes));
}

TEST_F(RegistryTest, AKeyDeletedWhileOpenAnswersKeyDeleted)
{
    HKEY child = create("Victim\\Child");
    HKEY victim = create("Victim");
    set(child, "v", REG_SZ, "x");
    ASSERT_EQ(L(ERROR_SUCCESS), RegDeleteTree(key_, "Victim"));
    // A new key of the same name is not the key the handles were opened on.
    HKEY again = create("Victim\\Child");
    for (HKEY gone : {child, victim}) {
        BYTE data[8];
        DWORD size = sizeof data;
        char name[8];
        DWORD length = sizeof name;
        HKEY sub = nullptr;
        // Every call through a handle on a deleted key answers ERROR_KEY_DELETED, including
        // opening the key itself with an empty path. Only RegCloseKey succeeds.
        EXPECT_EQ(L(ERROR_KEY_DELETED), RegQueryValueEx(gone, "v", nullptr, data, &size));
        EXPECT_EQ(L(ERROR_KEY_DELETED), RegSetValueEx(gone, "v", REG_SZ, data, 1));
        EXPECT_EQ(L(ERROR_KEY_DELETED), RegDeleteValue(gone, "v"));
        EXPECT_EQ(L(ERROR_KEY_DELETED), RegEnumKeyEx(gone, 0, name, &length));
        EXPECT_EQ(L(ERROR_KEY_DELETED),
                  RegEnumValue(gone, 0, name, &length, nullptr, nullptr, nullptr));
        EXPECT_EQ(L(ERROR_KEY_DELETED),
                  RegQueryInfoKey(gone, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(L(ERROR_KEY_DELETED), RegCreateKeyEx(gone, "New", KEY_READ, &sub, nullptr));
        EXPECT_EQ(L(ERROR_KEY_DELETED), RegOpenKeyEx(gone, "", KEY_READ, &sub));
        EXPECT_EQ(L(ERROR_SUCCESS), RegCloseKey(gone));
    }
    EXPECT_TRUE(value_names(again).empty());
    RegCloseKey(again);
}

// ---- the database ----

TEST_F(RegistryTest, DatabaseFilesArePrivateWhateverTheUmask)
{
    // With umask 0, new files would get whatever mode they were created with. The registry must
    // still leave all three database files at 0600.
    const mode_t old_mask = ::umask(0);
    use_root("wide-open");
    // The first call after switching roots creates the database under the new root while umask is
    // still 0.
    HKEY key = create("SOFTWARE\\X", HKEY_LOCAL_MACHINE);
    set(key, "v", REG_SZ, "x");
    RegCloseKey(key);
    ::umask(old_mask);
    for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((root_ / file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

TEST_F(RegistryTest, ALinkPlantedForTheDatabaseIsNeverFollowed)
{
    // The root is checked once per thread; the open itself must not follow a link planted later.
    use_root("planted");
    ASSERT_EQ(host_root(), root_);
    // The outside file is empty and has mode 0640, so any write to it or any change of its mode by
    // the registry would show up below.
    const fs::path outside = base_ / "outside.db";
    std::ofstream(outside).close();
    ASSERT_EQ(::chmod(outside.c_str(), 0640), 0);
    fs::create_symlink(outside, root_ / "registry.db");
    HKEY key = nullptr;
    // Any failing status is accepted. The checks that follow require that the target stayed empty
    // at mode 0640, that no WAL file appeared beside it and that the link itself was not replaced.
    EXPECT_NE(L(ERROR_SUCCESS),
              RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", KEY_ALL_ACCESS, &key, nullptr));
    EXPECT_EQ(fs::file_size(outside), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(fs::exists(base_ / "outside.db-wal"));
    EXPECT_TRUE(fs::is_symlink(root_ / "registry.db"));
}

TEST_F(RegistryTest, EachHostRootHasItsOwnRegistry)
{
    set(key_, "where", REG_SZ, "first");
    // first keeps the original root, because use_root changes root_. key_ was opened under first.
    const fs::path first = root_;
    use_root("second");
    DWORD type = 0;
    std::string bytes;
    HKEY key = nullptr;
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND),
              RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_READ, &key));
    // key_ belongs to the first root, so under the second root it is refused as an invalid handle
    // instead of reaching another database.
    EXPECT_EQ(L(ERROR_INVALID_HANDLE), get(key_, "where", &type, &bytes));  // first root's handle
    key = create("SOFTWARE\\Test", HKEY_LOCAL_MACHINE);
    set(key, "where", REG_SZ, "second");
    RegCloseKey(key);
    // Going back to the first root makes key_ valid again, and its value is still "first",
    // untouched by the second root's write.
    setenv("ORBX_HOST", first.c_str(), 1);
    ASSERT_EQ(L(ERROR_SUCCESS), get(key_, "where", &type, &bytes));
    EXPECT_EQ(bytes, "first");
}

TEST_F(RegistryTest, AnUnreadableDatabaseIsAnIoFailure)
{
    use_root("broken");
    fs::create_directories(root_);
    // 8192 plain 'x' bytes cannot be read as a database, so both create and open report
    // ERROR_REGISTRY_IO_FAILED.
    std::ofstream(root_ / "registry.db") << std::string(8192, 'x');
    HKEY key = nullptr;
    EXPECT_EQ(L(ERROR_REGISTRY_IO_FAILED),
              RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &key, nullptr));
    EXPECT_EQ(L(ERROR_REGISTRY_IO_FAILED),
              RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &key));
}

// ---- concurrency ----

TEST_F(RegistryTest, ThreadsOfOneProcessShareTheRegistry)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    // Each thread only increments its own slot, so the array needs no lock. The join below makes
    // all the counts visible before they are compared.
    std::array<int, kThreads> failures{};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                HKEY key = nullptr;
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                // Each round opens the shared key anew, writes a name unique to the thread and
                // round, then closes it, so 4 × 100 = 400 distinct values must exist at the end.
                if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Shared", KEY_ALL_ACCESS,
                                   &key, nullptr) != L(ERROR_SUCCESS) ||
                    RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(name.data()),
                                  static_cast<DWORD>(name.size())) != L(ERROR_SUCCESS) ||
                    RegCloseKey(key) != L(ERROR_SUCCESS))
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, (std::array<int, kThreads>{}));
    HKEY shared = nullptr;
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(key_, "Shared", KEY_READ, &shared));
    EXPECT_EQ(value_names(shared).size(), static_cast<std::size_t>(kThreads * kRounds));
    RegCloseKey(shared);
}

// Waits for a child and returns its exit code, or -signal when a signal ended it.
int wait_child(pid_t pid)
{
    int status = 0;
    // waitpid is retried while a signal interrupts it. The result is the exit code, or the negated
    // signal number: a child ended by SIGKILL gives -SIGKILL.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string payload(int process, int round)
{
    // The tail of dots varies the data length with round: round 53 gets 3 dots. The longest
    // payload, "process 3 round 59" (18 characters) plus 49 dots, is 67 bytes, within the 128-byte
    // read buffer in hammer.
    return "process " + std::to_string(process) + " round " + std::to_string(round) +
           std::string(static_cast<std::size_t>(round % 50), '.');
}

// What one of the four processes does: every call on the same key, all must succeed. Uses the
// handle the parent opened before the fork, as a child may.
int hammer(HKEY inherited, int process)
{
    constexpr int kRounds = 60;
    int failures = 0;
    // Adds one failure for each call that does not return ERROR_SUCCESS.
    auto count = [&failures](LONG rc) { failures += rc != L(ERROR_SUCCESS); };
    for (int round = 0; round < kRounds; ++round) {
        HKEY key = nullptr;
        count(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Hammer", KEY_ALL_ACCESS, &key,
                             nullptr));
        const std::string mine = payload(process, round);
        const std::string name = "p" + std::to_string(process) + "r" + std::to_string(round);
        count(RegSetValueEx(key, name, REG_BINARY, reinterpret_cast<const BYTE*>(mine.data()),
                            static_cast<DWORD>(mine.size())));
        // Every process writes "last" in every round, so it is the value they contend on. Its
        // final content is not checked.
        count(RegSetValueEx(key, "last", REG_BINARY, reinterpret_cast<const BYTE*>(mine.data()),
                            static_cast<DWORD>(mine.size())));
        char back[128];
        DWORD size = sizeof back;
        // Each process reads back its own value and counts a mismatch as a failure.
        count(RegQueryValueEx(key, name, nullptr, reinterpret_cast<BYTE*>(back), &size));
        failures += std::string(back, size) != mine;
        HKEY sub = nullptr;
        const std::string sub_name = "Sub" + std::to_string(process);
        // The subkey is created, closed and deleted again in the same round, so none should remain
        // once all processes finish.
        count(RegCreateKeyEx(key, sub_name, KEY_ALL_ACCESS, &sub, nullptr));
        count(RegCloseKey(sub));
        count(RegDeleteKey(key, sub_name));
        count(RegCloseKey(key));
        DWORD values = 0;
        // The handle opened before the fork is queried every round, so it must keep working inside
        // the child.
        count(RegQueryInfoKey(inherited, nullptr, nullptr, &values, nullptr, nullptr));
    }
    return failures;
}

TEST_F(RegistryTest, FourProcessesWritingTheSameKeyLoseNothing)
{
    constexpr int kProcesses = 4;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The failure count is capped at 100 to fit the 8-bit exit status. _exit ends the child
        // without running the test framework's shutdown or static destructors.
        if (pid == 0)
            ::_exit(std::min(hammer(key_, p), 100));
        children.push_back(pid);
    }
    for (pid_t pid : children)
        EXPECT_EQ(wait_child(pid), 0) << "failed calls in child " << pid;

    HKEY key = nullptr;
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(key_, "Hammer", KEY_READ, &key));
    // Each of the 4 processes wrote 60 named values, so all 240 must be present with their own
    // payloads.
    for (int p = 0; p < kProcesses; ++p) {
        for (int round = 0; round < 60; ++round) {
            DWORD type = 0;
            std::string bytes;
            const std::string name = "p" + std::to_string(p) + "r" + std::to_string(round);
            ASSERT_EQ(L(ERROR_SUCCESS), get(key, name, &type, &bytes)) << name;
            EXPECT_EQ(bytes, payload(p, round));
        }
    }
    EXPECT_TRUE(subkeys(key).empty());
    RegCloseKey(key);
}

// A child's registry must hold its own locks on the database: when the parent then closes its
// connection (as it does on leaving this host root), the parent must not take the database for
// unused and fold the log away under the child, whose writes would be lost.
TEST_F(RegistryTest, AChildsWritesSurviveTheParentClosingItsConnection)
{
    set(key_, "parent", REG_SZ, "before fork");
    // Two pipes order the steps. The child first reads through key_, which opens its own
    // connection, and signals 'r'. The parent then writes, switches roots and closes its
    // connection, and only then sends 'g' so the child writes its 20 values.
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char byte = 0;
        DWORD size = 0;
        // Reading the size only makes the child open the database before it reports that it is
        // ready.
        int failures = RegQueryValueEx(key_, "parent", nullptr, nullptr, &size) != L(ERROR_SUCCESS);
        failures += ::write(to_parent[1], "r", 1) != 1;
        failures += ::read(to_child[0], &byte, 1) != 1;
        for (int i = 0; i < 20; ++i) {
            const std::string name = "child" + std::to_string(i);
            failures += RegSetValueEx(key_, name, REG_SZ, reinterpret_cast<const BYTE*>(name.data()),
                                      static_cast<DWORD>(name.size())) != L(ERROR_SUCCESS);
        }
        ::_exit(std::min(failures, 100));
    }
    char byte = 0;
    ASSERT_EQ(::read(to_parent[0], &byte, 1), 1);
    set(key_, "parent", REG_SZ, "after fork");  // the parent's connection, opened again
    const fs::path first = root_;
    // Switching roots closes the parent's connection to the first database; the create on the new
    // root makes that happen before the child is released.
    use_root("elsewhere");  // and closed here
    RegCloseKey(create("SOFTWARE\\Elsewhere", HKEY_LOCAL_MACHINE));
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    EXPECT_EQ(wait_child(pid), 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
        ::close(fd);

    // After the child exits, the parent returns to the first root and expects all 20 of the
    // child's values there.
    setenv("ORBX_HOST", first.c_str(), 1);
    for (int i = 0; i < 20; ++i) {
        const std::string name = "child" + std::to_string(i);
        DWORD type = 0;
        std::string bytes;
        ASSERT_EQ(L(ERROR_SUCCESS), get(key_, name, &type, &bytes)) << name;
        EXPECT_EQ(bytes, name);
    }
}

// A writer that rewrites 50 values generation after generation, each value stamped with its
// generation throughout, and reports each finished generation on the pipe.
[[noreturn]] void rewrite_forever(int report)
{
    // Exit codes 2, 3 and 4 tell which call failed. In the parent any of them makes wait_child
    // return something other than -SIGKILL.
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Crash", KEY_ALL_ACCESS, &key,
                       nullptr) != L(ERROR_SUCCESS))
        ::_exit(2);
    for (std::uint32_t generation = 1;; ++generation) {
        for (int i = 0; i < 50; ++i) {
            // Each value is 2000 bytes, all equal to the low byte of the generation, except that
            // the first 4 bytes hold the whole 32-bit generation. A value mixing two generations
            // can therefore be detected.
            std::vector<BYTE> data(2000, static_cast<BYTE>(generation));
            std::memcpy(data.data(), &generation, sizeof generation);
            if (RegSetValueEx(key, "v" + std::to_string(i), REG_BINARY, data.data(),
                              static_cast<DWORD>(data.size())) != L(ERROR_SUCCESS))
                ::_exit(3);
        }
        const char done = 'g';
        // One byte is written after all 50 values of a generation are set, so each byte read by
        // the parent stands for one finished generation.
        if (::write(report, &done, 1) != 1)
            ::_exit(4);
    }
}

TEST_F(RegistryTest, AWriterKilledMidWayLeavesAConsistentDatabase)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipe_fds[0]);
        rewrite_forever(pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    char generations[3];
    std::size_t got = 0;
    // read may return fewer bytes than asked, so the loop collects three reports. A result of 0 or
    // less means the writer closed the pipe or died.
    while (got < sizeof generations) {
        const ssize_t n = ::read(pipe_fds[0], generations + got, sizeof generations - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::kill(pid, SIGKILL);
    EXPECT_EQ(wait_child(pid), -SIGKILL);
    ::close(pipe_fds[0]);
    ASSERT_EQ(got, sizeof generations) << "the writer stopped early";

    // SQLite opens the file directly after the kill, and its integrity check must report "ok".
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((root_ / "registry.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    // Each value is whole, of one generation; the values written before the kill are one
    // generation ahead of those after it.
    HKEY key = nullptr;
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(key_, "Crash", KEY_ALL_ACCESS, &key));
    // Values are written v0 to v49 in order, so their generations must not rise along that order.
    // previous starts at the largest value so the first comparison always holds. Example: killed
    // while writing generation 7 after v19 was written, v0 to v19 hold 7 and v20 to v49 hold 6.
    std::uint32_t previous = UINT32_MAX;
    std::uint32_t newest = 0;
    for (int i = 0; i < 50; ++i) {
        DWORD type = 0;
        std::string bytes;
        ASSERT_EQ(L(ERROR_SUCCESS), get(key, "v" + std::to_string(i), &type, &bytes));
        ASSERT_EQ(bytes.size(), 2000u);
        std::uint32_t generation = 0;
        std::memcpy(&generation, bytes.data(), sizeof generation);
        EXPECT_TRUE(std::all_of(bytes.begin() + 4, bytes.end(), [&](char b) {
            return static_cast<BYTE>(b) == static_cast<BYTE>(generation);
        })) << "value " << i << " is torn";
        EXPECT_LE(generation, previous) << "value " << i;
        previous = generation;
        newest = std::max(newest, generation);
    }
    // The last value is at least generation 3, because three generations were reported. It trails
    // the newest by no more than one.
    EXPECT_GE(previous, 3u);
    EXPECT_LE(newest - previous, 1u);
    set(key, "after", REG_SZ, "usable");
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(L(ERROR_SUCCESS), get(key, "after", &type, &bytes));
    EXPECT_EQ(bytes, "usable");
    RegCloseKey(key);
}

// ---- depth ----

// "N\N\...": count names.
std::string chain(std::size_t count, const char* name = "N")
{
    // chain(3, "D") gives D\D\D, and a count of 0 gives an empty path.
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? "\\" : "") + std::string(name);
    return path;
}

TEST_F(RegistryTest, KeysDeeperThan512LevelsAreRefusedAndNothingOfThePathIsMade)
{
    // key_ is HKLM\SOFTWARE\Test, two levels down.
    const struct {
        const char* what;
        HKEY from;
        std::size_t levels;
        DWORD result;
    } cases[] = {
        {"512 levels from the root", HKEY_LOCAL_MACHINE, 512, ERROR_SUCCESS},
        {"513 levels from the root", HKEY_LOCAL_MACHINE, 513, ERROR_INVALID_PARAMETER},
        {"to level 512 from a key", key_, 510, ERROR_SUCCESS},
        {"to level 513 from a key", key_, 511, ERROR_INVALID_PARAMETER},
        {"513 levels in the user's hive", HKEY_CURRENT_USER, 513, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = chain(c.levels, "D");
        HKEY key = nullptr;
        ASSERT_EQ(L(c.result), RegCreateKeyEx(c.from, path, KEY_ALL_ACCESS, &key, nullptr));
        if (c.result == ERROR_SUCCESS) {
            RegCloseKey(key);
            ASSERT_EQ(L(ERROR_SUCCESS), RegDeleteTree(c.from, "D"));
            continue;
        }
        EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), RegOpenKeyEx(c.from, "D", KEY_READ, &key));
    }
    // One more level below the deepest key is refused; the deepest key itself works.
    HKEY deepest = nullptr;
    // The deepest allowed key can be created, can hold values and can be reopened, but a create
    // below it is refused. The final RegDeleteTree removes the whole N chain from the root.
    ASSERT_EQ(L(ERROR_SUCCESS), RegCreateKeyEx(HKEY_LOCAL_MACHINE, chain(512), KEY_ALL_ACCESS,
                                               &deepest, nullptr));
    HKEY below = nullptr;
    EXPECT_EQ(L(ERROR_INVALID_PARAMETER),
              RegCreateKeyEx(deepest, "More", KEY_ALL_ACCESS, &below, nullptr));
    set(deepest, "v", REG_SZ, "deep");
    RegCloseKey(deepest);
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_LOCAL_MACHINE, chain(512), KEY_READ, &deepest));
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(L(ERROR_SUCCESS), get(deepest, "v", &type, &bytes));
    EXPECT_EQ(bytes, "deep");
    RegCloseKey(deepest);
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteTree(HKEY_LOCAL_MACHINE, "N"));
}

// A registry file written by another program may hold keys deeper than any this registry makes.
// Such a key is refused as a corrupt database when opened, so a walk over the tree stops at the
// limit with that error, whatever depth the file holds, instead of growing with it.
TEST_F(RegistryTest, AKeyTheFileHoldsPastTheDepthLimitIsACorruptDatabase)
{
    // DeepTop is HKLM\SOFTWARE\Test\DeepTop, level 3.
    HKEY top = create("DeepTop", key_);  // level 3
    RegCloseKey(top);
    sqlite3* db = nullptr;
    // The keys table is written directly, bypassing the registry API. Each row holds parent, name
    // and fold, the folded name used for lookup, which is why DeepTop is found by 'DEEPTOP'.
    ASSERT_EQ(sqlite3_open((root_ / "registry.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* find = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE fold = 'DEEPTOP'", -1, &find, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(find), SQLITE_ROW);
    sqlite3_int64 parent = sqlite3_column_int64(find, 0);
    sqlite3_finalize(find);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, fold) VALUES(?, 'k', 'K')", -1, &insert, nullptr),
              SQLITE_OK);
    // 3000 'k' keys are chained, each the child of the one before. Running them between one BEGIN
    // and COMMIT puts every insert in a single transaction.
    for (int level = 0; level < 3000; ++level) {
        sqlite3_bind_int64(insert, 1, parent);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
        parent = sqlite3_last_insert_rowid(db);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // Level 512 opens, 513 does not.
    HKEY level = nullptr;
    // DeepTop at level 3 plus 509 'k' names reaches level 512, which opens. The next 'k' would be
    // level 513 and is refused with ERROR_BADDB.
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(key_, "DeepTop\\" + chain(509, "k"), KEY_READ, &level));
    HKEY below = nullptr;
    EXPECT_EQ(L(ERROR_BADDB), RegOpenKeyEx(level, "k", KEY_READ, &below));
    RegCloseKey(level);

    const fs::path file = base_ / "deep.reg";
    // Exporting DeepTop walks the deep chain and stops with ERROR_BADDB at the limit.
    EXPECT_EQ(L(ERROR_BADDB), RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\DeepTop", file,
                                           RegFileFormat::Version5));
}

// ---- names over all of Unicode ----

TEST_F(RegistryTest, NamesCompareWithoutCaseOverUnicodeAndKeepTheirFirstCase)
{
    const struct {
        const char* what;
        std::string first;
        std::string second;
        bool same;
    } cases[] = {
        {"ASCII", "Alpha", "aLPHA", true},
        {"Latin-1", "caf\xc3\xa9", "CAF\xc3\x89", true},                                 // é É
        {"Cyrillic", "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", "\xd0\x9a\xd0\x9b\xd0\xae\xd0\xa7", true},  // ключ КЛЮЧ
        {"Greek", "\xce\xb1\xce\xb2", "\xce\x91\xce\x92", true},                            // αβ ΑΒ
        {"sharp s stays itself", "stra\xc3\x9f" "e", "STRASSE", false},
        {"beyond the BMP units do not fold", "\xf0\x90\x90\xa8", "\xf0\x90\x90\x80", false},  // 𐐨 𐐀
        {"not UTF-8", "x\xe9", "X\xc9", false},
        // Windows' table maps a letter only where its capital maps back to it.
        {"dotless i and I", "\xc4\xb1", "I", false},                       // ı I
        {"long s and S", "\xc5\xbf", "S", false},                          // ſ S
        {"final sigma and capital sigma", "\xcf\x82", "\xce\xa3", false},  // ς Σ
        {"sigma and capital sigma", "\xcf\x83", "\xce\xa3", true},         // σ Σ
        {"title-case dz and capital DZ", "\xc7\x85", "\xc7\x84", false},   // ǅ Ǆ
        {"small dz and capital DZ", "\xc7\x86", "\xc7\x84", true},         // ǆ Ǆ
        {"beta symbol and capital beta", "\xcf\x90", "\xce\x92", false},   // ϐ Β
        {"micro sign and capital mu", "\xc2\xb5", "\xce\x9c", false},      // µ Μ
        {"mu and capital mu", "\xce\xbc", "\xce\x9c", true},               // μ Μ
    };
    // The key and a value are first made under the first spelling, then create is called with the
    // second. Equal names must open the existing key, read its value under the second spelling and
    // overwrite it while keeping the first spelling. Different names must give a second key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool same = c.same;
        HKEY first = create(c.first);
        set(first, c.first, REG_SZ, "one");
        HKEY second = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(L(ERROR_SUCCESS),
                  RegCreateKeyEx(key_, c.second, KEY_ALL_ACCESS, &second, &disposition));
        EXPECT_EQ(disposition, same ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY);
        DWORD type = 0;
        std::string bytes;
        EXPECT_EQ(L(same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND), get(second, c.second, &type, &bytes));
        if (same) {
            EXPECT_EQ(bytes, "one");
            set(second, c.second, REG_SZ, "two");  // the same value, keeping its first name
            EXPECT_EQ(value_names(first), std::vector<std::string>{c.first});
            EXPECT_EQ(subkeys(key_), std::vector<std::string>{c.first});
        } else {
            EXPECT_EQ(subkeys(key_).size(), 2u);
        }
        RegCloseKey(first);
        RegCloseKey(second);
        // An empty subkey name empties the scratch key but keeps key_ open, so every case starts
        // with no subkeys.
        ASSERT_EQ(L(ERROR_SUCCESS), RegDeleteTree(key_, ""));
    }
}

TEST_F(RegistryTest, FoldingDoesNotDependOnTheProcessLocale)
{
    // The current locale name is copied into a std::string, because the pointer setlocale returns
    // may be overwritten by the next setlocale call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        // A locale missing on the system is skipped rather than failed.
        if (!std::setlocale(LC_ALL, locale))
            continue;
        EXPECT_EQ(RegFoldName("caf\xc3\xa9 \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87"),
                  "CAF\xc3\x89 \xd0\x9a\xd0\x9b\xd0\xae\xd0\xa7");
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// A registry.db as the first version of the registry wrote it: NOCASE names, HKEY_CURRENT_USER
// a root of its own.
void write_first_version_database(const fs::path& file)
{
    // Writes the layout the registry is expected to migrate. The names use SQLite's NOCASE
    // collation, which folds only ASCII letters, so rows 6 and 7, whose names differ only in a
    // non-ASCII letter's case, can coexist under one parent. Row 10 is inserted and then deleted,
    // so AUTOINCREMENT has already used id 10. user_version 1 marks the layout.
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const char* sql = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,
                  name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));
CREATE INDEX keys_order ON keys(parent, upper(name));
CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,
                  type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, name));
INSERT INTO keys(id, parent, name) VALUES (1, 0, 'HKEY_LOCAL_MACHINE'), (2, 0, 'HKEY_CURRENT_USER');
INSERT INTO keys(id, parent, name) VALUES (3, 1, 'SOFTWARE'), (4, 3, 'Old'), (5, 2, 'Software'),
    (6, 3, 'caf' || char(233)), (7, 3, 'CAF' || char(201)), (8, 6, 'A'), (9, 7, 'B'), (10, 3, 'Gone');
DELETE FROM keys WHERE id = 10;
INSERT INTO vals(key, name, type, data) VALUES (4, 'v', 1, CAST('old' AS BLOB)),
    (5, 'user', 1, CAST('mine' AS BLOB)), (6, 'x', 1, CAST('first' AS BLOB)),
    (7, 'X', 1, CAST('second' AS BLOB)), (7, 'y', 1, CAST('kept' AS BLOB));
PRAGMA user_version = 1;
)";
    char* error = nullptr;
    // The error text is printed when there is one, and sqlite3_free does nothing with a null
    // pointer.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST_F(RegistryTest, ADatabaseOfTheFirstVersionIsMigratedAndKeepsItsKeys)
{
    use_root("old");
    write_first_version_database(root_ / "registry.db");
    DWORD type = 0;
    std::string bytes;
    HKEY old = nullptr;
    // After migration the old key is found under a different case, and its value is read back
    // under a different case too.
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\OLD", KEY_ALL_ACCESS, &old));
    EXPECT_EQ(L(ERROR_SUCCESS), get(old, "V", &type, &bytes));
    EXPECT_EQ(bytes, "old");
    RegCloseKey(old);
    HKEY user = nullptr;
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE", KEY_READ, &user));
    EXPECT_EQ(L(ERROR_SUCCESS), get(user, "user", &type, &bytes));
    EXPECT_EQ(bytes, "mine");
    RegCloseKey(user);
    // "café" and "CAFÉ" were two keys; they are one now, with the subkeys of both and the value
    // first set of each name.
    HKEY cafe = nullptr;
    ASSERT_EQ(L(ERROR_SUCCESS),
              RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\caf\xc3\x89", KEY_ALL_ACCESS, &cafe));
    // The merged key has subkey A from row 6 and B from row 7. It has value names x and y, where x
    // is row 6's value and X from row 7 did not replace it.
    EXPECT_EQ(subkeys(cafe), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(value_names(cafe), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(L(ERROR_SUCCESS), get(cafe, "X", &type, &bytes));
    EXPECT_EQ(bytes, "first");
    RegCloseKey(cafe);
    // New keys never take an id a deleted key had.
    HKEY fresh = create("Fresh", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(L(ERROR_SUCCESS), RegCloseKey(fresh));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "registry.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT max(id) FROM keys", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The new key must get an id above 10, so the id of the deleted row 10 is not reused.
    EXPECT_GT(sqlite3_column_int64(stmt, 0), 10);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// The second version folded variant letters as their capitals: its database is folded again, so
// that "ı" and "I" are two keys and the one stored still opens.
TEST_F(RegistryTest, ADatabaseOfTheSecondVersionIsFoldedAgain)
{
    use_root("v2");
    // The key is created under root v2. Switching to host and calling the registry there makes it
    // stop using v2's database before the file is edited.
    RegCloseKey(create("\xc4\xb1", HKEY_LOCAL_MACHINE));  // ı
    use_root("host");
    RegCloseKey(create("Elsewhere", HKEY_LOCAL_MACHINE));  // the registry moves to another file
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((base_ / "v2" / "registry.db").c_str(), &db), SQLITE_OK);
        // Stores the fold 'I' for the key named by char(305) and marks the file with user_version
        // 2, the state the folding is to be redone from.
        EXPECT_EQ(sqlite3_exec(db, "UPDATE keys SET fold = 'I' WHERE name = char(305); PRAGMA user_version = 2;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    use_root("v2");
    HKEY key = nullptr;
    // After refolding, the stored key still opens by its own name, and creating "I" makes a new
    // key instead of opening it.
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_LOCAL_MACHINE, "\xc4\xb1", KEY_READ, &key));
    RegCloseKey(key);
    DWORD disposition = 0;
    ASSERT_EQ(L(ERROR_SUCCESS), RegCreateKeyEx(HKEY_LOCAL_MACHINE, "I", KEY_ALL_ACCESS, &key, &disposition));
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
}

// ---- the other predefined keys ----

TEST_F(RegistryTest, HkeyUsersHoldsTheCurrentUserAndTheDefaultUser)
{
    HKEY mine = create("Software\\Mine", HKEY_CURRENT_USER);
    set(mine, "v", REG_SZ, "by HKCU");
    RegCloseKey(mine);
    HKEY users = nullptr;
    // The key written through HKEY_CURRENT_USER is reached under HKEY_USERS\<kCurrentUserSid>,
    // with a path in another case.
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_USERS, std::string(kCurrentUserSid) +
                                                              "\\software\\mine",
                                             KEY_ALL_ACCESS, &users));
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(L(ERROR_SUCCESS), get(users, "v", &type, &bytes));
    EXPECT_EQ(bytes, "by HKCU");
    RegCloseKey(users);
    // HKEY_USERS lists exactly two subkeys, and its top level refuses creating or deleting keys. A
    // key made under .DEFAULT is not visible through HKEY_CURRENT_USER.
    EXPECT_EQ(subkeys(HKEY_USERS), (std::vector<std::string>{".DEFAULT", std::string(kCurrentUserSid)}));
    HKEY key = nullptr;
    EXPECT_EQ(L(ERROR_ACCESS_DENIED), RegCreateKeyEx(HKEY_USERS, "Other", KEY_ALL_ACCESS, &key, nullptr));
    EXPECT_EQ(L(ERROR_ACCESS_DENIED), RegDeleteTree(HKEY_USERS, std::string(kCurrentUserSid)));
    EXPECT_EQ(L(ERROR_ACCESS_DENIED), RegDeleteKey(HKEY_USERS, ".DEFAULT"));
    EXPECT_EQ(L(ERROR_ACCESS_DENIED), RegDeleteTree(HKEY_USERS, ""));
    RegCloseKey(create(".DEFAULT\\Software\\Default", HKEY_USERS));
    EXPECT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_USERS, "S-1-5-21-1000000000-1000000000-1000000000-1000\\Software\\Mine", KEY_READ, &key));
    RegCloseKey(key);
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Default", KEY_READ, &key));
}

TEST_F(RegistryTest, HkeyClassesRootReadsTheUsersClassesFirstAndWritesTheMachines)
{
    HKEY machine = create("SOFTWARE\\Classes\\.both", HKEY_LOCAL_MACHINE);
    set(machine, "", REG_SZ, "machine");
    RegCloseKey(machine);
    HKEY user = create("Software\\Classes\\.both", HKEY_CURRENT_USER);
    set(user, "", REG_SZ, "user");
    RegCloseKey(user);
    machine = create("SOFTWARE\\Classes\\.machine", HKEY_LOCAL_MACHINE);
    set(machine, "", REG_SZ, "machine only");
    RegCloseKey(machine);

    const struct {
        const char* path;
        const char* value;
    } reads[] = {{".both", "user"}, {".MACHINE", "machine only"}};
    // Reads through HKEY_CLASSES_ROOT prefer HKCU\Software\Classes and fall back to
    // HKLM\SOFTWARE\Classes, so .both reads "user" and .MACHINE reads "machine only".
    for (const auto& r : reads) {
        SCOPED_TRACE(r.path);
        HKEY key = nullptr;
        ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_CLASSES_ROOT, r.path, KEY_READ, &key));
        DWORD type = 0;
        std::string bytes;
        EXPECT_EQ(L(ERROR_SUCCESS), get(key, "", &type, &bytes));
        EXPECT_EQ(bytes, r.value);
        RegCloseKey(key);
    }
    // A new key goes to the machine's classes; one the user has is written there.
    HKEY key = create(".new\\shell", HKEY_CLASSES_ROOT);
    RegCloseKey(key);
    EXPECT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.new\\shell", KEY_READ, &key));
    RegCloseKey(key);
    key = create(".both", HKEY_CLASSES_ROOT);
    set(key, "w", REG_SZ, "written");
    RegCloseKey(key);
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Classes\\.both", KEY_READ, &key));
    EXPECT_EQ(L(ERROR_SUCCESS), get(key, "w", &type, &bytes));
    RegCloseKey(key);
    // Deleting .both through HKEY_CLASSES_ROOT removes the user's copy, and the machine's copy
    // then answers reads.
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteTree(HKEY_CLASSES_ROOT, ".both"));  // the user's
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_CLASSES_ROOT, ".both", KEY_READ, &key));
    EXPECT_EQ(L(ERROR_SUCCESS), get(key, "", &type, &bytes));
    EXPECT_EQ(bytes, "machine");
    RegCloseKey(key);
}

TEST_F(RegistryTest, HkeyCurrentConfigIsTheCurrentHardwareProfile)
{
    // A key made through HKEY_CURRENT_CONFIG lands under HKLM\SYSTEM\CurrentControlSet\Hardware
    // Profiles\Current, where a different-case name still finds the value with its type.
    HKEY key = create("Software\\Fonts", HKEY_CURRENT_CONFIG);
    set(key, "LogPixels", REG_DWORD, std::string("\x60\0\0\0", 4));
    RegCloseKey(key);
    ASSERT_EQ(L(ERROR_SUCCESS),
              RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts",
                           KEY_READ, &key));
    DWORD type = 0;
    std::string bytes;
    EXPECT_EQ(L(ERROR_SUCCESS), get(key, "LOGPIXELS", &type, &bytes));
    EXPECT_EQ(type, REG_DWORD);
    RegCloseKey(key);
    EXPECT_EQ(subkeys(HKEY_CURRENT_CONFIG), std::vector<std::string>{"Software"});
}

// ---- enumeration walks ----

TEST_F(RegistryTest, EnumeratingOnFromTheLastIndexMatchesEnumeratingByIndex)
{
    // Each name is both a subkey and a value. Subkeys enumerate in case-insensitive order, while
    // values keep their setting order.
    for (const char* name : {"b", "A", "d", "C", "e"}) {
        RegCloseKey(create(name));
        set(key_, name, REG_SZ, "x");
    }
    EXPECT_EQ(subkeys(key_), (std::vector<std::string>{"A", "b", "C", "d", "e"}));
    // Out of order, repeated and after a change: each index answers as an offset would.
    const struct {
        DWORD index;
        const char* name;
    } steps[] = {{3, "d"}, {4, "e"}, {1, "b"}, {2, "C"}, {2, "C"}, {0, "A"}, {1, "b"}};
    // Indexes are asked out of order and repeated, and each must still return the key at that
    // position of the sorted list.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.index);
        char name[16];
        DWORD length = sizeof name;
        ASSERT_EQ(L(ERROR_SUCCESS), RegEnumKeyEx(key_, step.index, name, &length));
        EXPECT_EQ(std::string(name, length), step.name);
    }
    // After "d" is deleted, the later values move up one place and the rest keep their order.
    EXPECT_EQ(L(ERROR_SUCCESS), RegDeleteValue(key_, "d"));
    EXPECT_EQ(value_names(key_), (std::vector<std::string>{"b", "A", "C", "e"}));
}

// A test may make the registry refuse a write: the refused call changes nothing, the others go on.
TEST_F(RegistryTest, AnInstalledWriteFaultRefusesOnlyTheWritesItNames)
{
    set(key_, "Kept", REG_SZ, std::string_view("old", 4));
    set(key_, "Other", REG_SZ, std::string_view("x", 2));
    // The hook is called with the value name and returns the status to refuse with, or
    // ERROR_SUCCESS to let the write through. It applies to both setting and deleting values. The
    // previous hook is returned so the test can put it back.
    const RegWriteFault previous = RegSetWriteFault([](std::string_view name) -> LONG {
        return name == "Kept" ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    });
    // sizeof fresh is 4, because the array keeps the string's terminator.
    const BYTE fresh[] = "new";
    EXPECT_EQ(RegSetValueEx(key_, "Kept", REG_SZ, fresh, sizeof fresh), L(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteValue(key_, "Kept"), L(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegSetValueEx(key_, "Free", REG_SZ, fresh, sizeof fresh), L(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteValue(key_, "Other"), L(ERROR_SUCCESS));
    // The hook is put back before the reads, so the checks below run with normal writes.
    RegSetWriteFault(previous);

    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(get(key_, "Kept", &type, &bytes), L(ERROR_SUCCESS));
    // The refused set left the 4-byte "old" with its terminator unchanged.
    EXPECT_EQ(bytes, std::string("old", 4));
    EXPECT_EQ(RegDeleteValue(key_, "Kept"), L(ERROR_SUCCESS)) << "removed, the fault is gone";
}

}  // namespace
