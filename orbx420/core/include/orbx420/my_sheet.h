// CMySheet: the configuration window's page sheet. It holds the four pages, or only Statistics
// and About while the operating system's wireless configuration manages the adapter, and can
// switch between the two sets.
#pragma once

#include "orbx420/language.h"
#include "ui/dialog.h"

#include <functional>
#include <string>
#include <vector>

namespace orbx420 {

// Where the sheet's pages get their windows and its tabs are shown: the Qt sheet, or memory.
class SheetSite {
public:
    virtual ~SheetSite() = default;
    // Makes the page's window in the sheet (a page's window exists from its first activation).
    virtual void create_page(ui::Dialog& page) = 0;
    virtual void destroy_page(ui::Dialog& page) = 0;
    // The page became the active one.
    virtual void show_page(ui::Dialog& /*page*/) {}
    // The tabs, in order, each `width` pixels wide with its label aligned left.
    virtual void set_tabs(const std::vector<std::string>& titles, int width) = 0;
};

// A page of the sheet: a child dialog told when it becomes the active page, and when the main
// window shows or hides the help panes.
class SheetPage : public ui::Dialog {
public:
    using ui::Dialog::Dialog;
    // After the page's window exists; pages pick the main window's buttons here.
    virtual void on_set_active() {}
    virtual void show_help(bool /*shown*/) {}
};

class CMySheet {
public:
    static constexpr int caption_string = 10000;
    static constexpr int tab_width = 150;
    static constexpr int step_wait_ms = 100;

    CMySheet(SheetSite& site, const Language& language, SheetPage& settings, SheetPage& networks,
             SheetPage& statistics, SheetPage& about);

    // Adds the full set, or the reduced set when `reduced`, and activates the first page.
    void create(bool reduced);
    // The titles of the set in use, from the pages' language sections; fixed tab width.
    void set_tab_titles();

    // Both answer whether anything changed.
    bool switch_to_reduced();
    bool switch_to_full();

    // The pages in tab order, and the active one's index.
    const std::vector<SheetPage*>& pages() const { return pages_; }
    int active() const { return active_; }
    // Shows a page; its window is made on its first activation. The page is told either way.
    void activate(int index);
    // Activates every page once in turn, which makes their windows, and then the first page.
    void activate_all();
    bool reduced() const { return pages_.size() == 2; }

    // How the sheet waits between two steps of a switch (winhost Sleep by default); tests count.
    std::function<void(int ms)> sleep;

private:
    void remove(SheetPage& page);
    void add(SheetPage& page);
    bool holds(const SheetPage& page) const;
    static const char* section_of(const ui::Dialog& page);

    SheetSite& site_;
    const Language& language_;
    SheetPage &settings_, &networks_, &statistics_, &about_;
    std::vector<SheetPage*> pages_;
    int active_ = -1;
};

// CModeless: the wait box shown while a profile is applied; a picture without caption over the
// whole box.
class CModeless : public ui::Dialog {
public:
    static constexpr int resource = 154;
    static constexpr int picture_control = 1090;
    static constexpr int picture = 153;

    CModeless();
    // Shows the box on the main window's centre and paints it at once; Close destroys it.
    void show(ui::DialogHost& host);
    void close();
    bool shown() const { return host_ != nullptr; }

protected:
    bool on_init() override;

private:
    ui::DialogHost* host_ = nullptr;
};

// CancelConfirm: dialog 155, the question before unsaved settings are left. OK is Save.
class CancelConfirm : public ui::Dialog {
public:
    static constexpr int resource = 155;
    explicit CancelConfirm(const Language& language);

protected:
    bool on_init() override;

private:
    const Language& language_;
};

const ui::DialogLayout& cmodeless_layout();
const ui::DialogLayout& cancel_confirm_layout();

// GenericChildDialog: where a child dialog goes in its parent, at a placeholder control: at the
// placeholder's top-left corner plus the margins, keeping its own size; the placeholder grows to
// the child's size plus the margins.
struct ChildPlacement {
    ui::Rect child;
    ui::Rect placeholder;
};
ChildPlacement place_child(const ui::Rect& placeholder, int child_width, int child_height,
                           int left_margin = 0, int top_margin = 0);

}  // namespace orbx420
