/*
 * Implements ShellExecute for the "open" verb only, by starting the file itself through
 * CreateProcess and reporting failures as SE_ERR_ codes cast to HINSTANCE.
 */
#include "winhost/shell.h"

#include "winhost/error.h"
#include "winhost/handles.h"
#include "winhost/process.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace winhost {

namespace {

HINSTANCE as_instance(std::intptr_t value)
{
    return reinterpret_cast<HINSTANCE>(value);
}

}  // namespace

HINSTANCE ShellExecute(void*, const char* verb, const char* file, const char* parameters,
                       const char* directory, int)
{
    if (!file || !*file)
        return as_instance(SE_ERR_FNF);
    // A null verb counts as "open"; any other verb has no association.
    if (verb && std::strcmp(verb, "open") != 0)
        return as_instance(SE_ERR_NOASSOC);
    // The file is quoted so that a path with blanks stays one argument.
    std::string command_line = "\"" + std::string(file) + "\"";
    if (parameters && *parameters)
        command_line += std::string(" ") + parameters;
    PROCESS_INFORMATION info{};
    if (!CreateProcess(file, command_line.c_str(), FALSE, 0, nullptr, directory, nullptr, &info))
        return as_instance(GetLastError() == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
    // Both handles are closed at once, so the caller has no handle to wait on.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return as_instance(42);
}

}  // namespace winhost
