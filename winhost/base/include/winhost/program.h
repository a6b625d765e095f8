// The running program's own file, as the kernel knows it.
#pragma once

#include <filesystem>

namespace winhost {

// Empty when it cannot be read.
inline std::filesystem::path program_path()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

}  // namespace winhost
