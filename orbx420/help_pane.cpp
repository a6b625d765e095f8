/*
 * Turns a parsed RTF help document into HTML and puts it into a page's QTextBrowser pane.
 */
#include "help_pane.h"

#include <QTextBrowser>

namespace orbx420 {

// Each run is HTML-escaped, its newlines become <br>, and it is wrapped in b, i and u in turn,
// with the colour span outermost. The colour keeps red in its low byte, so 0x0000FF becomes
// #ff0000.
QString help_html(const RtfDocument& doc)
{
    QString html;
    for (const RtfParagraph& p : doc.paragraphs) {
        html += "<p style=\"margin:0 0 4px 0\">";
        for (const RtfRun& r : p.runs) {
            QString text = QString::fromStdString(r.text).toHtmlEscaped().replace("\n", "<br>");
            if (r.bold)
                text = "<b>" + text + "</b>";
            if (r.italic)
                text = "<i>" + text + "</i>";
            if (r.underline)
                text = "<u>" + text + "</u>";
            if (!r.auto_colour)
                text = QString("<span style=\"color:#%1%2%3\">")
                           .arg(r.colour & 0xFF, 2, 16, QChar('0'))
                           .arg(r.colour >> 8 & 0xFF, 2, 16, QChar('0'))
                           .arg(r.colour >> 16 & 0xFF, 2, 16, QChar('0')) +
                       text + "</span>";
            html += text;
        }
        html += "</p>";
    }
    return html;
}

// qobject_cast gives null for any other widget type, so such panes are left unchanged.
void show_help_document(QWidget* pane, const RtfDocument& document)
{
    if (auto* browser = qobject_cast<QTextBrowser*>(pane))
        browser->setHtml(help_html(document));
}

}  // namespace orbx420
