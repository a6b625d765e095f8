/*
 * Loads the RTF help file for a HelpPage and shows it in a pane. load_help_pane looks in the
 * language file's folder, or the program's folder when there is no language file. It reads the
 * page's file up to 4 MiB and reports a failure in a message box. The parsed document goes to
 * show_help, which sets both the plain text and an HTML rendering built by document_html.
 */
#include "orbx420/help.h"

#include "winhost/files.h"
#include "winhost/message_box.h"
#include "winhost/program.h"

#include <cstdio>
#include <string>
#include <string_view>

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
    // A value outside the enum gives an empty name.
    return {};
}

std::optional<RtfDocument> load_help(const std::filesystem::path& folder, std::string_view file_name)
{
    const auto bytes = winhost::read_regular_file(folder / std::string(file_name), kMaxHelpSize);
    if (!bytes) {
        // A failed read shows this box with no owner window, then gives no document.
        const std::string text = "Open " + std::string(file_name) + " file failed !";
        winhost::MessageBox(nullptr, text.c_str(), "", winhost::MB_OK);
        return std::nullopt;
    }
    return parse_rtf(*bytes);
}

namespace {

// Escapes HTML's special characters and turns each newline into <br>; for example a<b&"c" becomes
// a&lt;b&amp;&quot;c&quot;.
std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br>"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string document_html(const RtfDocument& document)
{
    std::string html;
    for (const RtfParagraph& p : document.paragraphs) {
        html += "<p style=\"margin:0 0 4px 0\">";
        for (const RtfRun& r : p.runs) {
            std::string text = escaped(r.text);
            // Tags nest with underline outermost, then italic, then bold; a bold underlined run
            // becomes <u><b>text</b></u>.
            if (r.bold)
                text = "<b>" + text + "</b>";
            if (r.italic)
                text = "<i>" + text + "</i>";
            if (r.underline)
                text = "<u>" + text + "</u>";
            if (!r.auto_colour) {
                char colour[8];
                // Red is taken from the low byte, green from the next and blue from the third, so
                // 0x0000FF gives "#ff0000". Eight bytes hold "#rrggbb" and its NUL.
                std::snprintf(colour, sizeof colour, "#%02x%02x%02x", r.colour & 0xFF,
                              r.colour >> 8 & 0xFF, r.colour >> 16 & 0xFF);
                text = std::string("<span style=\"color:") + colour + "\">" + text + "</span>";
            }
            html += text;
        }
        html += "</p>";
    }
    return html;
}

void show_help(ui::View& view, ui::ControlId pane, const std::optional<RtfDocument>& document)
{
    // Without a document the pane is emptied.
    if (document)
        view.set_document(pane, document->text(), document_html(*document));
    else
        view.set_text(pane, "");
}

void load_help_pane(ui::View& view, ui::ControlId pane, const Language& language, HelpPage page)
{
    const std::filesystem::path folder =
        language.file().empty() ? winhost::program_path().parent_path() : language.file().parent_path();
    // Nothing is shown when loading fails, and the pane keeps its old content.
    if (const auto doc = load_help(folder, help_file_name(page)))
        show_help(view, pane, doc);
}

}  // namespace orbx420
