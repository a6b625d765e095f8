/*
 * Provides the Windows-style helpers the rest of zelutils builds on: win32_error raising from an
 * explicit or last error code, registry text reads cut at the first NUL, string resources read
 * through a growing buffer, folder queries through a fixed buffer, and temporary files.
 * writeResourceToTemporaryFile ties several of these together: it looks up the resource, creates a
 * temporary name, writes the bytes through a native POSIX file and marks the file as a system
 * file. wideToAnsi converts each UTF-16 character through UTF-8 with winhost::utf8_to_ansi. The
 * one shared state is the helper log facility pointer, which tools.cpp reads as well.
 */
#include "zelutils/winutils.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zelutils {

namespace {

constexpr winhost::DWORD ERROR_DISK_FULL = 112;
// readFolder treats any reported length of at least this many characters as a buffer that was too
// small.
constexpr winhost::DWORD directoryBuffer = 261;

// Holds the caller's pointer, not a copy, so the string given to setHelperLogFacility must outlive
// its use in logging.
std::atomic<const char*> helperFacility{""};

std::string textUpToNul(const std::vector<winhost::BYTE>& data, winhost::DWORD size)
{
    const auto* begin = reinterpret_cast<const char*>(data.data());
    // size is clamped to the vector's length, and the text stops at the first NUL, or is whole
    // when there is none. For example, "first\0second\0" with size 13 gives "first".
    const std::string_view all(begin, std::min<std::size_t>(size, data.size()));
    return std::string(all.substr(0, all.find('\0')));
}

std::optional<std::string> queryRegistryText(winhost::HKEY key, std::string_view valueName)
{
    // A 256-byte first try; on ERROR_MORE_DATA the buffer grows to the size reported and the read
    // is repeated once. A 301-byte value takes the second read.
    std::vector<winhost::BYTE> data(256);
    winhost::DWORD type = 0;
    winhost::DWORD size = static_cast<winhost::DWORD>(data.size());
    winhost::LONG result = winhost::RegQueryValueEx(key, valueName, &type, data.data(), &size);
    // Only an absence reported by the first read becomes nullopt. Every other failure, including
    // any failure of the second read, is raised.
    if (result == static_cast<winhost::LONG>(winhost::ERROR_FILE_NOT_FOUND))
        return std::nullopt;
    if (result == static_cast<winhost::LONG>(winhost::ERROR_MORE_DATA)) {
        data.assign(size, 0);
        result = winhost::RegQueryValueEx(key, valueName, &type, data.data(), &size);
    }
    if (result != static_cast<winhost::LONG>(winhost::ERROR_SUCCESS))
        raiseWindowsError(static_cast<winhost::DWORD>(result));
    return textUpToNul(data, size);
}

// Reads a folder with a Windows call of the shape (size, buffer) -> length or size needed.
template <typename Call>
std::string readFolder(Call call)
{
    char buffer[directoryBuffer];
    // The lambdas adapt the differing argument orders of the Windows calls to (buffer, size). A
    // length of 0 is a failure with the last error; otherwise length characters are returned
    // without the terminator.
    const winhost::DWORD length = call(buffer, directoryBuffer);
    if (length == 0)
        raiseWindowsError();
    if (length >= directoryBuffer)
        raiseWindowsError(winhost::ERROR_INSUFFICIENT_BUFFER);
    return std::string(buffer, length);
}

winhost::DWORD windowsCodeOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return winhost::ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return winhost::ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    default:
        return winhost::ERROR_GEN_FAILURE;
    }
}

std::size_t writeAll(const std::string& windowsPath, std::span<const std::uint8_t> data)
{
    const auto native = winhost::to_native_path(windowsPath);
    // A Windows path with no native counterpart is reported as ERROR_PATH_NOT_FOUND.
    if (native.empty())
        raiseWindowsError(winhost::ERROR_PATH_NOT_FOUND);
    winhost::UniqueFd file(::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0)
        raiseWindowsError(windowsCodeOfErrno(errno));
    std::size_t written = 0;
    while (written < data.size()) {
        // Loops over short writes, retrying EINTR. A zero-byte write is treated as ENOSPC, so it
        // is reported as a full disk.
        const ssize_t n = ::write(file.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            raiseWindowsError(windowsCodeOfErrno(n < 0 ? errno : ENOSPC));
        written += static_cast<std::size_t>(n);
    }
    // release() hands the descriptor over so UniqueFd will not close it again, and a failing close
    // is raised rather than ignored.
    if (::close(file.release()) != 0)
        raiseWindowsError(windowsCodeOfErrno(errno));
    return written;
}

}  // namespace

void setHelperLogFacility(const char* facility) { helperFacility.store(facility); }

const char* helperLogFacility() { return helperFacility.load(); }

void check(winhost::BOOL result)
{
    // Only zero is failure; any other BOOL value, -1 included, passes.
    if (result == 0)
        raiseWindowsError();
}

void raiseWindowsError(winhost::DWORD code)
{
    // The lastErrorCode sentinel reads GetLastError when the exception is built, so callers must
    // raise before any other call can change the last error.
    throw win32_error(code == lastErrorCode ? winhost::GetLastError() : code);
}

std::string readRegistryText(winhost::HKEY key, std::string_view valueName,
                             std::string_view defaultText)
{
    // The default is used only when the value is absent; a present empty value returns "".
    return queryRegistryText(key, valueName).value_or(std::string(defaultText));
}

std::optional<std::string> readRegistryTextIfPresent(winhost::HKEY key, std::string_view valueName)
{
    return queryRegistryText(key, valueName);
}

std::string readRegistryTextRequired(winhost::HKEY key, std::string_view valueName)
{
    auto text = queryRegistryText(key, valueName);
    if (!text)
        raiseWindowsError(winhost::ERROR_FILE_NOT_FOUND);
    return *text;
}

std::string loadStringResource(winhost::UINT id, const ResourceModule* module)
{
    if (!module)
        module = programResources();
    if (!module)
        raiseWindowsError(winhost::ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::vector<char> buffer(1024);
    int length = module->loadString(id, buffer.data(), static_cast<int>(buffer.size()));
    if (length == 0)
        raiseWindowsError();
    // Below 1023 characters the 1024 buffer held everything. A result of exactly size minus one
    // may be cut short, so reading restarts at 2048 and doubles until it is shorter. For example,
    // 2047 characters fill 2048, then fit in 4096.
    if (length < 1023)
        return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(2048);
    for (;;) {
        length = module->loadString(id, buffer.data(), static_cast<int>(buffer.size()));
        if (length == 0)
            raiseWindowsError();
        if (length != static_cast<int>(buffer.size()) - 1)
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string currentDirectory()
{
    return readFolder([](char* b, winhost::DWORD n) { return winhost::GetCurrentDirectory(n, b); });
}

std::string systemDirectory()
{
    return readFolder([](char* b, winhost::DWORD n) { return winhost::GetSystemDirectory(b, n); });
}

std::string temporaryDirectory()
{
    return readFolder([](char* b, winhost::DWORD n) { return winhost::GetTempPath(n, b); });
}

std::string temporaryFileName(std::string_view prefix)
{
    const std::string folder = temporaryDirectory();
    const std::string prefixText(prefix);
    char name[winhost::MAX_PATH];
    // Unique number 0 makes GetTempFileName create the file, so the returned name already exists
    // as an empty file.
    if (winhost::GetTempFileName(folder.c_str(), prefixText.c_str(), 0, name) == 0)
        raiseWindowsError();
    return name;
}

std::string writeResourceToTemporaryFile(std::string_view type, winhost::UINT id,
                                         std::string_view prefix)
{
    const ResourceModule* module = programResources();
    if (!module)
        raiseWindowsError(winhost::ERROR_RESOURCE_TYPE_NOT_FOUND);
    const BinaryResource* resource = module->findResource(type, id);
    if (!resource)
        raiseWindowsError();
    ZEL_LOG(helperLogFacility(), ZelLogSeverity::Debug, "Found the binary in resource (%d bytes).",
            static_cast<int>(resource->data.size()));
    const std::string path = temporaryFileName(prefix);
    ZEL_LOG(helperLogFacility(), ZelLogSeverity::Debug, "Writing the binary to '%s'.", path.c_str());
    const std::size_t written = writeAll(path, resource->data);
    check(winhost::SetFileAttributes(path.c_str(), winhost::FILE_ATTRIBUTE_SYSTEM));
    ZEL_LOG(helperLogFacility(), ZelLogSeverity::Debug, "Wrote %d bytes.", static_cast<int>(written));
    return path;
}

// Each code unit, or each valid surrogate pair, becomes one code point. Its UTF-8 form is
// converted on its own, so an unmappable character gives exactly one '?', and a lone surrogate
// gives '?' directly.
std::string wideToAnsi(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += '?';
            continue;
        }
        std::string utf8;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
        out += winhost::utf8_to_ansi(utf8).value_or("?");
    }
    return out;
}

}  // namespace zelutils
