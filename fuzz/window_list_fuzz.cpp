// Arbitrary bytes as a window-list entry that another process wrote under run/windows/: the first
// four bytes are the handle its file is named by, the rest the file's text. An entry the reader
// takes belongs to the handle's process and says what the text says, and written back as the
// list writes it, it reads back the same.
#include "window_list.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::uint32_t handle = 0;
    std::memcpy(&handle, data, 4);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const auto entry = winhost::windows::parse_entry(handle, text);
    if (!entry)
        return 0;
    if (entry->handle != handle || entry->pid != winhost::windows::handle_pid(handle))
        __builtin_trap();
    // Each field is the number or text the file holds, not a cut or wrapped form of it.
    const nlohmann::json j = nlohmann::json::parse(text);
    if (j.at("caption") != entry->caption || j.at("visible") != entry->visible ||
        j.at("pid") != entry->pid || j.at("start") != entry->start_time || j.at("z") != entry->z)
        __builtin_trap();
    const auto again = winhost::windows::parse_entry(handle, winhost::windows::entry_text(*entry));
    if (!again || again->caption != entry->caption || again->visible != entry->visible ||
        again->pid != entry->pid || again->start_time != entry->start_time || again->z != entry->z)
        __builtin_trap();
    return 0;
}
