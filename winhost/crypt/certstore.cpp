// Certificate stores as folders of PEM files. A store is read once, when it is opened; its
// certificates and the contexts given out stay valid until the last of them is freed, as on
// Windows, even after the store handle is closed. Handles are looked up in tables before use, so a
// stale or foreign pointer answers an error instead of being followed.
#include "winhost/certstore.h"

#include "winhost/debug.h"
#include "winhost/error.h"
#include "winhost/host.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace winhost {

namespace {

namespace fs = std::filesystem;

// Larger files are not certificates of ours.
constexpr std::uintmax_t max_file_size = 1u << 20;
// The bit of CertGetNameString's flags that selects the issuer's name instead of the subject's.
constexpr DWORD CERT_NAME_ISSUER_FLAG = 1;

// Lets unique_ptr free OpenSSL objects with their own free functions on every early return.
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// One parsed store file: its first certificate, that certificate's DER bytes and their SHA-1, an
// alias if it has one, and whether the same file also holds a private key block.
struct Certificate {
    // Handed out by CERT_KEY_PROV_INFO_PROP_ID as the place of the key.
    std::string file;  // the file's name in the store folder
    std::vector<BYTE> der;
    // The thumbprint that CERT_FIND_SHA1_HASH compares against.
    std::array<BYTE, 20> sha1{};
    std::optional<std::string> friendly_name;  // UTF-8
    X509Ptr x509;
    bool has_key = false;
};

struct Store {
    // Set to the Store's own address, which is also its key in the stores table. Contexts copy it
    // into hCertStore.
    HCERTSTORE handle = nullptr;  // the handle it was opened as; kept for the contexts
    // Filled once by load_store and not changed afterwards, so the indexes held by contexts stay
    // in range.
    std::vector<Certificate> certificates;
};

// A context given out: the record the caller sees first, then what it refers to.
struct ContextRef {
    // The pointer given out is this member's address, and the contexts table is keyed by it.
    CERT_CONTEXT context{};
    // Shared ownership keeps the certificates, and the DER bytes that contexts point into, alive
    // after CertCloseStore drops the table entry.
    std::shared_ptr<Store> store;
    std::size_t index = 0;
    // Starts at 1 for the caller that got the context. Duplicate adds one; Free, and a Find that
    // passes the context as previous, take one away. The entry is erased at zero.
    unsigned references = 1;
};

// Both handle tables sit under one mutex, and every public call that takes a handle looks it up
// here first.
struct Tables {
    std::mutex lock;
    std::unordered_map<const void*, std::shared_ptr<Store>> stores;
    std::unordered_map<const CERT_CONTEXT*, std::unique_ptr<ContextRef>> contexts;
};

Tables& tables()
{
    static Tables t;
    return t;
}

// Allows 1 to 64 letters, digits, '_' and '-', so a name can hold no path separator and no "..".
bool valid_store_name(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-';
    });
}

bool is_key_block(const char* name)
{
    const std::string_view n(name);
    return n == "PRIVATE KEY" || n == "ENCRYPTED PRIVATE KEY" || n == "RSA PRIVATE KEY" ||
           n == "EC PRIVATE KEY" || n == "DSA PRIVATE KEY";
}

// Walks every PEM block in the text, not only the first, and cleanses each block's data before
// freeing it. A failed read ends the walk, so blocks after it are not seen.
bool has_key_block(const std::string& text)
{
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio)
        return false;
    bool found = false;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1)
            break;
        found = found || is_key_block(name);
        OPENSSL_free(name);
        OPENSSL_free(header);
        if (data) {
            OPENSSL_cleanse(data, static_cast<std::size_t>(length));
            OPENSSL_free(data);
        }
    }
    return found;
}

// The size is checked before the read and again after it, since the file can grow between the two.
std::optional<std::string> read_small_file(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec || size > max_file_size)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > max_file_size)
        return std::nullopt;
    return text;
}

// The subject (or issuer) attribute with that NID as UTF-8; nullopt when absent or not
// convertible.
std::optional<std::string> name_attribute(X509* x, int nid, bool issuer)
{
    X509_NAME* name = issuer ? X509_get_issuer_name(x) : X509_get_subject_name(x);
    if (!name)
        return std::nullopt;
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0)
        return std::nullopt;
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the output and returns a negative count on failure.
    const int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n < 0)
        return std::nullopt;
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    // A text with an embedded NUL cannot be handed out as one C string.
    if (out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

// Turns each 1- to 3-byte sequence into one little-endian UTF-16 unit and appends a two-byte
// terminator. For example, "é" (C3 A9) gives cp 0xE9 and the bytes E9 00, then 00 00.
std::vector<BYTE> utf16le_terminated(const std::string& utf8)
{
    // The friendly name is ASCII or UTF-8 of the BMP in practice; other code points become '?'.
    std::vector<BYTE> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = '?';
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
        }
        out.push_back(static_cast<BYTE>(cp & 0xFF));
        out.push_back(static_cast<BYTE>(cp >> 8));
        i += len;
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Takes only the file's first certificate; the whole text is still searched for a key block.
std::optional<Certificate> parse_file(const fs::path& path)
{
    const auto text = read_small_file(path);
    if (!text)
        return std::nullopt;
    BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    if (!bio)
        return std::nullopt;
    // Reads "CERTIFICATE" and "TRUSTED CERTIFICATE" blocks alike.
    X509Ptr x(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
    if (!x)
        return std::nullopt;
    Certificate c;
    c.file = path.filename().string();
    // With a null output, i2d_X509 only measures. The second call writes and advances p, so its
    // count must equal n.
    const int n = i2d_X509(x.get(), nullptr);
    if (n <= 0)
        return std::nullopt;
    c.der.resize(static_cast<std::size_t>(n));
    unsigned char* p = c.der.data();
    if (i2d_X509(x.get(), &p) != n)
        return std::nullopt;
    unsigned int hash_length = 0;
    if (EVP_Digest(c.der.data(), c.der.size(), c.sha1.data(), &hash_length, EVP_sha1(), nullptr) != 1 ||
        hash_length != c.sha1.size())
        return std::nullopt;
    int alias_length = 0;
    // The alias is a counted byte string, not NUL-terminated, hence the explicit length; one
    // holding a NUL is dropped.
    if (const unsigned char* alias = X509_alias_get0(x.get(), &alias_length);
        alias && alias_length > 0) {
        std::string name(reinterpret_cast<const char*>(alias), static_cast<std::size_t>(alias_length));
        if (name.find('\0') == std::string::npos)
            c.friendly_name = std::move(name);
    }
    c.has_key = has_key_block(*text);
    c.x509 = std::move(x);
    return c;
}

// The store's files in file-name order: hidden and half-written files are not the store's.
std::vector<fs::path> store_files(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // The error-code form makes a missing or unreadable folder an empty list rather than an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        files.push_back(entry.path());
    }
    // Sorting by file name gives each open of a store the same enumeration order.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return files;
}

// Files that do not parse as a certificate are left out without notice.
std::shared_ptr<Store> load_store(const fs::path& folder)
{
    auto store = std::make_shared<Store>();
    for (const fs::path& file : store_files(folder))
        if (auto c = parse_file(file))
            store->certificates.push_back(std::move(*c));
    return store;
}

// certs/ and the store's folder in it, made private when missing and checked, through
// descriptors: a link planted at either is refused, never followed or chmod'ed.
void make_store_folder(const fs::path& folder)
{
    const UniqueFd certs = open_root_folder("certs");
    // The returned descriptor is a temporary, closed at the end of this statement; only the
    // creation and the checks are wanted here.
    open_private_folder(certs.get(), folder.filename().c_str(), folder);
}

// Caller holds the table lock.
const ContextRef* find_context(Tables& t, PCCERT_CONTEXT context)
{
    auto it = t.contexts.find(context);
    return it == t.contexts.end() ? nullptr : it->second.get();
}

// An unknown context is ignored; the caller decides whether that is an error.
void release_locked(Tables& t, PCCERT_CONTEXT context)
{
    auto it = t.contexts.find(context);
    if (it == t.contexts.end())
        return;
    if (--it->second->references == 0)
        t.contexts.erase(it);
}

// The caller ensures findPara is non-null for every type but CERT_FIND_ANY.
bool matches(const Certificate& c, DWORD findType, const void* findPara)
{
    switch (findType) {
    case CERT_FIND_ANY:
        return true;
    case CERT_FIND_PROPERTY: {
        const DWORD property = *static_cast<const DWORD*>(findPara);
        switch (property) {
        case CERT_KEY_PROV_INFO_PROP_ID:
            return c.has_key;
        // Every certificate has a SHA-1, so each one matches.
        case CERT_SHA1_HASH_PROP_ID:
            return true;
        case CERT_FRIENDLY_NAME_PROP_ID:
            return c.friendly_name.has_value();
        default:
            return false;
        }
    }
    case CERT_FIND_SHA1_HASH: {
        const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(findPara);
        return blob->cbData == c.sha1.size() && blob->pbData &&
               std::memcmp(blob->pbData, c.sha1.data(), c.sha1.size()) == 0;
    }
    default:
        return false;
    }
}

bool property_of(const ContextRef& ref, DWORD property, std::vector<BYTE>& out)
{
    // index is always in range, because a store's certificate list never changes after load.
    const Certificate& c = ref.store->certificates[ref.index];
    switch (property) {
    case CERT_KEY_PROV_INFO_PROP_ID:
        if (!c.has_key)
            return false;
        // Where the key lives: the file's name, terminated.
        out.assign(c.file.begin(), c.file.end());
        out.push_back(0);
        return true;
    case CERT_SHA1_HASH_PROP_ID:
        out.assign(c.sha1.begin(), c.sha1.end());
        return true;
    case CERT_FRIENDLY_NAME_PROP_ID:
        if (!c.friendly_name)
            return false;
        out = utf16le_terminated(*c.friendly_name);
        return true;
    default:
        return false;
    }
}

}  // namespace

// The name is validated before the host root is touched; host_root() may still throw
// HostRootError. Example: "my" becomes <root>/certs/MY.
std::filesystem::path system_store_path(const char* name)
{
    if (!name || !valid_store_name(name))
        throw std::invalid_argument("not a certificate store name: \"" +
                                    std::string(name ? name : "") + "\"");
    // Store names are case-insensitive: "my" is "MY".
    std::string folder(name);
    std::transform(folder.begin(), folder.end(), folder.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return host_root() / "certs" / folder;
}

// Rereads the folder on each call and, unlike an opened store, lists files that did not parse,
// with parsed false and the other fields left at their defaults.
std::vector<StoredCertificate> list_system_store(const char* name)
{
    const fs::path folder = system_store_path(name);
    make_store_folder(folder);
    std::vector<StoredCertificate> out;
    for (const fs::path& file : store_files(folder)) {
        StoredCertificate entry;
        entry.file = file.filename().string();
        if (auto c = parse_file(file)) {
            entry.parsed = true;
            entry.common_name = name_attribute(c->x509.get(), NID_commonName, false).value_or("");
            entry.friendly_name = c->friendly_name.value_or("");
            entry.sha1 = c->sha1;
            entry.has_key = c->has_key;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

HCERTSTORE CertOpenSystemStore(HCRYPTPROV_LEGACY, const char* name)
{
    // Checked before the try block, so a bad name answers ERROR_INVALID_PARAMETER rather than the
    // ERROR_ACCESS_DENIED of the catch-all.
    if (!name || !valid_store_name(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<Store> store;
    try {
        const fs::path folder = system_store_path(name);
        make_store_folder(folder);
        // The folder is read before the table lock is taken, so file reads do not block other
        // handle calls.
        store = load_store(folder);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    } catch (const HostRootError& e) {
        OutputDebugString(std::string("CertOpenSystemStore: ") + e.what() + "\n");
        SetLastError(e.code());
        return nullptr;
    } catch (const std::exception&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    store->handle = store.get();
    t.stores.emplace(store.get(), store);
    return store->handle;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD)
{
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    // Erasing the entry frees the store only if no context still holds it.
    if (!store || t.stores.erase(store) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD, DWORD, DWORD findType,
                                          const void* findPara, PCCERT_CONTEXT previous)
{
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    std::size_t start = 0;
    std::shared_ptr<Store> owner;
    if (auto it = t.stores.find(store); it != t.stores.end())
        owner = it->second;
    // previous is released even when this call then fails. An unknown previous, or one from
    // another store, answers ERROR_INVALID_PARAMETER.
    if (previous) {
        // The call frees `previous` whatever it answers.
        const ContextRef* ref = find_context(t, previous);
        const bool same_store = ref && owner && ref->store == owner;
        // The search resumes after previous: with 3 certificates and previous at index 0, it
        // checks 1 and 2.
        if (ref)
            start = ref->index + 1;
        release_locked(t, previous);
        if (!same_store) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    if (!owner) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const bool known = findType == CERT_FIND_ANY || findType == CERT_FIND_PROPERTY ||
                       findType == CERT_FIND_SHA1_HASH;
    if (!known || (findType != CERT_FIND_ANY && !findPara)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    for (std::size_t i = start; i < owner->certificates.size(); ++i) {
        const Certificate& c = owner->certificates[i];
        if (!matches(c, findType, findPara))
            continue;
        // Each match gets a new context, so finding the same certificate twice gives two distinct
        // pointers, and each must be freed.
        auto ref = std::make_unique<ContextRef>();
        ref->context.dwCertEncodingType = X509_ASN_ENCODING;
        // Points into the Certificate's der vector, which lives as long as the store the context
        // holds.
        ref->context.pbCertEncoded = c.der.data();
        ref->context.cbCertEncoded = static_cast<DWORD>(c.der.size());
        // No decoded certificate info is given; callers get only the encoded bytes.
        ref->context.pCertInfo = nullptr;
        ref->context.hCertStore = owner->handle;
        ref->store = owner;
        ref->index = i;
        const CERT_CONTEXT* key = &ref->context;
        t.contexts.emplace(key, std::move(ref));
        return key;
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context)
{
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    auto it = t.contexts.find(context);
    if (it == t.contexts.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The same pointer is returned with one more reference on it.
    ++it->second->references;
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context)
{
    // A null context is accepted and answers TRUE.
    if (!context)
        return TRUE;
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    if (!find_context(t, context)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    release_locked(t, context);
    return TRUE;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD property, void* data,
                                       DWORD* size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The value is copied out under the lock, so the caller's buffer is written after the lock is
    // released.
    std::vector<BYTE> value;
    {
        Tables& t = tables();
        std::lock_guard guard(t.lock);
        const ContextRef* ref = find_context(t, context);
        if (!ref) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!property_of(*ref, property, value)) {
            SetLastError(CRYPT_E_NOT_FOUND);
            return FALSE;
        }
    }
    const DWORD needed = static_cast<DWORD>(value.size());
    // With no buffer, the call only reports the size the value needs.
    if (!data) {
        *size = needed;
        return TRUE;
    }
    // Example: a SHA-1 needs 20 bytes. With *size 16 the call answers FALSE with ERROR_MORE_DATA
    // and sets *size to 20.
    if (*size < needed) {
        *size = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(data, value.data(), value.size());
    *size = needed;
    return TRUE;
}

DWORD CertGetNameString(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* typePara,
                        char* name, DWORD size)
{
    // An unknown context, an unhandled type, or an OID that OpenSSL does not know leaves the text
    // empty, so the call answers 1 and writes "".
    std::string text;
    {
        Tables& t = tables();
        std::lock_guard guard(t.lock);
        if (const ContextRef* ref = find_context(t, context)) {
            const Certificate& c = ref->store->certificates[ref->index];
            const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
            if (type == CERT_NAME_ATTR_TYPE) {
                // With no OID given, the common name is used.
                const char* oid = typePara ? static_cast<const char*>(typePara) : szOID_COMMON_NAME;
                const int nid = OBJ_txt2nid(oid);
                if (nid != NID_undef)
                    text = name_attribute(c.x509.get(), nid, issuer).value_or("");
            } else if (type == CERT_NAME_FRIENDLY_DISPLAY_TYPE) {
                // The friendly name stands only for the subject; an issuer request always reads
                // the issuer's common name.
                if (c.friendly_name && !issuer)
                    text = *c.friendly_name;
                else
                    text = name_attribute(c.x509.get(), NID_commonName, issuer).value_or("");
            }
        }
    }
    // The count includes the terminating NUL.
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!name || size == 0)
        return needed;
    // Longer text is truncated to fit: "Example CA" (10 characters) with size 5 copies "Exam",
    // adds a NUL and returns 5.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return static_cast<DWORD>(n + 1);
}

}  // namespace winhost
