// The pages' help files, read from the utility's folder into a document the help pane shows.
#pragma once

#include "orbx420/language.h"
#include "orbx420/rtf.h"
#include "ui/view.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace orbx420 {

enum class HelpPage { settings, networks, statistics, about };

// "Settings.rtf", "Networks.rtf", "Statistics.rtf", "About.rtf".
std::string_view help_file_name(HelpPage page);

// The file read and parsed; when it cannot be opened, the message "Open <name> file failed !"
// with the bare file name and an OK button, and nothing (the pane stays empty).
std::optional<RtfDocument> load_help(const std::filesystem::path& folder, std::string_view file_name);

// The document as HTML: paragraphs of runs with their weight, slant, underline and colour.
std::string document_html(const RtfDocument& document);

// Puts the document into the pane, formatted; an empty pane for none.
void show_help(ui::View& view, ui::ControlId pane, const std::optional<RtfDocument>& document);

// A page's help pane: the page's file from the language file's folder (the program's), put into
// the pane; the pane stays empty when the file cannot be read.
void load_help_pane(ui::View& view, ui::ControlId pane, const Language& language, HelpPage page);

}  // namespace orbx420
