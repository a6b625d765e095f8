// The pages' help panes in Qt: the rich-edit control of a page shows its RTF help document.
#pragma once

#include "orbx420/rtf.h"

#include <QString>

class QWidget;

namespace orbx420 {

// The document as HTML: paragraphs of runs with their weight, slant, underline and colour.
QString help_html(const RtfDocument& document);

// Puts the document into the pane (a QTextBrowser; anything else is left alone).
void show_help_document(QWidget* pane, const RtfDocument& document);

}  // namespace orbx420
