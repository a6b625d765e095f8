// The language file: every visible text of the utility, looked up by section and key in the
// first "*.lng" file of the program's folder, with the rules of the Windows private-profile
// functions. No file, section or key gives the empty text (an integer its default).
//
// The file is read once, into memory, and read again when it has changed (checked at most once a
// second); copies of a Language share what was read.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ui {
class View;
struct DialogLayout;
}

namespace orbx420 {

// Buffer sizes of the lookups, terminator included: values longer are cut to size - 1.
inline constexpr std::size_t kLabelSize = 1024;     // control labels and message texts
inline constexpr std::size_t kNameSize = 100;       // captions, list items, names, status words
inline constexpr std::size_t kMonthSize = 32;       // month names
inline constexpr std::size_t kFragmentSize = 10;    // the "_5_5" and "_MBPS" rate fragments

inline constexpr const char* kMiscSection = "MISC";

// How Set dialog text uses the text.
enum class TextTarget {
    caption = 0,   // the dialog's own caption (a page's tab title)
    control = 1,   // the text of the control
    list_item = 2  // appended as the next item of the drop-down list
};

class Language {
public:
    // No file: every text empty.
    Language() = default;
    explicit Language(std::filesystem::path file);

    // The first "*.lng" in the folder, in the order the directory search returns; empty when
    // there is none.
    static std::filesystem::path find_file(const std::filesystem::path& folder);
    // The language of the running program's folder.
    static Language for_program();

    const std::filesystem::path& file() const { return file_; }

    std::string text(std::string_view section, std::string_view key,
                     std::size_t size = kLabelSize) const;
    std::string misc(std::string_view key, std::size_t size = kLabelSize) const
    {
        return text(kMiscSection, key, size);
    }
    int integer(std::string_view section, std::string_view key, int fallback) const;

    // Looks the key up (1024 bytes) and puts the text, even an empty one, where target says.
    void set_dialog_text(ui::View& view, int control, TextTarget target, std::string_view section,
                         std::string_view key) const;

    // A page's texts: its caption from "_TITLE" and every control's from its key in the layout's
    // section, or in MISC for a key written "MISC:key". Controls without a key keep theirs.
    void set_layout_texts(ui::View& view, const ui::DialogLayout& layout) const;

    // The two texts as "%s\r\n\r\n%s": first paragraph, blank line, second paragraph.
    std::string two_part_message(std::string_view section, std::string_view first_key,
                                 std::string_view second_key) const;

private:
    // The file's texts as the private-profile functions read them.
    class Texts;

    std::filesystem::path file_;
    std::shared_ptr<Texts> texts_;
};

}  // namespace orbx420
