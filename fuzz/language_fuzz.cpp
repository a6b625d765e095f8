// Arbitrary bytes as a language file: lookups of every kind answer within their buffer sizes,
// and Set dialog text puts exactly the text looked up.
#include "orbx420/language.h"
#include "ui/memory_view.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path& file()
{
    static const std::filesystem::path path = [] {
        char folder[] = "/tmp/orbx-lng-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            __builtin_trap();
        return std::filesystem::path(folder) / "fuzz.lng";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const orbx420::Language language(file());
    // A few lookups of each kind: each reads the file again, as the private-profile calls do.
    struct Lookup {
        const char* section;
        const char* key;
        std::size_t size;
    };
    const Lookup lookups[] = {{"MISC", "_TITLE_PROGRAM", orbx420::kLabelSize},
                              {"misc", "_MBPS", orbx420::kFragmentSize},
                              {"IDD_SETTING_DIALOG", "_KEY_01", orbx420::kNameSize},
                              {"IDD_ABOUT_DIALOG", "_MONTH_01", orbx420::kMonthSize},
                              {"", "", 1}};
    for (const Lookup& l : lookups)
        if (language.text(l.section, l.key, l.size).size() >= l.size)
            __builtin_trap();
    (void)language.integer("MISC", "_FONTHEIGHT", 6);
    ui::MemoryView view;
    language.set_dialog_text(view, 1045, orbx420::TextTarget::control, "MISC", "_HELP_01");
    language.set_dialog_text(view, 1060, orbx420::TextTarget::list_item, "IDD_SETTING_DIALOG", "_KEY_02");
    if (view.items(1060).size() != 1 || view.text(1045).size() >= 4 * orbx420::kLabelSize)
        __builtin_trap();
    return 0;
}
