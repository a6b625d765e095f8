// orbxctl: the command-line front end of the adapter control library. Lists the adapter, scans,
// shows the link and its counters, joins and leaves networks, makes keys from passphrases and
// sends raw OID requests for diagnosis.
#include "commands.h"

#include "tools/command.h"

#include <string_view>

namespace {

// The top-level help text, handed to tools::run_program together with the command table. Its
// command list and the table below are kept separately, so a command added to one must be added to
// the other with the same spelling. The exit codes it names (0 done, 1 failed, 2 bad arguments)
// are what scripts rely on. The handlers report failures by throwing Failure or UsageError. A few
// also return 1 directly, such as profile list when the table holds a damaged entry.
constexpr std::string_view usage =
    "Usage: orbxctl COMMAND [ARGUMENTS]\n"
    "Controls the ORBX420 wireless adapter of the machine in the host root\n"
    "($ORBX_HOST, or ~/.local/share/orbx420/host; set it up with 'orbx-host init').\n"
    "\n"
    "Commands:\n"
    "  adapters    list the adapters\n"
    "  scan        scan for networks and list them\n"
    "  status      show the link: network, signal, rate, security, addresses\n"
    "  stats       show the frame and byte counters\n"
    "  connect     join a network (open, WEP or WPA/WPA2 with a passphrase)\n"
    "  profile     list, show, add, delete, apply, export and import the utility's profiles\n"
    "  disconnect  leave the network\n"
    "  passphrase  make WEP keys or a WPA pre-shared key from a passphrase\n"
    "  oid         send one OID query or set to the adapter (diagnosis)\n"
    "\n"
    "Each command answers --help. Exit codes: 0 done, 1 failed, 2 bad arguments.\n";

// Each entry pairs a command name with its handler in the orbxctl namespace and the text its
// --help prints. These help texts are the only description of the options that users see, so they
// must follow what the handlers accept. For example, oid refuses --data with set, profile add
// refuses --auth, and passphrase psk takes at most 63 characters where connect also takes 64
// hexadecimal digits. The scan JSON writes band and cipher fields as raw numbers, and the meanings
// listed in that entry are all a reader gets, so keep them in step with the radio library's
// constants.
constexpr tools::Command commands[] = {
    {"adapters", orbxctl::adapters_command,
     "Usage: orbxctl adapters [--json]\n"
     "Lists the ORBX420 adapters that are plugged in and not managed by another program, by\n"
     "index and name.\n"
     "  --json  print a JSON array of {\"index\", \"description\"}\n"},
    {"scan", orbxctl::scan_command,
     "Usage: orbxctl scan [--wait SECONDS] [--json]\n"
     "Starts a scan, waits for the radio to finish it (progress on standard error) and lists\n"
     "the networks heard, strongest first: SSID, BSSID, channel, band, signal, mode, security.\n"
     "  --wait SECONDS  how long the scan is given (default 3, at most 60)\n"
     "  --json          print a JSON array of {\"ssid\", \"bssid\", \"channel\", \"signal\",\n"
     "                  \"band\", \"privacy\", \"infrastructure\", \"security_kind\",\n"
     "                  \"cipher_flags\"} (band: 0 automatic, 1 802.11b, 2 802.11g, 3 802.11a,\n"
     "                  6 other; cipher flags 0x07 offer WPA, 0x70 WPA2)\n"},
    {"status", orbxctl::status_command,
     "Usage: orbxctl status [--json]\n"
     "Shows whether the adapter is associated and, if it is, the network name, access point,\n"
     "mode, channel, band, signal, rates and security; then its MAC and IP addresses.\n"
     "  --json  print one JSON object (link fields are null when not associated)\n"},
    {"stats", orbxctl::stats_command,
     "Usage: orbxctl stats [--json]\n"
     "Shows the adapter's counters: frames sent, send errors, frames received, and the bytes\n"
     "sent and received.\n"
     "  --json  print one JSON object\n"},
    {"connect", orbxctl::connect_command,
     "Usage: orbxctl connect SSID [--wep KEY [--key-index N] [--auth auto|open|shared]\n"
     "                            | --wep-passphrase TEXT [--bits 64|128] [--key-index N]\n"
     "                            | --wpa-psk TEXT | --wpa2-psk TEXT | --psk TEXT [--wpa|--wpa2]]\n"
     "                            [--adhoc [--channel N]] [--save NAME] [--wait SECONDS]\n"
     "Joins a network as the utility applies a profile, and waits until the link is up (and\n"
     "for an IP address). Without security options the network is open.\n"
     "  --wep KEY              WEP with a key of 10 or 26 hexadecimal digits in slot N\n"
     "  --key-index N          the WEP key slot, 0 to 3 (default 0)\n"
     "  --auth MODE            WEP authentication; auto tries open system, then shared key\n"
     "  --wep-passphrase TEXT  WEP keys made from a passphrase (1 to 32 characters), as the\n"
     "                         settings page makes them; --bits chooses 64 or 128 (default)\n"
     "  --wpa-psk TEXT         WPA-PSK: 8 to 63 characters, or 64 hexadecimal digits\n"
     "  --wpa2-psk TEXT        WPA2-PSK, the same\n"
     "  --psk TEXT             WPA-PSK or WPA2-PSK: --wpa or --wpa2, else as the last scan shows\n"
     "  --adhoc                a computer-to-computer (ad hoc) network, on --channel N (1 to 14,\n"
     "                         default 11)\n"
     "  --save NAME            once connected, keep the settings as profile NAME, the active\n"
     "                         one and the current profile the utility applies when it starts\n"
     "  --wait SECONDS         how long to wait for the link (default 10)\n"
     "A KEY, TEXT or PASSPHRASE of \"-\" is read from standard input, which keeps it out of the\n"
     "process list.\n"},
    {"profile", orbxctl::profile_command,
     "Usage: orbxctl profile list [--json]\n"
     "       orbxctl profile show NAME [--show-secrets] [--json]\n"
     "       orbxctl profile add NAME --ssid SSID [SECURITY] [--adhoc [--channel N]] [--force]\n"
     "       orbxctl profile delete NAME\n"
     "       orbxctl profile apply NAME [--wait SECONDS]\n"
     "       orbxctl profile current [--show-secrets] [--json]\n"
     "       orbxctl profile export FILE\n"
     "       orbxctl profile import FILE [--replace]\n"
     "The utility's connection profiles (HKLM\\SOFTWARE\\ORBX420), which the utility and the\n"
     "wizard share. Entry 0 is the default profile: any available open network.\n"
     "  list     the profiles by index; * marks the active one\n"
     "  show     one profile; keys and passphrases only with --show-secrets\n"
     "  add      a new profile (--force replaces one of the same name); SECURITY is one of\n"
     "           the security options of connect (--wep KEY [--key-index N], --wep-passphrase\n"
     "           TEXT [--bits 64|128], --wpa-psk TEXT, --wpa2-psk TEXT); none: open\n"
     "  delete   removes a profile (not the default one)\n"
     "  apply    applies a profile as the utility does and waits for the link; it becomes the\n"
     "           active and the current profile\n"
     "  current  the profile the utility applies when it starts\n"
     "  export   writes the profile values as a registry file (REGEDIT4; it holds secrets, so\n"
     "           it is made readable by its owner only)\n"
     "  import   reads such a file back: it may set profile values of the product key only;\n"
     "           one that would drop stored profiles needs --replace\n"
     "A TEXT or KEY of \"-\" is read from standard input.\n"},
    {"disconnect", orbxctl::disconnect_command,
     "Usage: orbxctl disconnect\n"
     "Leaves the network and clears the network name, so the adapter does not join again.\n"},
    {"passphrase", orbxctl::passphrase_command,
     "Usage: orbxctl passphrase wep64 PASSPHRASE\n"
     "       orbxctl passphrase wep128 PASSPHRASE\n"
     "       orbxctl passphrase psk PASSPHRASE SSID\n"
     "Makes keys from a passphrase, as the settings page does; needs no machine.\n"
     "  wep64   the four 40-bit WEP keys, one a line, 10 upper-case hexadecimal digits each\n"
     "  wep128  the 104-bit WEP key, 26 upper-case hexadecimal digits\n"
     "  psk     the WPA pre-shared key for the network SSID (PBKDF2-HMAC-SHA1, 4096 rounds),\n"
     "          64 lower-case hexadecimal digits; the passphrase has 8 to 63 characters\n"
     "A PASSPHRASE of \"-\" is read from standard input. Use -- before a passphrase that begins\n"
     "with a dash.\n"},
    {"oid", orbxctl::oid_command,
     "Usage: orbxctl oid query OID [LENGTH] [--data HEX]\n"
     "       orbxctl oid set OID [HEX]\n"
     "Sends one NDIS request to the adapter through the chipset library and shows the answer\n"
     "as a hexadecimal dump. OID is a number such as 0x0D010102.\n"
     "  query  without LENGTH the buffer is as large as the driver says the answer is;\n"
     "         --data HEX fills the start of the buffer first (the vendor queries need it)\n"
     "  set    HEX is the data, hexadecimal digits (pairs may be separated by ':'); none for\n"
     "         an OID without data\n"},
};

}  // namespace

// argc and argv go to tools::run_program unchanged, and the value it returns becomes the process
// exit status.
int main(int argc, char** argv)
{
    // The braced list names the program, gives its top-level help and the command table, and adds
    // a hook that takes the command's Args. This hook ignores the arguments and only calls
    // orbxctl::catch_interruptions. The waits in output.cpp poll check_interrupted on every
    // Progress::tick, including the scan before a Link Any apply and every wait_with_progress.
    return tools::run_program(
        {"orbxctl", usage, commands, [](tools::Args) { orbxctl::catch_interruptions(); }}, argc, argv);
}
