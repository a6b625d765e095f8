#include "orbx420/language.h"

#include "ui/layout.h"
#include "ui/view.h"
#include "winhost/files.h"
#include "winhost/profile.h"
#include "winhost/program.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orbx420 {

namespace {

// Section and key in one: "SECTION\0KEY".
std::string entry_name(std::string_view section, std::string_view key)
{
    std::string name(section);
    name += '\0';
    name += key;
    return name;
}

// A section and key looked up without joining them first.
struct EntryName {
    std::string_view section;
    std::string_view key;
};

// Names match as the private-profile functions match them (ansi_iequals); the hash folds only
// ASCII letters, so a name that differs from the stored one in another letter's case is simply
// not found here, and is asked of the file.
struct FoldedHash {
    using is_transparent = void;
    static std::size_t add(std::size_t h, std::string_view text)
    {
        for (char c : text)
            h = (h ^ std::size_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)) * 1099511628211u;
        return h;
    }
    std::size_t operator()(const EntryName& name) const
    {
        return add(add(add(14695981039346656037u, name.section), std::string_view("\0", 1)), name.key);
    }
    std::size_t operator()(std::string_view joined) const
    {
        const std::size_t nul = joined.find('\0');
        return (*this)(EntryName{joined.substr(0, nul), joined.substr(nul + 1)});
    }
};
struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return winhost::ansi_iequals(a, b); }
    // A looked-up name is plain ASCII, and no other letter of the code page folds to an ASCII
    // one: folding ASCII letters alone compares it exactly.
    static bool ascii_iequals(std::string_view a, std::string_view b)
    {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [&](char x, char y) { return upper(x) == upper(y); });
    }
    bool operator()(const EntryName& a, std::string_view joined) const
    {
        return joined.size() == a.section.size() + 1 + a.key.size() && joined[a.section.size()] == '\0' &&
               ascii_iequals(joined.substr(0, a.section.size()), a.section) &&
               ascii_iequals(joined.substr(a.section.size() + 1), a.key);
    }
    bool operator()(std::string_view joined, const EntryName& a) const { return (*this)(a, joined); }
};

// A name the map answers for: the functions would neither trim it nor fold a letter the hash
// does not. Any other name is asked of the file.
bool plain(std::string_view name)
{
    if (name.empty())
        return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    if (blank(name.front()) || blank(name.back()))
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0')
            return false;
    return true;
}

// What identifies one version of the file.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

class Language::Texts {
public:
    explicit Texts(std::filesystem::path file) : file_(std::move(file)) {}

    // The stored value, cut to `size` - 1; nothing when the file must be asked.
    std::optional<std::string> find(std::string_view section, std::string_view key, std::size_t size)
    {
        if (!plain(section) || !plain(key))
            return std::nullopt;
        std::lock_guard lock(mutex_);
        refresh();
        if (!read_)
            return std::nullopt;
        const auto it = values_.find(EntryName{section, key});
        return it == values_.end() ? std::string() : it->second.substr(0, size - 1);
    }

private:
    void refresh()
    {
        timespec clock{};
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &clock);  // a second's precision is all it needs
        const std::int64_t now = clock.tv_sec;
        if (read_ && now == checked_)
            return;
        checked_ = now;
        const std::optional<FileStamp> stamp = stamp_of(file_);
        if (read_ && stamp == stamp_)
            return;
        read_ = false;
        values_.clear();
        if (!stamp)
            return;
        auto values = winhost::ReadPrivateProfile(file_.c_str());
        if (!values)
            return;
        for (winhost::PrivateProfileValue& v : *values)
            values_.try_emplace(entry_name(v.section, v.key), std::move(v.value));  // the first answers
        // Changed while it was read: read again at the next lookup.
        read_ = stamp_of(file_) == stamp;
        stamp_ = stamp;
    }

    const std::filesystem::path file_;
    std::mutex mutex_;
    bool read_ = false;
    std::optional<FileStamp> stamp_;
    std::int64_t checked_ = -1;  // the second of the clock the file was last looked at
    std::unordered_map<std::string, std::string, FoldedHash, FoldedEqual> values_;
};

Language::Language(std::filesystem::path file)
    : file_(std::move(file)), texts_(file_.empty() ? nullptr : std::make_shared<Texts>(file_))
{
}

std::filesystem::path Language::find_file(const std::filesystem::path& folder)
{
    const std::string pattern = (folder / "*.lng").string();
    winhost::WIN32_FIND_DATA data{};
    const winhost::HFIND search = winhost::FindFirstFile(pattern.c_str(), &data);
    if (search == winhost::INVALID_FIND_HANDLE)
        return {};
    std::filesystem::path found;
    // A folder may be named *.lng too; the first plain file is the language file.
    do {
        if (!(data.dwFileAttributes & winhost::FILE_ATTRIBUTE_DIRECTORY)) {
            found = folder / winhost::ansi_to_utf8(data.cFileName);
            break;
        }
    } while (winhost::FindNextFile(search, &data));
    winhost::FindClose(search);
    return found;
}

Language Language::for_program()
{
    return Language(find_file(winhost::program_path().parent_path()));
}

std::string Language::text(std::string_view section, std::string_view key, std::size_t size) const
{
    if (file_.empty() || size == 0)
        return {};
    if (texts_)
        if (std::optional<std::string> found = texts_->find(section, key, size))
            return std::move(*found);
    std::vector<char> buffer(size, '\0');
    const std::string s(section), k(key);
    const winhost::DWORD n = winhost::GetPrivateProfileString(
        s.c_str(), k.c_str(), "", buffer.data(), static_cast<winhost::DWORD>(size), file_.c_str());
    return std::string(buffer.data(), std::min<std::size_t>(n, size - 1));
}

int Language::integer(std::string_view section, std::string_view key, int fallback) const
{
    if (file_.empty())
        return fallback;
    const std::string s(section), k(key);
    return static_cast<int>(winhost::GetPrivateProfileInt(s.c_str(), k.c_str(), fallback, file_.c_str()));
}

void Language::set_dialog_text(ui::View& view, int control, TextTarget target,
                               std::string_view section, std::string_view key) const
{
    // The file is in the ANSI code page; the view takes UTF-8.
    const std::string value = winhost::ansi_to_utf8(text(section, key, kLabelSize));
    switch (target) {
    case TextTarget::caption:
        view.set_caption(value);
        return;
    case TextTarget::control:
        view.set_text(control, value);
        return;
    case TextTarget::list_item:
        view.add_item(control, value);
        return;
    }
}

void Language::set_layout_texts(ui::View& view, const ui::DialogLayout& layout) const
{
    set_dialog_text(view, 0, TextTarget::caption, layout.section, "_TITLE");
    constexpr std::string_view misc = "MISC:";
    for (const ui::ControlLayout& c : layout.controls) {
        if (c.key.empty())
            continue;
        if (c.key.starts_with(misc))
            set_dialog_text(view, c.id, TextTarget::control, kMiscSection, c.key.substr(misc.size()));
        else
            set_dialog_text(view, c.id, TextTarget::control, layout.section, c.key);
    }
}

std::string Language::two_part_message(std::string_view section, std::string_view first_key,
                                       std::string_view second_key) const
{
    return text(section, first_key) + "\r\n\r\n" + text(section, second_key);
}

}  // namespace orbx420
