// orbxctl profile: the utility's profile table from the command line, on the same store and
// apply operations as the utility and the wizard, so that a profile made here is theirs too.
#include "commands.h"
#include "machine.h"
#include "output.h"
#include "profile_file.h"
#include "profiles.h"

#include "orbx420/profile_keys.h"
#include "winhost/hex.h"
#include "winhost/regfile.h"
#include "winhost/registry.h"
#include "winhost/secret.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

namespace orbxctl {

namespace {

using namespace std::chrono;
using orbx420::ProfileRecord;
using orbx420::ProfileExtRecord;
using orbx420::Security;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Gives a short security name from orbx420::security_of; a value outside the four cases shows as
// "unknown".
std::string_view security_name(const ProfileRecord& r)
{
    switch (orbx420::security_of(r)) {
    case Security::none:
        return "open";
    case Security::wep:
        return "WEP";
    case Security::wpa_psk:
        return "WPA-PSK";
    case Security::wpa2_psk:
        return "WPA2-PSK";
    }
    return "unknown";
}

std::string name_of(const ProfileRecord& r)
{
    return orbx420::field_text(r.profile_name);
}

// Opens the profile store for one command. messages is declared first, so it is built before
// store. add and apply read its last_error() when a write fails. The flag goes to ConsoleMessages:
// add passes --force, and apply passes true.
struct Store {
    ConsoleMessages messages;
    orbx420::ProfileStore store;
    explicit Store(bool overwrite = false) : messages(overwrite), store(language()) {}

    // The table; a damaged entry is named on standard error.
    orbx420::ProfileTable load() const
    {
        // An unread table stops the command. A damaged one is still returned, so the commands work
        // on what could be read, and list then exits with 1.
        orbx420::ProfileTable table = store.load_table();
        if (table.unread)
            throw Failure(orbx420::kUnreadTableText);
        if (table.damaged)
            std::fprintf(stderr, "orbxctl: %s\n", orbx420::damaged_entry_text(table).c_str());
        return table;
    }
};

// Returns the index of the named profile, or throws a Failure that points at profile list; index 0
// is the default entry.
int index_or_fail(const orbx420::ProfileTable& table, std::string_view name)
{
    const int i = orbx420::find_profile(table, name);
    if (i < 0)
        throw Failure("no profile named \"" + printable(name) + "\" (orbxctl profile list shows them)");
    return i;
}

// Builds one profile as JSON, the source of both output forms of show. Name and SSID pass through
// printable, and bssid is null when all six bytes are zero. Keys, passphrases and the PSK are
// added only when secrets is set.
ordered_json profile_json(const ProfileRecord& r, const ProfileExtRecord& x, bool secrets)
{
    ordered_json j;
    j["name"] = printable(name_of(r));
    j["ssid"] = printable(orbx420::field_text(r.ssid));
    j["infrastructure"] = orbx420::is_infrastructure(r);
    j["channel"] = r.channel;
    j["security"] = security_name(r);
    j["active"] = (r.flags & orbx420::profile_flags::active) != 0;
    const bool any_bssid = std::any_of(std::begin(r.bssid), std::end(r.bssid), [](std::uint8_t b) { return b; });
    j["bssid"] = any_bssid ? ordered_json(mac_text(std::span<const std::uint8_t, 6>(r.bssid))) : ordered_json();
    switch (orbx420::security_of(r)) {
    case Security::wep:
        j["default_key"] = r.default_key_index;
        // A wep_manual of 0 means the keys were made from the passphrase.
        j["wep_keys_from_passphrase"] = x.wep_manual == 0;
        if (secrets) {
            ordered_json keys = ordered_json::array();
            for (int k = 0; k < 4; ++k)
                keys.push_back(orbx420::key_text_of(r, k));
            j["wep_keys"] = keys;
            j["wep_passphrase"] = printable(orbx420::field_text(x.wep_passphrase));
        }
        break;
    case Security::wpa_psk:
    case Security::wpa2_psk:
        if (secrets) {
            j["passphrase"] = printable(orbx420::field_text(r.passphrase));
            j["psk"] = winhost::hex_text(r.psk, false);
        }
        break;
    case Security::none:
        break;
    }
    j["radio"] = {{"mode_11b", x.mode_11b},           {"mode_11g", x.mode_11g},
                  {"mode_mimo126", x.mode_mimo126},   {"mode_mimo240", x.mode_mimo240},
                  {"tx_power", x.tx_power},           {"preamble", x.preamble},
                  {"tx_rate", x.tx_rate},             {"rts_threshold", x.rts_threshold},
                  {"frag_threshold", x.frag_threshold}, {"density", x.density}};
    return j;
}

void print_profile(const ProfileRecord& r, const ProfileExtRecord& x, bool secrets)
{
    // Reuses profile_json for the name, SSID, active flag and BSSID, so the text and JSON forms
    // agree.
    const ordered_json j = profile_json(r, x, secrets);
    std::printf("Name:        %s\n", j["name"].get<std::string>().c_str());
    std::printf("SSID:        %s\n", j["ssid"].get<std::string>().c_str());
    std::printf("Type:        %s\n", orbx420::is_infrastructure(r) ? "infrastructure" : "ad hoc");
    // The channel is shown only for ad hoc profiles.
    if (!orbx420::is_infrastructure(r))
        std::printf("Channel:     %u\n", r.channel);
    std::printf("Security:    %s\n", std::string(security_name(r)).c_str());
    std::printf("Active:      %s\n", j["active"].get<bool>() ? "yes" : "no");
    if (!j["bssid"].is_null())
        std::printf("BSSID:       %s\n", j["bssid"].get<std::string>().c_str());
    const char* hidden = "(hidden; --show-secrets shows it)";
    switch (orbx420::security_of(r)) {
    case Security::wep:
        std::printf("Default key: %u\n", r.default_key_index);
        std::printf("WEP keys:    %s\n", x.wep_manual ? "entered by hand" : "from a passphrase");
        for (int k = 0; k < 4; ++k) {
            const std::string text = orbx420::key_text_of(r, k);
            // Empty key slots are skipped rather than listed as blank.
            if (text.empty())
                continue;
            std::printf("Key %d:       %s\n", k, secrets ? text.c_str() : hidden);
        }
        if (!x.wep_manual)
            std::printf("Passphrase:  %s\n", secrets ? printable(orbx420::field_text(x.wep_passphrase)).c_str() : hidden);
        break;
    case Security::wpa_psk:
    case Security::wpa2_psk:
        std::printf("Passphrase:  %s\n", secrets ? printable(orbx420::field_text(r.passphrase)).c_str() : hidden);
        std::printf("PSK:         %s\n", secrets ? winhost::hex_text(r.psk, false).c_str() : hidden);
        break;
    case Security::none:
        break;
    }
    std::printf("Radio:       802.11b %s, 802.11g %s, MIMO 126 %s, MIMO 240 %s\n", x.mode_11b ? "on" : "off",
                x.mode_11g ? "on" : "off", x.mode_mimo126 ? "on" : "off", x.mode_mimo240 ? "on" : "off");
    std::printf("Thresholds:  RTS %u, fragmentation %u\n", x.rts_threshold, x.frag_threshold);
}

// Reads the table only. The JSON form is a summary built from profile_json without secrets. A
// damaged table is still listed, and the command then exits with 1.
int list(const ParsedArgs& parsed)
{
    parsed.expect_operands(0, 0);
    require_store();
    Store s;
    const orbx420::ProfileTable table = s.load();
    if (parsed.has("--json")) {
        ordered_json all = ordered_json::array();
        for (int i = 0; i < table.count; ++i) {
            ordered_json j = profile_json(table.profiles[static_cast<std::size_t>(i)],
                                          table.extensions[static_cast<std::size_t>(i)], false);
            all.push_back({{"index", i}, {"name", j["name"]}, {"ssid", j["ssid"]},
                           {"infrastructure", j["infrastructure"]}, {"security", j["security"]},
                           {"active", j["active"]}});
        }
        print_json(all);
        return table.damaged ? 1 : 0;
    }
    for (int i = 0; i < table.count; ++i) {
        const ProfileRecord& r = table.profiles[static_cast<std::size_t>(i)];
        // The columns are '*' for the active entry, the index, the name and the SSID each padded
        // to 32, then type and security.
        std::printf("%c %2d  %-32s  %-32s  %-14s  %s\n", (r.flags & orbx420::profile_flags::active) ? '*' : ' ', i,
                    printable(name_of(r)).c_str(), printable(orbx420::field_text(r.ssid)).c_str(),
                    orbx420::is_infrastructure(r) ? "infrastructure" : "ad hoc",
                    std::string(security_name(r)).c_str());
    }
    return table.damaged ? 1 : 0;
}

int show(const ParsedArgs& parsed)
{
    parsed.expect_operands(1, 1);
    require_store();
    Store s;
    const orbx420::ProfileTable table = s.load();
    const auto i = static_cast<std::size_t>(index_or_fail(table, parsed.operands()[0]));
    const bool secrets = parsed.has("--show-secrets");
    if (parsed.has("--json"))
        print_json(profile_json(table.profiles[i], table.extensions[i], secrets));
    else
        print_profile(table.profiles[i], table.extensions[i], secrets);
    return 0;
}

// All subcommands share kNetworkOptions, so options that only make sense for connect, show or
// apply are refused here one by one.
int add(const ParsedArgs& parsed)
{
    parsed.expect_operands(1, 1);
    const std::string name(parsed.operands()[0]);
    // The name and arguments are checked before require_store, so a usage error is reported first.
    check_profile_name(name);
    if (!parsed.has("--ssid"))
        throw UsageError("--ssid NAME is needed");
    for (const char* option : {"--save", "--wait", "--json", "--show-secrets", "--auth"})
        if (parsed.has(option))
            throw UsageError(std::string(option) + " does not go with profile add");
    NetworkChoice choice;
    // read_network_choice turns --ssid and the security and ad hoc options into a profile record
    // and an extension record, and the name is then written into both.
    read_network_choice(parsed, parsed.value("--ssid"), choice);
    orbx420::set_field(choice.pair.profile.profile_name, name);
    orbx420::set_field(choice.pair.extension.profile_name, name);
    require_store();
    Store s(parsed.has("--force"));
    orbx420::ProfileTable table = s.load();
    const bool existed = orbx420::find_profile(table, name) >= 0;
    // The name is looked up before writing, so a plain add never replaces a profile. With --force,
    // the message then says Replaced.
    if (existed && !parsed.has("--force"))
        throw Failure("a profile named \"" + printable(name) + "\" exists (--force replaces it)");
    // When the store leaves no message, a fixed text takes its place.
    if (!s.store.add_or_update(table, choice.pair, false))
        throw Failure(s.messages.last_error().empty() ? "the registry refused the write"
                                                      : s.messages.last_error());
    std::printf("%s profile %s.\n", existed ? "Replaced" : "Added", printable(name).c_str());
    return 0;
}

// Deletes a profile by name and saves the whole table back; entry 0 cannot be deleted.
int remove(const ParsedArgs& parsed)
{
    parsed.expect_operands(1, 1);
    require_store();
    Store s;
    orbx420::ProfileTable table = s.load();
    const std::string_view name = parsed.operands()[0];
    const int i = index_or_fail(table, name);
    if (i == 0)
        throw Failure("the default profile cannot be deleted");
    auto& p = table.profiles;
    // The flag is set on the neighbour before the entry goes, while the indices still refer to the
    // old table. Example: with three entries, deleting active entry 2 marks entry 1. Deleting
    // active entry 1 marks entry 2, which becomes entry 1 after removal. With two entries,
    // deleting entry 1 marks entry 0.
    if (p[static_cast<std::size_t>(i)].flags & orbx420::profile_flags::active) {
        // The active flag moves to the next entry, or the previous one for the last.
        const int next = i + 1 < table.count ? i + 1 : i - 1;
        p[static_cast<std::size_t>(next)].flags |= orbx420::profile_flags::active;
    }
    orbx420::remove_profile(table, name);
    if (!s.store.save_table(table))
        throw Failure("the registry refused the write");
    std::printf("Deleted profile %s.\n", printable(name).c_str());
    return 0;
}

// True for an empty SSID, or for one that equals the language's _ANY or _ANY_AVAILABLE text when
// ASCII case is ignored; such a profile is applied with Link Any.
bool is_any_network(const std::string& ssid)
{
    const auto same = [&](const std::string& text) {
        // std::equal with four iterators also requires equal lengths, and an empty language text
        // never matches. tolower gets an unsigned char so that bytes above 0x7F are valid
        // arguments.
        return !text.empty() && std::equal(ssid.begin(), ssid.end(), text.begin(), text.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    return ssid.empty() || same(language().misc("_ANY", orbx420::kNameSize)) ||
           same(language().misc("_ANY_AVAILABLE", orbx420::kNameSize));
}

// Applies a stored profile as the utility's Apply does, then waits for the link for up to --wait
// seconds (default 10, at most 120).
int apply(const ParsedArgs& parsed)
{
    parsed.expect_operands(1, 1);
    const auto wait = milliseconds(parse_seconds(parsed.value("--wait", "10"), 120, "--wait"));
    require_store();
    Store s(true);
    orbx420::ProfileTable table = s.load();
    const auto i = static_cast<std::size_t>(index_or_fail(table, parsed.operands()[0]));
    const orbx420::ProfilePair pair{table.profiles[i], table.extensions[i]};
    const std::string ssid = orbx420::field_text(pair.profile.ssid);

    Session session;
    const RadioApi& api = session.api();
    // As the utility's Apply: the current profile and the entry made the active one, then the
    // apply.
    if (!s.store.make_current(table, pair))
        throw Failure("cannot write the current profile: " + s.messages.last_error());
    Applier applier(api);
    std::string joined = ssid;
    if (is_any_network(ssid)) {
        // Link Any works on a scan list: one scan first.
        api.RT_SiteSurveyBegin();
        wait_with_progress("Scanning", milliseconds(3000));
        std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
        const int n = api.RT_SiteSurveyEx(records.data());
        // RT_SiteSurveyEx's count is clamped to the range 0 to RT_MAX_BSS, so a negative count
        // gives an empty list.
        records.resize(static_cast<std::size_t>(std::clamp(n, 0, RT_MAX_BSS)));
        applier.scans().publish(records);
        const LibraryOutputToStderr quiet;
        // link_any picks the network itself, so the name to wait for is read back from the link
        // info; an empty name means nothing was joined.
        applier.get().link_any();
        // 33 bytes hold a 32-byte name and a terminator, and field_text still stops at 32.
        char name[33] = {};
        std::int32_t connected = 0, mode = 0;
        std::uint8_t bssid[6] = {};
        api.RT_GetStatusLinkInfo(&connected, &mode, name, bssid);
        joined = field_text(name, 32);
        if (joined.empty())
            throw Failure("no open network could be joined");
    } else {
        const LibraryOutputToStderr quiet;
        applier.get().apply(pair);
    }
    // finish_connect waits on the name actually joined, which under Link Any may differ from the
    // profile's SSID.
    finish_connect(api, joined, wait);
    return 0;
}

// Shows the profile the utility applies when it starts. Having none is not an error: the result is
// JSON null or a message, with exit 0.
int current(const ParsedArgs& parsed)
{
    parsed.expect_operands(0, 0);
    require_store();
    Store s;
    const auto pair = s.store.read_current();
    if (!pair) {
        if (parsed.has("--json"))
            print_json(ordered_json());
        else
            std::puts("No current profile: the utility disconnects when it starts.");
        return 0;
    }
    if (parsed.has("--json"))
        print_json(profile_json(pair->profile, pair->extension, parsed.has("--show-secrets")));
    else
        print_profile(pair->profile, pair->extension, parsed.has("--show-secrets"));
    return 0;
}

// Reads a whole file and refuses one over 8 MiB. The size comes from file_size before the stream
// opens.
std::string read_file(const fs::path& file)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec)
        throw Failure("cannot read " + file.string() + ": " + ec.message());
    if (size > (8u << 20))
        throw Failure(file.string() + " is too large for a profile file");
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of a .reg file as 8-bit text: UTF-16LE (with its byte-order mark) narrowed, characters
// beyond 0xFF as '?', which no name that passes the check below contains.
std::vector<std::string> reg_lines(const std::string& bytes)
{
    // A file that starts with the UTF-16LE byte-order mark is narrowed two bytes at a time, and a
    // trailing odd byte is dropped. Anything else is taken as 8-bit text.
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
            text += unit <= 0xFF ? static_cast<char>(unit) : '?';
        }
    } else {
        text = bytes;
    }
    std::vector<std::string> lines;
    std::string line;
    // Lines are split at \n, and one trailing \r is removed from each. Empty lines are kept, and
    // so is a last line without a newline; no empty line is added after the final newline.
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}


// The quoted name at the start of a value line, or nothing.
std::optional<std::string> value_name(const std::string& line)
{
    // Only a line that starts with a quote has a name. A backslash takes the next character as it
    // is, and a line without the closing quote gives nothing. Example: "a\"b"=dword:1 gives the
    // name a"b.
    if (line.empty() || line[0] != '"')
        return std::nullopt;
    std::string name;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            name += line[++i];
            continue;
        }
        if (line[i] == '"')
            return name;
        name += line[i];
    }
    return std::nullopt;
}

// A file only its owner may read, made without a name: nothing of it stays on disk if the
// process dies before it is complete and published.
class PrivateFile {
public:
    // O_TMPFILE makes an unnamed file in the folder with mode 0600. The call fails on a file
    // system that does not support it, and the error then names the folder.
    static PrivateFile unnamed(const fs::path& folder)
    {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            throw Failure("cannot write in " + folder.string() + ": " + std::strerror(errno));
        return PrivateFile(fd);
    }
    // The moved-from object keeps -1, so only one object closes the descriptor.
    PrivateFile(PrivateFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PrivateFile& operator=(PrivateFile&&) = delete;
    ~PrivateFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // A path that opens this file while it lives.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // Loops until every byte is written, retrying after EINTR and after short writes; a zero or
    // failed write throws. It returns *this so that write and publish_as can be chained.
    PrivateFile& write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw Failure(std::string("cannot write the file: ") + std::strerror(errno));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return *this;
    }

    // Gives the complete file the target's name, replacing what was there.
    void publish_as(const fs::path& target)
    {
        // The file is synced before it gets a name, so its data is on disk before any name points
        // at it.
        if (::fsync(fd_) != 0)
            throw Failure("cannot write " + target.string() + ": " + std::strerror(errno));
        // A name is linked to the file, then moved over the target (link cannot replace).
        const fs::path named = target.string() + ".orbxctl-" + std::to_string(::getpid());
        // AT_SYMLINK_FOLLOW makes linkat follow the /proc/self/fd link to the unnamed file. The
        // temporary name carries the process ID.
        if (::linkat(AT_FDCWD, path().c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0)
            throw Failure("cannot write " + target.string() + ": " + std::strerror(errno));
        // rename replaces the target in one step. On failure the temporary name is removed, so the
        // target keeps its old contents.
        if (::rename(named.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(named.c_str());
            throw Failure("cannot write " + target.string() + ": " + std::strerror(error));
        }
    }

private:
    explicit PrivateFile(int fd) : fd_(fd) {}
    int fd_;
};

// Exports the product key through RegExportKey into an unnamed private file, then keeps only the
// profile key's header and its profile values.
int export_profiles(const ParsedArgs& parsed)
{
    parsed.expect_operands(1, 1);
    require_store();
    const fs::path target(parsed.operands()[0]);
    // The whole product key in the registry editor's format, then only the profile values. The
    // scratch file has no name, so a killed export leaves no copy of the key behind.
    const PrivateFile scratch = PrivateFile::unnamed(fs::temp_directory_path());
    std::string fault;
    const winhost::LONG e = winhost::RegExportKey(winhost::HKEY_LOCAL_MACHINE, orbx420::kProductKey,
                                                  scratch.path(), winhost::RegFileFormat::Regedit4,
                                                  &fault);
    if (e != winhost::ERROR_SUCCESS)
        throw Failure("cannot export the profiles: " +
                      (fault.empty() ? tools::windows_error_text(static_cast<winhost::DWORD>(e)) : fault));
    const std::vector<std::string> lines = reg_lines(read_file(scratch.path()));
    std::string out = "REGEDIT4\r\n\r\n" + profile_key_header() + "\r\n";
    // in_key means the loop is inside the profile key's section, and keep means the current value
    // is being copied. continued means the previous line ended in a backslash, so this line
    // belongs to the same value and follows its keep.
    bool in_key = false, keep = false, continued = false;
    int values = 0;
    for (const std::string& line : lines) {
        // Section headers are compared after RegFoldName, so any other key, a subkey included,
        // ends in_key.
        if (!continued && !line.empty() && line[0] == '[') {
            in_key = winhost::RegFoldName(line) == winhost::RegFoldName(profile_key_header());
            keep = false;
        } else if (!continued && in_key) {
            // A value is copied when its quoted name passes is_profile_value, while lines such as
            // a default @ value or blank lines are dropped. Example: a hex value split over three
            // lines is decided on its first line, and the two continuation lines follow that
            // decision.
            const auto name = value_name(line);
            keep = name && is_profile_value(*name);
            values += keep;
        }
        if (in_key && keep)
            out += line + "\r\n";
        continued = !line.empty() && line.back() == '\\';
    }
    out += "\r\n";
    // The output is made next to the target, or in the current directory, so the link and the
    // rename stay on one file system; the file keeps mode 0600.
    PrivateFile::unnamed(target.has_parent_path() ? target.parent_path() : fs::path("."))
        .write(out)
        .publish_as(target);
    std::printf("Exported %d profile values to %s.\n", values, target.string().c_str());
    return 0;
}

int import_profiles(const ParsedArgs& parsed)
{
    parsed.expect_operands(1, 1);
    require_store();
    const fs::path file(parsed.operands()[0]);
    // What the registry's own reader makes of the file is what is checked and then applied: a
    // profile file names the product key and its profile values only, and nothing else of the
    // registry is changed through it.
    winhost::RegFileParse read = winhost::RegParseFile(file);
    // A file that fails to parse is refused here, and so is one for which profile_file_fault
    // returns a text. Nothing has been written at either check.
    if (read.status != winhost::ERROR_SUCCESS)
        throw Failure("cannot import " + file.string() + ": " + read.message);
    if (const auto fault = profile_file_fault(read.operations))
        throw Failure(file.string() + ": " + *fault);

    // Applied, loaded and saved in one transaction, which a table that lost profiles rolls back
    // unless --replace asks for it.
    Store s;
    // before is only used for its profile names. load throws if the table cannot be read, and in
    // that case nothing is applied.
    const orbx420::ProfileTable before = s.load();
    winhost::RegImportResult applied{winhost::ERROR_SUCCESS, ""};
    orbx420::ProfileTable after;
    std::string dropped;
    // A status of its own for the drop case, so that after the transaction it can be told apart
    // from registry errors.
    constexpr winhost::LONG kDropsProfiles = -1;
    const winhost::LONG status = winhost::RegRunInTransaction([&]() -> winhost::LONG {
        applied = winhost::RegApplyOperations(read.operations);
        if (applied.status != winhost::ERROR_SUCCESS)
            return applied.status;
        after = s.store.load_table();
        // The loop starts at 1, so the default entry is never counted as dropped. A profile counts
        // as dropped only when the new table has no entry of the same name, so an entry kept under
        // its name with new settings does not count.
        for (int i = 1; i < before.count; ++i) {
            const std::string name = orbx420::field_text(before.profiles[static_cast<std::size_t>(i)].profile_name);
            if (orbx420::find_profile(after, name) < 0)
                dropped += (dropped.empty() ? "" : ", ") + printable(name);
        }
        if (!dropped.empty() && !parsed.has("--replace"))
            return kDropsProfiles;
        // Saving what loads drops entries an earlier, larger table left behind.
        return s.store.save_table(after) ? winhost::ERROR_SUCCESS : winhost::ERROR_INVALID_DATA;
    });
    // Checked in this order: first the drop refusal, then an apply error with its own message,
    // then any other status. That last case covers a failed save, or the transaction failing while
    // applied still holds its initial success.
    if (status == kDropsProfiles)
        throw Failure("importing " + file.string() + " would drop the profiles " + dropped +
                      " (--replace imports it all the same)");
    if (applied.status != winhost::ERROR_SUCCESS)
        throw Failure("cannot import " + file.string() + ": " +
                      (applied.message.empty() ? tools::windows_error_text(static_cast<winhost::DWORD>(applied.status))
                                               : applied.message));
    if (status != winhost::ERROR_SUCCESS)
        throw Failure("the registry refused the write");
    std::printf("Imported; the table has %d profiles (the default one included).\n", after.count);
    return 0;
}

}  // namespace

// The first argument picks the subcommand. The rest are parsed once against kNetworkOptions, which
// every subcommand shares, and each subcommand then checks its own operand count. "delete" runs
// remove.
int profile_command(Args args)
{
    if (args.empty())
        throw UsageError("which: list, show, add, delete, apply, current, export or import");
    const std::string_view what = args[0];
    const ParsedArgs parsed(args.subspan(1), kNetworkOptions);
    if (what == "list")
        return list(parsed);
    if (what == "show")
        return show(parsed);
    if (what == "add")
        return add(parsed);
    if (what == "delete")
        return remove(parsed);
    if (what == "apply")
        return apply(parsed);
    if (what == "current")
        return current(parsed);
    if (what == "export")
        return export_profiles(parsed);
    if (what == "import")
        return import_profiles(parsed);
    // The unknown name is echoed through printable because it is user text.
    throw UsageError("unknown profile command \"" + printable(what) + "\"");
}

}  // namespace orbxctl
