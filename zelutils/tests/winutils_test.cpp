/*
 * Exercises the Windows-style helpers in zelutils against the winhost emulation: error raising,
 * UTF-16 to ANSI conversion, string-resource loading, registry text reads, folder queries,
 * temporary files and writing a binary resource to disk. raisedCode turns a thrown win32_error
 * into its code, so each test compares codes directly. StringTableTest builds a ResourceModule of
 * string resources numbered from 100. HostTest gives the registry and file tests a temporary host
 * root and, in TearDown, undoes the global settings those tests change.
 */
#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/registry.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zelutils;
namespace fs = std::filesystem;

namespace {

// Runs call and returns the code of the win32_error it throws. If nothing is thrown it records a
// non-fatal failure and returns 0; any other exception type passes through to the test.
template <typename Call>
winhost::DWORD raisedCode(Call call)
{
    try {
        call();
    } catch (const win32_error& error) {
        return error.code();
    }
    ADD_FAILURE() << "nothing raised";
    return 0;
}

TEST(Check, ZeroRaisesTheLastError)
{
    // Any nonzero BOOL counts as success, -1 included. check(0) and the argument-less
    // raiseWindowsError read the last error when they throw, while an explicit code is used as
    // given.
    EXPECT_NO_THROW(check(1));
    EXPECT_NO_THROW(check(-1));
    winhost::SetLastError(winhost::ERROR_ACCESS_DENIED);
    EXPECT_EQ(raisedCode([] { check(0); }), winhost::ERROR_ACCESS_DENIED);
    winhost::SetLastError(winhost::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(raisedCode([] { raiseWindowsError(); }), winhost::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(raisedCode([] { raiseWindowsError(winhost::ERROR_BUSY); }), winhost::ERROR_BUSY);
    try {
        // A plain number is accepted as a code too, and what() carries the system message text
        // rather than the number.
        raiseWindowsError(5);
    } catch (const win32_error& error) {
        EXPECT_STREQ(error.what(), "Access is denied.");
    }
}

TEST(WideToAnsi, WindowsCodePage)
{
    // Each UTF-16 character becomes one byte, or '?' when the ANSI code page lacks it. A surrogate
    // pair counts as one character, a lone surrogate becomes '?', and an embedded NUL survives, so
    // the last expected string is built with an explicit length.
    EXPECT_EQ(wideToAnsi(u"QVEPROT5"), "QVEPROT5");
    EXPECT_EQ(wideToAnsi(u""), "");
    // The literal is split after \x80 so that the following 5 is not read as another hex digit.
    EXPECT_EQ(wideToAnsi(u"Caf\u00e9 \u20ac5"), "Caf\xe9 \x80" "5");
    EXPECT_EQ(wideToAnsi(u"\u65e5\u672c"), "??");
    EXPECT_EQ(wideToAnsi(u"\U0001F600!"), "?!");        // a pair is one character
    EXPECT_EQ(wideToAnsi(std::u16string{0xD800, u'x'}), "?x");  // a lone surrogate
    EXPECT_EQ(wideToAnsi(std::u16string{u'a', 0, u'b'}), std::string("a\0b", 3));
}

class StringTableTest : public ::testing::Test {
protected:
    // The lengths sit on both sides of the 1024 and 2048 buffer sizes in loadStringResource. 1022
    // fits the first try, 1023 and 2047 exactly fill a buffer and force a larger retry, and 5000
    // needs two doublings.
    const std::vector<std::string> texts_{"short", std::string(1022, 'b'), std::string(1023, 'c'),
                                          std::string(1024, 'd'), std::string(2047, 'e'),
                                          std::string(2048, 'f'), std::string(5000, 'g')};
    // Members initialize in declaration order, so texts_ must stay above strings_, and strings_
    // above module_. Each text gets id 100 plus its index.
    std::vector<StringResource> strings_ = [this] {
        std::vector<StringResource> out;
        for (std::size_t i = 0; i < texts_.size(); ++i)
            out.push_back({static_cast<winhost::UINT>(100 + i), texts_[i]});
        return out;
    }();
    ResourceModule module_{strings_, {}};
};

TEST_F(StringTableTest, EveryLengthIsReadWhole)
{
    for (std::size_t i = 0; i < texts_.size(); ++i)
        EXPECT_EQ(loadStringResource(static_cast<winhost::UINT>(100 + i), &module_), texts_[i])
            << texts_[i].size() << " characters";
}

TEST_F(StringTableTest, MissingStringRaises)
{
    // Id 7 is outside the 100 to 106 range, so the module reports the resource name as missing.
    EXPECT_EQ(raisedCode([&] { loadStringResource(7, &module_); }), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST_F(StringTableTest, ProgramResourcesAreTheDefault)
{
    // With no module passed and no program resources set, loading fails with the resource-type
    // code. This fixture has no TearDown, so the test clears the global pointer itself.
    setProgramResources(nullptr);
    EXPECT_EQ(raisedCode([] { loadStringResource(100); }), winhost::ERROR_RESOURCE_TYPE_NOT_FOUND);
    setProgramResources(&module_);
    EXPECT_EQ(loadStringResource(100), "short");
    setProgramResources(nullptr);
}

TEST_F(StringTableTest, LoadStringTruncatesLikeWindows)
{
    char buffer[4];
    // loadString copies at most size minus one characters, NUL-terminates them and returns the
    // count. loadStringResource therefore reads a result of size minus one as possibly cut short.
    EXPECT_EQ(module_.loadString(100, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "sho");
}

class HostTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        setProgramResources(nullptr);
        setHelperLogFacility("");
        installLogger(nullptr);
    }
    orbx_testing::TempHostRoot host_{"zelutils-host"};
    const fs::path base_ = host_.base();
};

TEST_F(HostTest, RegistryText)
{
    winhost::HKEY key = nullptr;
    ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420", winhost::KEY_ALL_ACCESS, &key, nullptr), 0);
    // Stores the bytes exactly as given, trailing NULs included, so the reads below see what a raw
    // registry write leaves.
    auto set = [&](const char* name, winhost::DWORD type, const std::string& data) {
        ASSERT_EQ(winhost::RegSetValueEx(key, name, type, reinterpret_cast<const winhost::BYTE*>(data.data()),
                                         static_cast<winhost::DWORD>(data.size())), 0);
    };
    // 300 bytes is more than the 256-byte first read in queryRegistryText, so the Long value goes
    // through the ERROR_MORE_DATA retry.
    const std::string longText(300, 'L');
    set("Short", winhost::REG_SZ, std::string("Country\0", 8));
    set("Long", winhost::REG_SZ, longText + '\0');
    set("Embedded", winhost::REG_SZ, std::string("first\0second\0", 13));
    set("Binary", winhost::REG_BINARY, "raw");
    set("Empty", winhost::REG_SZ, "");
    // Text stops at the first NUL, and the value type is not checked, so REG_BINARY comes back as
    // text. A present but empty value gives "" rather than the default.
    EXPECT_EQ(readRegistryText(key, "Short", "default"), "Country");
    EXPECT_EQ(readRegistryText(key, "Long", ""), longText);
    EXPECT_EQ(readRegistryText(key, "Embedded", ""), "first");
    EXPECT_EQ(readRegistryText(key, "Binary", ""), "raw");
    EXPECT_EQ(readRegistryText(key, "Empty", "x"), "");
    EXPECT_EQ(readRegistryText(key, "Absent", "fallback"), "fallback");
    EXPECT_EQ(readRegistryTextRequired(key, "Long"), longText);
    EXPECT_EQ(raisedCode([&] { readRegistryTextRequired(key, "Absent"); }), winhost::ERROR_FILE_NOT_FOUND);
    winhost::RegCloseKey(key);

    winhost::HKEY writeOnly = nullptr;
    // A key opened only to set values cannot be queried. That error is raised instead of falling
    // back to the default.
    ASSERT_EQ(winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420", winhost::KEY_SET_VALUE, &writeOnly), 0);
    EXPECT_EQ(raisedCode([&] { readRegistryText(writeOnly, "Short", ""); }), winhost::ERROR_ACCESS_DENIED);
    winhost::RegCloseKey(writeOnly);
}

TEST_F(HostTest, Folders)
{
    EXPECT_EQ(systemDirectory(), "C:\\WINDOWS\\system32");
    // The emulated host reports fixed folders: the temporary path keeps its trailing backslash and
    // the system path has none.
    EXPECT_EQ(temporaryDirectory(), "C:\\WINDOWS\\Temp\\");
    EXPECT_EQ(winhost::to_native_path(currentDirectory()), fs::current_path());
}

TEST_F(HostTest, TemporaryFileNames)
{
    // GetTempFileName keeps only the first three characters of the prefix and creates the file, so
    // each name is new, exists and is empty.
    const std::string first = temporaryFileName("zelapi");
    const std::string second = temporaryFileName("zelapi");
    EXPECT_NE(first, second);
    for (const auto& name : {first, second}) {
        EXPECT_TRUE(name.starts_with("C:\\WINDOWS\\Temp\\zel")) << name;
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
        const fs::path native = winhost::to_native_path(name);
        EXPECT_TRUE(fs::exists(native));
        EXPECT_EQ(fs::file_size(native), 0u);
    }
}

TEST_F(HostTest, ResourceToTemporaryFile)
{
    // Eight bytes including zero and 0xFF bytes, so the round trip shows that the write is binary
    // and stops at neither.
    static const std::uint8_t image[] = {'M', 'Z', 0x90, 0x00, 0x03, 0xFF, 0x00, 0x7F};
    const BinaryResource binaries[] = {{"BINARY", 7, image}};
    const ResourceModule module({}, binaries);
    setProgramResources(&module);

    auto logger = std::make_shared<Logger>();
    std::ostringstream lines;
    logger->addHandler(std::make_shared<StreamHandler>(lines, R"(\s*)", "%(s): %(m)", ZelLogSeverity::Debug));
    installLogger(logger);

    const std::string path = writeResourceToTemporaryFile("BINARY", 7, "zel");
    const fs::path native = winhost::to_native_path(path);
    std::ifstream in(native, std::ios::binary);
    const std::vector<char> written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, std::vector<char>(std::begin(image), std::end(image)));
    EXPECT_NE(winhost::GetFileAttributes(path.c_str()) & winhost::FILE_ATTRIBUTE_SYSTEM, 0u);
    // The three Debug lines must come in the order the helper logs them, and both counts come from
    // the resource size.
    EXPECT_EQ(lines.str(), "Debug: Found the binary in resource (8 bytes).\n"
                           "Debug: Writing the binary to '" + path + "'.\n"
                           "Debug: Wrote 8 bytes.\n");

    // The protocol driver installer logs the same lines under its own facility.
    setHelperLogFacility("zelutils.winutils");
    // Under a named facility, the test expects nothing to reach this handler.
    lines.str("");
    writeResourceToTemporaryFile("BINARY", 7, "zel");
    EXPECT_TRUE(lines.str().empty());

    // A wrong id fails in findResource with the resource-name code; an unknown type gives the
    // resource-type code.
    EXPECT_EQ(raisedCode([] { writeResourceToTemporaryFile("BINARY", 8, "zel"); }), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(raisedCode([] { writeResourceToTemporaryFile("DRIVER", 7, "zel"); }),
              winhost::ERROR_RESOURCE_TYPE_NOT_FOUND);
}

}  // namespace
