// Loaded modules: which one holds an address, and the file it was loaded from.
#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/program.h"

#include <link.h>

#include <cstring>
#include <system_error>

namespace winhost {

namespace fs = std::filesystem;

namespace {

// One loaded object as find_module sees it. Its end address is not stored; it goes to the match
// callback beside the record.
struct Module {
    std::uintptr_t base = 0;  // lowest loaded address: the module handle
    bool program = false;     // the running executable, listed first
    std::string name;         // as the dynamic loader knows it
};

// Calls `match` for each loaded object until it returns true.
template <typename Match>
std::optional<Module> find_module(Match match)
{
    // State carried through dl_iterate_phdr's context pointer: the caller's predicate, the object
    // that matched, and whether the next callback is the first object reported, which is taken to
    // be the running program.
    struct Walk {
        Match* match;
        std::optional<Module> found;
        bool first = true;
    } walk{&match, std::nullopt};

    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* context) -> int {
            auto& w = *static_cast<Walk*>(context);
            const bool program = w.first;
            w.first = false;
            // The module spans its PT_LOAD segments. For example, with dlpi_addr 0x400000, a
            // segment at vaddr 0 of memsz 0x1000 and one at 0x2000 of memsz 0x500 give base
            // 0x400000 and end 0x402500.
            std::uintptr_t low = UINTPTR_MAX;
            std::uintptr_t high = 0;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD)
                    continue;
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                low = std::min(low, start);
                high = std::max(high, start + ph.p_memsz);
            }
            // An object with no loadable segment leaves low at UINTPTR_MAX and is passed over;
            // returning 0 makes dl_iterate_phdr go on to the next object.
            if (low >= high)
                return 0;
            Module m{low, program, info->dlpi_name ? info->dlpi_name : ""};
            if (!(*w.match)(m, high))
                return 0;
            w.found = std::move(m);
            // A nonzero return ends the walk, so the first object that matches is the one found.
            return 1;
        },
        &walk);
    return walk.found;
}

}  // namespace

HMODULE module_of(const void* address)
{
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    const auto found = find_module([target](const Module& m, std::uintptr_t end) {
        // The end is exclusive: an address equal to the highest segment end belongs to no module.
        return target >= m.base && target < end;
    });
    return found ? reinterpret_cast<HMODULE>(found->base) : nullptr;
}

std::optional<fs::path> module_path(HMODULE module)
{
    std::error_code ec;
    bool program = module == nullptr;
    std::string name;
    if (!program) {
        const auto base = reinterpret_cast<std::uintptr_t>(module);
        const auto found =
            find_module([base](const Module& m, std::uintptr_t) { return m.base == base; });
        if (!found)
            return std::nullopt;
        // An object the loader reports without a name is named through program_path, as the
        // program is.
        program = found->program || found->name.empty();
        name = found->name;
    }
    if (program) {
        fs::path exe = program_path();
        if (exe.empty())
            return std::nullopt;
        return exe;
    }
    // A relative loader name is made absolute against the current directory.
    const fs::path file = fs::absolute(name, ec);
    if (ec || !fs::is_regular_file(file, ec))
        return std::nullopt;  // the vDSO and the like have no file
    return file.lexically_normal();
}

DWORD GetModuleFileName(HMODULE module, char* buffer, DWORD size)
{
    const auto native = module_path(module);
    if (!native) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::string windows = to_windows_path(*native);
    if (windows.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // The path is worked out before the buffer is checked, so an unknown or unnameable module
    // reports its own error even when no buffer is given.
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (windows.size() < size) {
        std::memcpy(buffer, windows.c_str(), windows.size() + 1);
        return static_cast<DWORD>(windows.size());
    }
    // Cut example: size 5 and the path "C:\A\B.EXE" leave "C:\A" and a terminator in the buffer,
    // with 5 returned.
    std::memcpy(buffer, windows.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

}  // namespace winhost
