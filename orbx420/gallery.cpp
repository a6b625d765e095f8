/*
 * Defines the gallery dialog: a fixed layout holding the configuration window's small controls,
 * and a filler that puts sample states into them. The anonymous enumeration gives each control its
 * id; the layout places controls under those ids, and fill_gallery later addresses the same ids
 * through the dialog's view. fill_gallery therefore needs a dialog built from this layout whose
 * window already exists.
 */
#include "gallery.h"

#include "orbx420/controls.h"

namespace orbx420 {

namespace {

using ui::Kind;

// The ids are consecutive from 2000 in the order written, so inserting a name shifts every id
// after it. key_label is 2000 and key_box is 2001.
enum : ui::ControlId {
    key_label = 2000, key_box, name_label, name_box, banner, load_bar, load_percent, notice,
    find_button, meter_label_1, meter_1, meter_label_2, meter_2, meter_label_3, meter_3,
    tray_label, tray_strong, tray_weak, tray_scanning, tray_strong_tip, tray_weak_tip,
    tray_scanning_tip, meters_group, key_group
};

}  // namespace

const ui::DialogLayout& gallery_layout()
{
    // The layout is a function-local static, built on first call, so the returned reference stays
    // valid for the program's life.
    static const ui::DialogLayout layout{
        9000, "", 300, 216, "Arial", 9, "ORBX420 CLEAR BEACON - controls", false,
        {{banner, Kind::picture, {0, 0, 300, 40}, ui::style_none, "", "", 138},
         {key_group, Kind::group_box, {7, 46, 140, 78}, ui::style_none, "", "Keys and names"},
         {key_label, Kind::label, {14, 58, 126, 9}, ui::style_none, "", "WPA passphrase (masked):"},
         {key_box, Kind::edit, {14, 68, 126, 13}, ui::password},
         {name_label, Kind::label, {14, 86, 126, 9}, ui::style_none, "", "Network name:"},
         {name_box, Kind::combo_edit, {14, 96, 126, 60}},
         {load_bar, Kind::bitmap_progress, {160, 50, 18, 70}},
         {load_percent, Kind::edit, {184, 80, 30, 13}, ui::read_only | ui::align_center},
         {notice, Kind::label, {220, 50, 73, 70}, ui::align_center | ui::center_vertically, "",
          "You are now connected to Internet."},
         {meters_group, Kind::group_box, {7, 128, 286, 44}, ui::style_none, "", "Signal meter"},
         {meter_label_1, Kind::label, {14, 140, 40, 9}, ui::style_none, "", "30 %"},
         {meter_1, Kind::signal_meter, {54, 138, 90, 12}},
         {meter_label_2, Kind::label, {150, 140, 40, 9}, ui::style_none, "", "31 %"},
         {meter_2, Kind::signal_meter, {190, 138, 90, 12}},
         {meter_label_3, Kind::label, {14, 155, 40, 9}, ui::style_none, "", "91 %"},
         {meter_3, Kind::signal_meter, {54, 153, 90, 12}},
         {tray_label, Kind::label, {7, 178, 100, 9}, ui::style_none, "", "Tray icon states:"},
         {tray_strong, Kind::picture, {7, 190, 11, 11}, ui::style_none, "", "", 166},
         {tray_strong_tip, Kind::label, {20, 191, 70, 9}, ui::style_none, "", "Connected, strong"},
         {tray_weak, Kind::picture, {92, 190, 11, 11}, ui::style_none, "", "", 174},
         {tray_weak_tip, Kind::label, {105, 191, 70, 9}, ui::style_none, "", "Connected, weak"},
         {tray_scanning, Kind::picture, {177, 190, 11, 11}, ui::style_none, "", "", 167},
         {tray_scanning_tip, Kind::label, {190, 191, 50, 9}, ui::style_none, "", "Scanning"},
         {find_button, Kind::color_button, {236, 194, 57, 15}, ui::style_none, "", "Find a &Network"}}};
    return layout;
}

// The sample values match the layout's texts. The progress range is 0 to 100 and its position of
// 60 agrees with the "60%" edit, and the meters at 30, 31 and 91 sit beside the labels "30 %", "31
// %" and "91 %". The notice background and the button share the colour rgb(0x33, 0x00, 0x66).
void fill_gallery(ui::Dialog& gallery)
{
    ui::View& view = gallery.view();
    view.set_text(key_box, "correct horse battery");
    // The box gets its text before it is masked.
    PasswordEdit(gallery, key_box).mask();
    for (const char* name : {"<Any available network>", "Home", "Cafe Corner"})
        view.add_item(name_box, name);
    // Index 1 selects "Home", the second of the three items just added.
    view.select(name_box, 1);
    BitmapProgress load(gallery, load_bar);
    load.set_bitmaps(146, 147);
    load.set_range(0, 100);
    load.set_position(60);
    view.set_text(load_percent, "60%");
    ColorEdit(gallery, load_percent).set_text_color(ui::rgb(0, 102, 0));
    ColorStatic note(gallery, notice);
    note.set_background(ui::rgb(0x33, 0x00, 0x66));
    note.set_text_color(ui::rgb(255, 255, 255));
    ColorBut(gallery, find_button).set_color(ui::rgb(255, 255, 255), ui::rgb(0x33, 0x00, 0x66));
    view.set_position(meter_1, 30);
    view.set_position(meter_2, 31);
    view.set_position(meter_3, 91);
}

}  // namespace orbx420
