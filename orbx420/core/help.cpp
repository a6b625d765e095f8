#include "orbx420/help.h"

#include "winhost/files.h"
#include "winhost/message_box.h"
#include "winhost/program.h"

#include <string>

namespace orbx420 {

namespace {
// Larger files are not help texts; the pane gets none of it.
constexpr std::size_t kMaxHelpSize = 4u << 20;
}  // namespace

std::string_view help_file_name(HelpPage page)
{
    switch (page) {
    case HelpPage::settings:
        return "Settings.rtf";
    case HelpPage::networks:
        return "Networks.rtf";
    case HelpPage::statistics:
        return "Statistics.rtf";
    case HelpPage::about:
        return "About.rtf";
    }
    return {};
}

std::optional<RtfDocument> load_help(const std::filesystem::path& folder, std::string_view file_name)
{
    const auto bytes = winhost::read_regular_file(folder / std::string(file_name), kMaxHelpSize);
    if (!bytes) {
        const std::string text = "Open " + std::string(file_name) + " file failed !";
        winhost::MessageBox(nullptr, text.c_str(), "", winhost::MB_OK);
        return std::nullopt;
    }
    return parse_rtf(*bytes);
}

void load_help_pane(ui::View& view, ui::ControlId pane, const Language& language, HelpPage page)
{
    const std::filesystem::path folder =
        language.file().empty() ? winhost::program_path().parent_path() : language.file().parent_path();
    if (const auto doc = load_help(folder, help_file_name(page)))
        view.set_text(pane, doc->text());
}

}  // namespace orbx420
