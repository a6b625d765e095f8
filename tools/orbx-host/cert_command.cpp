// orbx-host cert: the current user's certificate stores (the TLS certificates the supplicant
// signs in with). A store is a private folder of PEM files; import checks a file before it
// becomes one of them.
#include "commands.h"

#include "winhost/certstore.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbx_host {

namespace {

namespace fs = std::filesystem;

// Printed whole for --help and after every UsageError that cert_command catches; the default store
// MY comes from Options::store.
constexpr std::string_view cert_usage =
    "Usage:\n"
    "  orbx-host cert import FILE [--store STORE] [--name NAME]\n"
    "  orbx-host cert list [--store STORE]\n"
    "  orbx-host cert remove NAME [--store STORE]\n"
    "\n"
    "The current user's certificate stores; STORE is MY unless given.\n"
    "  import  adds the PEM certificate of FILE (\"CERTIFICATE\" or \"TRUSTED CERTIFICATE\", whose\n"
    "          alias is the friendly name) with its private key when the file holds one, as\n"
    "          NAME (default: FILE's name)\n"
    "  list    shows each file: name, subject common name, friendly name, SHA-1 hash, and\n"
    "          \"key\" when its private key is there\n"
    "  remove  takes the file NAME out of the store\n";

// 1 MiB (1,048,576 bytes); read_file refuses a larger file before reading any of it.
constexpr std::uintmax_t max_file_size = 1u << 20;

// This UsageError is local to this file and separate from tools::UsageError; cert_command catches
// it itself, prints the message with cert_usage and returns 2.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The deleters let unique_ptr free the OpenSSL objects on every way out of checked_pem, including
// the throws.
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};

struct Options {
    std::vector<std::string_view> operands;
    std::string store = "MY";
    std::optional<std::string> name;
};

// Options may come before, between or after the operands; a later --store or --name overwrites an
// earlier one. A lone "-" has size 1, so it is taken as an operand. For example "a.pem --name x"
// gives operands {a.pem} and name "x".
Options parse(Args args)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--store" || a == "--name") {
            if (i + 1 >= args.size())
                throw UsageError(std::string(a) + " needs a value");
            (a == "--store" ? o.store : o.name.emplace()) = std::string(args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option \"" + std::string(a) + "\"");
        } else {
            o.operands.push_back(a);
        }
    }
    return o;
}

// A file name of the store: plain, visible, no folder part.
bool valid_file_name(std::string_view name)
{
    // A leading '.' rules out ".", ".." and hidden names such as write_private's ".NAME.XXXXXX"
    // temporaries; with the character set below, no name can hold a folder separator.
    if (name.empty() || name.size() > 128 || name[0] == '.')
        return false;
    // The lambda takes unsigned char, so isalnum gets a value in range even for bytes above 127.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

// Text from a file for the terminal: control and non-ASCII bytes escaped.
std::string printable(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped too, so a literal "\x41" in a file cannot pass for an escape:
        // byte 0x1B prints as \x1B and '\' prints as \x5C.
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        }
    }
    return out;
}

std::string read_file(const fs::path& path)
{
    std::error_code ec;
    // With the error_code overloads, a missing or unreadable path is reported as "not a file". If
    // file_size fails it returns uintmax_t(-1), which is larger than max_file_size and so reads as
    // too large.
    if (!fs::is_regular_file(path, ec))
        throw std::runtime_error(path.string() + ": not a file");
    if (fs::file_size(path, ec) > max_file_size)
        throw std::runtime_error(path.string() + ": too large for a certificate");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path.string() + ": cannot be read");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The certificate and key of a PEM text, written again as the store keeps them. Refuses a text
// without a certificate, a key that does not parse (or is protected by a password) and a key
// that is not the certificate's.
std::string checked_pem(const std::string& text, const std::string& source)
{
    // The memory BIO reads text in place, so text must outlive it. The _AUX reader takes both
    // "CERTIFICATE" and "TRUSTED CERTIFICATE" blocks and keeps the trust data, including the
    // alias.
    std::unique_ptr<BIO, BioDeleter> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    std::unique_ptr<X509, X509Deleter> cert(PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr));
    if (!cert)
        throw std::runtime_error(source + ": holds no PEM certificate");
    // The key is looked for by its PEM marker. A text that shows a key but does not yield one is
    // refused rather than imported without it. A fresh BIO finds the key whether it comes before
    // or after the certificate.
    const bool has_key = text.find("PRIVATE KEY-----") != std::string::npos;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key;
    if (has_key) {
        std::unique_ptr<BIO, BioDeleter> again(
            BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        // No password prompt: a protected key is refused, not asked for.
        auto no_password = [](char*, int, int, void*) { return 0; };
        key.reset(PEM_read_bio_PrivateKey(again.get(), nullptr, no_password, nullptr));
        // Any OpenSSL errors left by the failed or successful read are dropped so they do not show
        // up in later calls.
        ERR_clear_error();
        if (!key)
            throw std::runtime_error(source + ": its private key does not parse or has a password");
        // X509_check_private_key returns 1 only when the key pairs with the certificate's public
        // key.
        if (X509_check_private_key(cert.get(), key.get()) != 1) {
            ERR_clear_error();
            throw std::runtime_error(source + ": its private key is not the certificate's");
        }
    }
    std::unique_ptr<BIO, BioDeleter> out(BIO_new(BIO_s_mem()));
    int alias_length = 0;
    // An alias present means there is trust data, so the certificate is written in the AUX form to
    // keep the friendly name; otherwise it is written as a plain CERTIFICATE. The key is written
    // without a cipher, so the store holds it unencrypted.
    const bool aux = X509_alias_get0(cert.get(), &alias_length) != nullptr;
    if ((aux ? PEM_write_bio_X509_AUX(out.get(), cert.get()) : PEM_write_bio_X509(out.get(), cert.get())) != 1 ||
        (key && PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1))
        throw std::runtime_error("cannot write the certificate");
    char* data = nullptr;
    // data points into the BIO's own buffer. It is copied into pem, and the buffer's copy of the
    // key material is wiped before out frees it.
    const long size = BIO_get_mem_data(out.get(), &data);
    std::string pem(data, static_cast<std::size_t>(size));
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    return pem;
}

// Writes the file whole or not at all: a hidden temporary file, then a link under the name, which
// fails rather than replace a file that appeared meanwhile.
void write_private(const fs::path& target, std::string& text)
{
    // The temporary sits in the target's folder so that link can work, since a hard link stays on
    // one file system. Its name starts with '.', so valid_file_name never accepts it as a store
    // name.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());  // mode 0600
    if (fd < 0)
        throw std::runtime_error("cannot create a file in " + target.parent_path().string());
    std::size_t done = 0;
    bool ok = ::fchmod(fd, 0600) == 0;
    // write may write only part of the text; the loop goes on from done until everything is
    // written. A result of 0 or -1 ends it as a failure.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // fsync before link, so the name only appears once its content is on disk.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    // The caller's text is wiped whether or not the write worked; this is why it is taken by
    // non-const reference.
    OPENSSL_cleanse(text.data(), text.size());
    // link fails when the target exists, so a file never gets replaced. The temporary is unlinked
    // in every case, which leaves at most the linked name.
    ok = ok && ::link(temporary.c_str(), target.c_str()) == 0;
    ::unlink(temporary.c_str());
    if (!ok)
        throw std::runtime_error("cannot write " + target.string());
}

int import_cert(const Options& o)
{
    if (o.operands.size() != 1)
        throw UsageError("import takes one FILE");
    const fs::path source(o.operands[0]);
    // The default is the last part of FILE: "/tmp/me.pem" gives "me.pem", while a path ending in
    // '/' gives an empty name that valid_file_name refuses.
    const std::string name = o.name.value_or(source.filename().string());
    if (!valid_file_name(name))
        throw UsageError("\"" + printable(name) +
                         "\" is not a file name for the store (letters, digits, '.', '_', '-')");
    std::string text = read_file(source);
    std::string pem = checked_pem(text, source.string());
    // The raw file text is wiped once checked_pem has produced the copy that gets stored.
    OPENSSL_cleanse(text.data(), text.size());
    const fs::path folder = winhost::system_store_path(o.store.c_str());
    // Listing makes the folder, private, as opening the store does.
    winhost::list_system_store(o.store.c_str());
    const fs::path target = folder / name;
    std::error_code ec;
    // symlink_status counts a dangling link as present too. This check gives the plain message; a
    // file that appears later is still caught by write_private's link.
    if (fs::exists(fs::symlink_status(target, ec)))
        throw std::runtime_error(name + " is in store " + o.store + " already");
    write_private(target, pem);
    std::printf("%s\n", target.string().c_str());
    return 0;
}

// 20 bytes become 40 upper-case hex digits, the width of the SHA-1 column; part holds two digits
// and the terminating NUL.
std::string hex(const std::array<std::uint8_t, 20>& bytes)
{
    std::string out;
    char part[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%02X", b);
        out += part;
    }
    return out;
}

int list_certs(const Options& o)
{
    if (!o.operands.empty())
        throw UsageError("list takes no operands");
    const auto entries = winhost::list_system_store(o.store.c_str());
    if (entries.empty()) {
        std::printf("No certificates in store %s.\n", o.store.c_str());
        return 0;
    }
    std::printf("%-24s %-20s %-20s %-40s %s\n", "FILE", "COMMON NAME", "FRIENDLY NAME", "SHA-1",
                "KEY");
    for (const auto& e : entries) {
        // An entry the store could not parse is still listed by file name, so every file in the
        // folder appears.
        if (!e.parsed) {
            std::printf("%-24s (not a certificate)\n", printable(e.file).c_str());
            continue;
        }
        std::printf("%-24s %-20s %-20s %-40s %s\n", printable(e.file).c_str(),
                    e.common_name.empty() ? "-" : printable(e.common_name).c_str(),
                    e.friendly_name.empty() ? "-" : printable(e.friendly_name).c_str(),
                    hex(e.sha1).c_str(), e.has_key ? "key" : "-");
    }
    return 0;
}

int remove_cert(const Options& o)
{
    if (o.operands.size() != 1)
        throw UsageError("remove takes one NAME");
    const std::string name(o.operands[0]);
    if (!valid_file_name(name))
        throw UsageError("\"" + printable(name) + "\" is not a file name of the store");
    const fs::path target = winhost::system_store_path(o.store.c_str()) / name;
    std::error_code ec;
    // Only a regular file that is not a symlink is removed; a link, a folder or a missing name is
    // all reported as not being in the store.
    if (!fs::is_regular_file(fs::symlink_status(target, ec)) || !fs::remove(target, ec) || ec)
        throw std::runtime_error(name + " is not in store " + o.store);
    return 0;
}

}  // namespace

// Help is checked over all the arguments before the action is read, so "cert list --help" prints
// the usage too.
int cert_command(Args args)
{
    if (wants_help(args)) {
        std::fputs(cert_usage.data(), stdout);
        return 0;
    }
    try {
        if (args.empty())
            throw UsageError("which action: import, list or remove?");
        const std::string_view action = args[0];
        // Only the words after the action go to parse, so the action must come first: "cert
        // --store X list" makes "--store" the action and fails as unknown.
        const Options o = parse(args.subspan(1));
        if (action == "import")
            return import_cert(o);
        if (action == "list")
            return list_certs(o);
        if (action == "remove")
            return remove_cert(o);
        throw UsageError("unknown action \"" + printable(action) + "\"");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "orbx-host cert: %s\n%s", e.what(), cert_usage.data());
        return 2;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "orbx-host cert: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbx-host cert: %s\n", e.what());
        return 1;
    }
}

}  // namespace orbx_host
