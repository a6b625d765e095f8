/*
 * Keeps the ordered list of property-sheet pages that appear as tabs and switches it between a
 * full set and a reduced set. create builds the list, set_tab_titles reads each page's title from
 * the language file by the page's section, and activate creates a page's window on first use,
 * shows it and calls its on_set_active. switch_to_reduced and switch_to_full rebuild the list
 * through remove and add, which pause through the sleep member after every step, and then retitle
 * the tabs. The file also holds the picture-only wait box, the save-changes question, and
 * place_child, which fits a child dialog into a placeholder rectangle.
 */
#include "orbx420/my_sheet.h"

#include "winhost/clock.h"

#include <algorithm>

namespace orbx420 {

// The sleep member wraps the host Sleep, so every pause after an add or remove goes through this
// one callable.
CMySheet::CMySheet(SheetSite& site, const Language& language, SheetPage& settings,
                   SheetPage& networks, SheetPage& statistics, SheetPage& about)
    : sleep([](int ms) { winhost::Sleep(winhost::DWORD(ms)); }),
      site_(site), language_(language), settings_(settings), networks_(networks),
      statistics_(statistics), about_(about)
{
}

const char* CMySheet::section_of(const ui::Dialog& page)
{
    // Resource ids other than the three listed fall to the about section, so a page with any other
    // layout gets the about texts.
    switch (page.layout().resource) {
    case 101: return "IDD_SETTING_DIALOG";
    case 107: return "IDD_SITESURVEY_DIALOG";
    case 108: return "IDD_STATISTICS_DIALOG";
    default: return "IDD_ABOUT_DIALOG";
    }
}

void CMySheet::create(bool reduced)
{
    // The list is cleared first, so calling create again rebuilds the tabs instead of appending to
    // them.
    pages_.clear();
    // A reduced sheet holds only statistics and about, as tabs 0 and 1.
    if (!reduced)
        pages_ = {&settings_, &networks_};
    pages_.push_back(&statistics_);
    pages_.push_back(&about_);
    set_tab_titles();
    activate(0);
}

void CMySheet::set_tab_titles()
{
    std::vector<std::string> titles;
    for (const ui::Dialog* page : pages_)
        titles.push_back(language_.text(section_of(*page), "_TITLE", kNameSize));
    site_.set_tabs(titles, tab_width);
}

void CMySheet::activate(int index)
{
    // An index outside the list is ignored, and active_ keeps its old value.
    if (index < 0 || index >= int(pages_.size()))
        return;
    active_ = index;
    SheetPage& page = *pages_[std::size_t(index)];
    // The window is made only on the first activation. Later activations only show it, but
    // on_set_active still runs every time.
    if (!page.exists())
        site_.create_page(page);
    site_.show_page(page);
    page.on_set_active();
}

void CMySheet::activate_all()
{
    // Each page gets its window and one more on_set_active call, in list order, and then the first
    // page is activated again.
    for (int i = 0; i < int(pages_.size()); ++i)
        activate(i);
    activate(0);
}

void CMySheet::remove(SheetPage& page)
{
    const auto it = std::find(pages_.begin(), pages_.end(), &page);
    if (it == pages_.end())
        return;
    // Only a page that has a window has one to destroy; the page is still dropped from the list
    // either way.
    if (page.exists())
        site_.destroy_page(page);
    pages_.erase(it);
    // active_ is clamped to the new last index. Example: with 4 pages and active_ 3, removing one
    // gives 3 pages and active_ 2; emptying the list gives -1.
    active_ = std::min(active_, int(pages_.size()) - 1);
    sleep(step_wait_ms);
}

void CMySheet::add(SheetPage& page)
{
    // The page is appended without a duplicate check and without a window, which comes with a
    // later activate.
    pages_.push_back(&page);
    sleep(step_wait_ms);
}

bool CMySheet::holds(const SheetPage& page) const
{
    return std::find(pages_.begin(), pages_.end(), &page) != pages_.end();
}

// Both switches go by the pages the sheet holds, not by their windows: a page's window comes only
// with its first activation, and a switch made again on every tick would re-apply the profile
// each second and never let the link settle.
bool CMySheet::switch_to_reduced()
{
    // Returns false when neither settings nor networks is held, so the caller can tell that
    // nothing changed.
    if (!holds(settings_) && !holds(networks_))
        return false;
    // A page that is not held is skipped by remove. Afterwards the list is exactly statistics,
    // then about.
    for (SheetPage* page : {&about_, &statistics_, &networks_, &settings_})
        remove(*page);
    add(statistics_);
    add(about_);
    set_tab_titles();
    return true;
}

bool CMySheet::switch_to_full()
{
    // When all four pages are held, the sheet is already full and nothing is rebuilt.
    if (holds(settings_) && holds(networks_) && holds(statistics_) && holds(about_))
        return false;
    // About and statistics are removed first, so that after the four appends the order is
    // settings, networks, statistics, about.
    remove(about_);
    remove(statistics_);
    for (SheetPage* page : {&settings_, &networks_, &statistics_, &about_})
        add(*page);
    set_tab_titles();
    return true;
}

// ---- the wait box ----

const ui::DialogLayout& cmodeless_layout()
{
    // A single picture control fills the whole 136 x 48 box. The section is empty, so no language
    // texts are looked up.
    static const ui::DialogLayout layout{
        CModeless::resource, "", 136, 48, "Arial", 9, "", false,
        {{CModeless::picture_control, ui::Kind::picture, {0, 0, 136, 48}, ui::style_none, "", "",
          CModeless::picture}}};
    return layout;
}

CModeless::CModeless() : ui::Dialog(cmodeless_layout()) {}

bool CModeless::on_init()
{
    view().set_image(picture_control, picture);
    return true;
}

void CModeless::show(ui::DialogHost& host)
{
    // A second show while the box is up is ignored; host_ being set marks it as shown.
    if (host_)
        return;
    host_ = &host;
    host.show_modeless(*this);
}

void CModeless::close()
{
    if (!host_)
        return;
    // host_ is cleared before host->close, so a close that is reached again while that call runs
    // finds host_ null and returns.
    ui::DialogHost* host = host_;
    host_ = nullptr;
    host->close(*this);
}

// ---- the save question ----

const ui::DialogLayout& cancel_confirm_layout()
{
    static const ui::DialogLayout layout{
        CancelConfirm::resource, "IDD_CANCEL_MODIFY", 220, 62, "MS Shell Dlg", 8, "", false,
        {{1000, ui::Kind::label, {10, 10, 200, 24}, ui::style_none, "_STATIC_01",
          "You made changes to your settings. Do you want to save them?"},
         {ui::IDOK, ui::Kind::button, {46, 40, 60, 14}, ui::default_button, "_SAVE", "&Save"},
         {ui::IDCANCEL, ui::Kind::button, {114, 40, 60, 14}, ui::style_none, "_CANCEL",
          "&Cancel changes"}}};
    return layout;
}

CancelConfirm::CancelConfirm(const Language& language)
    : ui::Dialog(cancel_confirm_layout()), language_(language)
{
}

bool CancelConfirm::on_init()
{
    // The caption comes from "_TITLE", and every control's text from its own key under the
    // "IDD_CANCEL_MODIFY" section.
    const auto section = layout().section;
    language_.set_dialog_text(view(), 0, TextTarget::caption, section, "_TITLE");
    for (const ui::ControlLayout& c : layout().controls)
        language_.set_dialog_text(view(), c.id, TextTarget::control, section, c.key);
    return true;
}

// ---- child dialogs ----

ChildPlacement place_child(const ui::Rect& placeholder, int child_width, int child_height,
                           int left_margin, int top_margin)
{
    // The first rectangle places the child at the placeholder offset by the margins, at the
    // child's own size. The second grows the placeholder to hold the child plus its margins.
    // Example: a placeholder at (10,20), a child of 100 x 50 and margins 5 and 6 give the child
    // (15,26,100,50) and the frame (10,20,105,56).
    return {{placeholder.x + left_margin, placeholder.y + top_margin, child_width, child_height},
            {placeholder.x, placeholder.y, child_width + left_margin, child_height + top_margin}};
}

}  // namespace orbx420
