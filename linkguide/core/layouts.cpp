// The wizard's dialogs as data: the common frame (background picture, step picture and panel,
// the three buttons) and each page's own controls, in dialog units.
#include "linkguide/pages.h"

#include <map>
#include <stdexcept>

namespace linkguide {

using ui::ControlLayout;
using ui::DialogLayout;
using ui::Kind;

namespace {

// Every page of the frame is 285 by 175 dialog units; the background picture covers the top 150
// units, which leaves the bottom strip where the buttons sit at y 158.
constexpr int kPageWidth = 285, kPageHeight = 175;

// The small builders below all fill a ControlLayout in the same field order (id, kind, rectangle,
// style, two empty texts, image); only picture() sets a non-zero image.
ControlLayout label(ui::ControlId id, ui::Rect r, std::uint32_t style = ui::style_none)
{
    return {id, Kind::label, r, style, "", "", 0};
}
ControlLayout button(ui::ControlId id, ui::Rect r, std::uint32_t style = ui::style_none)
{
    return {id, Kind::button, r, style, "", "", 0};
}
ControlLayout radio(ui::ControlId id, ui::Rect r, std::uint32_t style = ui::style_none)
{
    return {id, Kind::radio, r, style, "", "", 0};
}
ControlLayout control(ui::ControlId id, Kind kind, ui::Rect r, std::uint32_t style = ui::style_none)
{
    return {id, kind, r, style, "", "", 0};
}
ControlLayout picture(ui::ControlId id, ui::Rect r, int image)
{
    return {id, Kind::picture, r, ui::style_none, "", "", image};
}

// A page of the frame: background, then (for the connection steps) the step picture, the four
// step labels and the three buttons, then the page's controls.
DialogLayout page(int resource, std::string_view section, int background,
                  std::vector<ControlLayout> own, const std::array<ui::ControlId, 4>* steps,
                  const std::array<ui::ControlId, 3>* buttons, int height = kPageHeight)
{
    // The page starts with no controls, so what follows fixes their order: background first, then
    // frame pieces, then the page's own controls.
    DialogLayout d{resource, section, kPageWidth, height, "Arial", 9, "", false, {}};
    d.controls.push_back(picture(kBackgroundPicture, {0, 0, kPageWidth, 150}, background));
    if (steps) {
        // The step picture (image 138) sits left of the four step labels, which stack 12 units
        // apart: label 0 at y 31, label 3 at y 67.
        d.controls.push_back(picture(kStepPicture, {142, 30, 38, 50}, 138));
        for (int i = 0; i < 4; ++i)
            d.controls.push_back(label((*steps)[static_cast<std::size_t>(i)], {178, 31 + 12 * i, 78, 10}));
    }
    if (buttons) {
        // The three button ids are placed left to right in array order; the first two touch (144 +
        // 42 = 186) and the third starts 6 units after the second ends.
        d.controls.push_back(button((*buttons)[0], {144, 158, 42, 12}));
        d.controls.push_back(button((*buttons)[1], {186, 158, 42, 12}));
        d.controls.push_back(button((*buttons)[2], {234, 158, 42, 12}));
    }
    // Own controls are copied in after the frame pieces, so pages passing null steps and buttons
    // (pages 0, 16 and 17) lay out their buttons themselves in this list.
    for (ControlLayout& c : own)
        d.controls.push_back(c);
    return d;
}

// A notice has no background or frame: a warning picture (image 140), three text lines at y 8, 18
// and 28, and one OK button marked as default.
DialogLayout notice(int resource, std::string_view section, std::array<ui::ControlId, 3> lines,
                    ui::ControlId ok)
{
    DialogLayout d{resource, section, 199, 65, "Arial", 9, "", false, {}};
    d.controls.push_back(picture(kNoticePicture, {8, 10, 24, 24}, 140));
    for (int i = 0; i < 3; ++i)
        d.controls.push_back(label(lines[static_cast<std::size_t>(i)], {40, 8 + 10 * i, 152, 10}));
    // The OK button is centred in the 199-wide box: (199 - 42) / 2 rounds down to 78.
    d.controls.push_back(button(ok, {78, 45, 42, 12}, ui::default_button));
    return d;
}

// A popup has no section, so no texts are looked up by section for it; its picture fills the whole
// 135 by 48 box and the centred words label covers y 30 to 46 over the picture's lower part.
DialogLayout popup(int resource, int image)
{
    return {resource, "", 135, 48, "Arial", 9, "", false,
            {picture(CPicturePopup::picture, {0, 0, 135, 48}, image),
             label(CPicturePopup::words, {2, 30, 131, 16}, ui::align_center)}};
}

// The map is keyed by resource number, which is also the first field of each layout, so layout_of
// can find any dialog by the number a page class declares as its resource.
std::map<int, DialogLayout> make_layouts()
{
    std::map<int, DialogLayout> all;
    // Page 0: the country.
    all.emplace(144, page(144, "IDD_DLG000", 173,
                          {label(1180, {10, 34, 150, 20}),
                           control(1183, Kind::drop_down, {10, 58, 110, 60}),
                           label(1181, {10, 80, 150, 9}), label(1182, {10, 89, 150, 9}),
                           label(1184, {10, 98, 150, 9}), label(1185, {10, 112, 150, 9}),
                           label(1186, {10, 121, 150, 9}),
                           button(1178, {186, 158, 42, 12}, ui::default_button),
                           button(1179, {234, 158, 42, 12})},
                          nullptr, nullptr));
    // Page 16: the managing program.
    all.emplace(129, page(129, "IDD_DLG002", 173,
                          {label(1002, {10, 34, 160, 40}),
                           radio(1003, {10, 80, 170, 12}, ui::group_start),
                           radio(1004, {10, 96, 260, 12}),
                           label(kRadioNote, {22, 108, 250, 10}),
                           button(1001, {186, 158, 42, 12}, ui::default_button),
                           button(1006, {186, 158, 42, 12})},
                          nullptr, nullptr));
    // Page 17: the offer of help.
    all.emplace(130, page(130, "IDD_DLG003", 173,
                          {label(1006, {10, 40, 160, 20}),
                           radio(1007, {10, 70, 160, 12}, ui::group_start),
                           radio(1008, {10, 86, 160, 12}),
                           button(1009, {144, 158, 42, 12}),
                           button(1010, {186, 158, 42, 12}, ui::default_button)},
                          nullptr, nullptr));

    // Step label ids run top to bottom and button ids left to right; page() only reads these
    // arrays during the call, through the pointers it is given.
    static const std::array<ui::ControlId, 4> s4{1019, 1020, 1021, 1022};
    static const std::array<ui::ControlId, 3> b4{1013, 1014, 1023};
    // Page 4, the network list (resource 131); from here on the connection pages use background
    // 134 and get the step picture and buttons from page().
    all.emplace(131, page(131, "IDD_DLG004", 134,
                          {label(1012, {8, 26, 130, 26}),
                           control(1011, Kind::list_view, {8, 54, 130, 74}),
                           label(1024, {8, 130, 270, 18})},
                          &s4, &b4));
    // Resource 137 carries section IDD_DLG005 and resource 136 carries IDD_DLG010, matching
    // sequencer pages 5 and 10; the second argument lists the three text lines, the last the OK
    // button.
    all.emplace(137, notice(137, "IDD_DLG005", {1074, 1076, 1077}, 1075));
    all.emplace(136, notice(136, "IDD_DLG010", {1077, 1078, 1079}, 1076));

    static const std::array<ui::ControlId, 4> s6{1040, 1029, 1030, 1031};
    static const std::array<ui::ControlId, 3> b6{1032, 1033, 1037};
    all.emplace(134, page(134, "IDD_DLG006", 134,
                          {label(1034, {8, 28, 130, 20}),
                           radio(1035, {8, 54, 130, 12}, ui::group_start),
                           radio(1036, {8, 70, 130, 12}), label(1023, {8, 96, 130, 40})},
                          &s6, &b6));

    static const std::array<ui::ControlId, 4> s7{1047, 1048, 1049, 1050};
    static const std::array<ui::ControlId, 3> b7{1040, 1041, 1042};
    // The masked edit 1052 and the plain edit 1055 share one rectangle, so the hide check box
    // decides which of the two the user sees and types in.
    all.emplace(138, page(138, "IDD_DLG007", 134,
                          {label(1038, {8, 28, 130, 10}),
                           control(1052, Kind::edit, {8, 40, 80, 12}, ui::password),
                           control(1055, Kind::edit, {8, 40, 80, 12}),
                           control(1053, Kind::drop_down, {92, 40, 46, 60}),
                           control(1051, Kind::check_box, {8, 56, 130, 10}),
                           label(1039, {8, 72, 130, 64})},
                          &s7, &b7));

    static const std::array<ui::ControlId, 4> s9{1063, 1064, 1065, 1066};
    static const std::array<ui::ControlId, 3> b9{1067, 1068, 1069};
    // As on the passphrase page, the masked edit 1055 and the plain edit 1062 occupy the same
    // place, below the key-number and key-size drop-downs.
    all.emplace(135, page(135, "IDD_DLG009", 134,
                          {label(1054, {8, 28, 130, 10}),
                           control(1070, Kind::drop_down, {8, 40, 40, 60}),
                           control(1056, Kind::drop_down, {92, 40, 46, 60}),
                           control(1055, Kind::edit, {8, 56, 130, 12}, ui::password),
                           control(1062, Kind::edit, {8, 56, 130, 12}),
                           control(1071, Kind::check_box, {8, 72, 130, 10}),
                           label(1058, {8, 90, 130, 40})},
                          &s9, &b9));

    static const std::array<ui::ControlId, 4> s11{1084, 1083, 1082, 1081};
    static const std::array<ui::ControlId, 3> b11{1078, 1079, 1080};
    all.emplace(133, page(133, "IDD_DLG011", 134,
                          {label(1088, {8, 28, 130, 10}),
                           control(1087, Kind::edit, {8, 40, 130, 12}, ui::password),
                           control(1093, Kind::edit, {8, 40, 130, 12}),
                           control(1086, Kind::check_box, {8, 56, 130, 10}),
                           label(1089, {8, 72, 130, 64})},
                          &s11, &b11));

    static const std::array<ui::ControlId, 4> s13{1118, 1119, 1120, 1121};
    static const std::array<ui::ControlId, 3> b13{1122, 1123, 1124};
    // The four security radios start at CHiddenNetworkPage::first_row and are 11 units apart; none
    // has the group-start style, and their visible order comes from arrangement() for the hidden
    // counts.
    all.emplace(140, page(140, "IDD_DLG013", 134,
                          {label(1125, {8, 26, 130, 10}), label(1113, {8, 38, 130, 30}),
                           label(1112, {8, 72, 44, 10}),
                           control(1161, Kind::edit, {54, 70, 84, 12}),
                           radio(1260, {6, 86, 100, 10}), radio(1261, {6, 97, 100, 10}),
                           radio(1262, {6, 108, 100, 10}), radio(1263, {6, 119, 100, 10})},
                          &s13, &b13));

    static const std::array<ui::ControlId, 4> s14{1152, 1153, 1154, 1155};
    static const std::array<ui::ControlId, 3> b14{1137, 1138, 1139};
    // The yes and no radios form one group, above the profile name edit 1147.
    all.emplace(142, page(142, "IDD_DLG014", 134,
                          {label(1146, {8, 26, 130, 10}),
                           radio(1157, {8, 40, 40, 10}, ui::group_start),
                           radio(1158, {56, 40, 40, 10}),
                           control(1147, Kind::edit, {8, 54, 130, 12}),
                           label(1156, {8, 72, 130, 60})},
                          &s14, &b14));

    static const std::array<ui::ControlId, 4> sof{1239, 1241, 1240, 1242};
    static const std::array<ui::ControlId, 3> bof{1235, 1236, 1237};
    // Dialogs 169 and 170 are built as full frame pages with their own step labels and buttons,
    // not as small notices.
    all.emplace(169, page(169, "IDD_DLGOF", 134,
                          {label(1243, {8, 30, 130, 10}), label(1244, {8, 44, 130, 10}),
                           radio(1245, {8, 60, 40, 10}, ui::group_start),
                           radio(1252, {56, 60, 40, 10})},
                          &sof, &bof));

    static const std::array<ui::ControlId, 4> sfe{1256, 1258, 1257, 1259};
    static const std::array<ui::ControlId, 3> bfe{1253, 1254, 1255};
    all.emplace(170, page(170, "IDD_DLGFE", 134,
                          {label(1250, {8, 30, 130, 10}), label(1251, {8, 40, 130, 10})},
                          &sfe, &bfe));

    static const std::array<ui::ControlId, 4> s15{1133, 1134, 1135, 1136};
    static const std::array<ui::ControlId, 3> b15{1158, 1159, 1160};
    // The two read-only edits are only 58 units wide, which is why the review page shortens their
    // texts and keeps the whole ones for tips.
    DialogLayout review = page(141, "IDD_DLG015", 134,
                               {label(1125, {8, 24, 170, 9}),
                                picture(1143, {17, 34, 158, 68}, 143),
                                label(1140, {72, 48, 40, 10}),
                                control(1264, Kind::edit, {112, 47, 58, 11}, ui::read_only),
                                label(1141, {72, 62, 40, 10}),
                                control(1265, Kind::edit, {112, 61, 58, 11}, ui::read_only),
                                label(1142, {72, 76, 40, 10}), label(1145, {112, 76, 58, 10}),
                                label(1128, {8, 104, 170, 10}), label(1130, {8, 116, 170, 10})},
                               &s15, &b15);
    // The review's frame takes the step picture's place.
    std::erase_if(review.controls, [](const ControlLayout& c) { return c.id == kStepPicture; });
    // Stored only after the step picture is removed, so the review shows the picture 1143 (image
    // 143) in its place.
    all.emplace(141, std::move(review));

    // The transition popup 149 and the wait popup 180 show the same image 174; wait popup 181
    // shows 175.
    all.emplace(149, popup(149, 174));
    all.emplace(180, popup(180, 174));
    all.emplace(181, popup(181, 175));
    return all;
}

}  // namespace

// The map is built once, on the first call, and is never changed afterwards, so the returned
// reference stays valid for the rest of the program.
const ui::DialogLayout& layout_of(int resource)
{
    static const std::map<int, DialogLayout> layouts = make_layouts();
    const auto it = layouts.find(resource);
    // An unknown resource number throws std::out_of_range naming the number instead of returning
    // an empty layout.
    if (it == layouts.end())
        throw std::out_of_range("no wizard dialog " + std::to_string(resource));
    return it->second;
}

}  // namespace linkguide
