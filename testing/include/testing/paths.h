// Where tests and benchmarks find what the build made and the files of the source tree. The build
// writes "orbx-targets.txt" into its top folder (one "target=file" a line, and "source=" the
// source folder); a test program finds that folder above its own file. No folder of the checkout
// is built into a test, so a clone in another folder compiles to the same objects.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace orbx_testing {

namespace paths_detail {

[[noreturn]] inline void missing(std::string_view what)
{
    std::fprintf(stderr, "test paths: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// "target" -> file, read once from the build's list.
inline const std::map<std::string, std::string, std::less<>>& targets()
{
    static const auto list = [] {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        for (; !dir.empty(); dir = dir.parent_path()) {
            std::ifstream in(dir / "orbx-targets.txt");
            if (in) {
                std::map<std::string, std::string, std::less<>> entries;
                for (std::string line; std::getline(in, line);)
                    if (const auto eq = line.find('='); eq != std::string::npos)
                        entries.emplace(line.substr(0, eq), line.substr(eq + 1));
                return entries;
            }
            if (dir == dir.root_path())
                break;
        }
        missing("no orbx-targets.txt above this program: run it from its build folder");
    }();
    return list;
}

inline const char* entry(std::string_view key)
{
    const auto& list = targets();
    const auto it = list.find(key);
    if (it == list.end())
        missing(std::string("the build lists no target ") + std::string(key));
    return it->second.c_str();
}

}  // namespace paths_detail

// The file the build made for a target: built("orbx-hostd"), built("zelapi").
inline const char* built(std::string_view target) { return paths_detail::entry(target); }

inline std::filesystem::path build_dir() { return paths_detail::entry("build"); }

// A path inside the source tree or the build's top folder.
inline std::filesystem::path source_path(std::string_view relative)
{
    return std::filesystem::path(paths_detail::entry("source")) / relative;
}
inline std::filesystem::path build_path(std::string_view relative) { return build_dir() / relative; }

// The radio scenario, language and help files the programs ship.
inline std::filesystem::path data_dir() { return source_path("data"); }

}  // namespace orbx_testing
