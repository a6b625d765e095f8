#include "orbx420/language.h"

#include "ui/layout.h"
#include "ui/view.h"
#include "winhost/files.h"
#include "winhost/profile.h"
#include "winhost/program.h"

#include <vector>

namespace orbx420 {

std::filesystem::path Language::find_file(const std::filesystem::path& folder)
{
    const std::string pattern = (folder / "*.lng").string();
    winhost::WIN32_FIND_DATA data{};
    const winhost::HFIND search = winhost::FindFirstFile(pattern.c_str(), &data);
    if (search == winhost::INVALID_FIND_HANDLE)
        return {};
    std::filesystem::path found;
    // A folder may be named *.lng too; the first plain file is the language file.
    do {
        if (!(data.dwFileAttributes & winhost::FILE_ATTRIBUTE_DIRECTORY)) {
            found = folder / winhost::ansi_to_utf8(data.cFileName);
            break;
        }
    } while (winhost::FindNextFile(search, &data));
    winhost::FindClose(search);
    return found;
}

Language Language::for_program()
{
    return Language(find_file(winhost::program_path().parent_path()));
}

std::string Language::text(std::string_view section, std::string_view key, std::size_t size) const
{
    if (file_.empty() || size == 0)
        return {};
    std::vector<char> buffer(size, '\0');
    const std::string s(section), k(key);
    const winhost::DWORD n = winhost::GetPrivateProfileString(
        s.c_str(), k.c_str(), "", buffer.data(), static_cast<winhost::DWORD>(size), file_.c_str());
    return std::string(buffer.data(), std::min<std::size_t>(n, size - 1));
}

int Language::integer(std::string_view section, std::string_view key, int fallback) const
{
    if (file_.empty())
        return fallback;
    const std::string s(section), k(key);
    return static_cast<int>(winhost::GetPrivateProfileInt(s.c_str(), k.c_str(), fallback, file_.c_str()));
}

void Language::set_dialog_text(ui::View& view, int control, TextTarget target,
                               std::string_view section, std::string_view key) const
{
    // The file is in the ANSI code page; the view takes UTF-8.
    const std::string value = winhost::ansi_to_utf8(text(section, key, kLabelSize));
    switch (target) {
    case TextTarget::caption:
        view.set_caption(value);
        return;
    case TextTarget::control:
        view.set_text(control, value);
        return;
    case TextTarget::list_item:
        view.add_item(control, value);
        return;
    }
}

void Language::set_layout_texts(ui::View& view, const ui::DialogLayout& layout) const
{
    set_dialog_text(view, 0, TextTarget::caption, layout.section, "_TITLE");
    constexpr std::string_view misc = "MISC:";
    for (const ui::ControlLayout& c : layout.controls) {
        if (c.key.empty())
            continue;
        if (c.key.starts_with(misc))
            set_dialog_text(view, c.id, TextTarget::control, kMiscSection, c.key.substr(misc.size()));
        else
            set_dialog_text(view, c.id, TextTarget::control, layout.section, c.key);
    }
}

std::string Language::two_part_message(std::string_view section, std::string_view first_key,
                                       std::string_view second_key) const
{
    return text(section, first_key) + "\r\n\r\n" + text(section, second_key);
}

}  // namespace orbx420
