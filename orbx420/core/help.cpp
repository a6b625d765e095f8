#include "orbx420/help.h"

#include "winhost/message_box.h"
#include "winhost/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orbx420 {

namespace {
// Larger files are not help texts; the pane gets none of it.
constexpr std::uintmax_t kMaxHelpSize = 4u << 20;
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

namespace {

// The file's bytes when it is a regular file of at most kMaxHelpSize. Opened without blocking and
// checked once open, so that a FIFO or device in its place neither holds the program nor is read.
std::optional<std::string> read_help_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kMaxHelpSize) {
        bytes.emplace(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t have = 0;
        while (bytes && have < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + have, bytes->size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                bytes.reset();  // shrunk or failed under us
            else
                have += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<RtfDocument> load_help(const std::filesystem::path& folder, std::string_view file_name)
{
    const auto bytes = read_help_file(folder / std::string(file_name));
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
