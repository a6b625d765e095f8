// orbxctl passphrase: the keys a passphrase makes, computed here without a machine.
#include "commands.h"
#include "output.h"

#include "radioctl/keys.h"

#include "winhost/hex.h"
#include "winhost/secret.h"

#include <cstdio>

namespace orbxctl {

namespace {

using winhost::wipe;

// Prints the digits and a newline, then wipes both.
void print_secret_line(std::span<const std::uint8_t> key, bool upper)
{
    // hex_text's second argument picks the letter case: the WEP keys are printed upper-case and
    // the PSK lower-case, as the help says.
    std::string digits = winhost::hex_text(key, upper);
    digits += '\n';
    std::fwrite(digits.data(), 1, digits.size(), stdout);
    wipe(digits);
}

}  // namespace

int passphrase_command(Args args)
{
    // No options are accepted; a passphrase that begins with a dash needs -- before it.
    const ParsedArgs parsed(args, {});
    const auto& operands = parsed.operands();
    if (operands.empty())
        throw UsageError("which keys: wep64, wep128 or psk");
    const std::string_view kind = operands[0];
    if (kind == "wep64" || kind == "wep128") {
        parsed.expect_operands(2, 2);
        // secret_operand takes the operand as given, or reads standard input when the operand is
        // "-".
        std::string passphrase = secret_operand(operands[1], "passphrase");
        if (passphrase.empty())
            throw UsageError("the passphrase is empty");
        if (kind == "wep64") {
            auto keys = radioctl::wepKeys40(passphrase);
            wipe(passphrase);
            // Each key is printed and then wiped in place; the passphrase has already been wiped
            // before any output.
            for (auto& key : *keys) {
                print_secret_line(key, true);
                wipe(key);
            }
        } else {
            auto key = radioctl::wepKey104(passphrase);
            wipe(passphrase);
            print_secret_line(*key, true);
            wipe(*key);
        }
        return 0;
    }
    if (kind == "psk") {
        parsed.expect_operands(3, 3);
        // The SSID is checked before the passphrase is read, so a bad name fails without reading
        // standard input.
        const std::string_view ssid = operands[2];
        if (ssid.empty() || ssid.size() > 32)
            throw UsageError("a network name has 1 to 32 characters");
        std::string passphrase = secret_operand(operands[1], "passphrase");
        bool printable_ascii = true;
        for (char c : passphrase)
            printable_ascii = printable_ascii && c >= 0x20 && c <= 0x7E;
        // Only 8 to 63 printable ASCII characters pass, so a 64-digit hexadecimal key is refused
        // here. The passphrase is wiped before the error is thrown.
        const bool fits = passphrase.size() >= 8 && passphrase.size() <= 63 && printable_ascii;
        if (!fits) {
            wipe(passphrase);
            throw UsageError("a WPA passphrase has 8 to 63 printable ASCII characters");
        }
        auto psk = radioctl::derivePsk(passphrase, ssid);
        wipe(passphrase);
        print_secret_line(psk, false);
        wipe(psk);
        return 0;
    }
    throw UsageError("unknown key kind \"" + std::string(kind) + "\" (wep64, wep128 or psk)");
}

}  // namespace orbxctl
