/*
 * Finds the first certificate in the personal system store whose name matches a given text and
 * returns its hash as an AcStructBlobKey. CertificateStore opens the store named "MY" and closes
 * it on destruction. loadCertificateKey walks only the certificates carrying private key provider
 * information, one after another through nextWithPrivateKey. It names each by its common name, or
 * else its friendly name, and reads the hash of the first exact match. Every certificate call goes
 * through the CertificateCalls passed in, and Certificate frees each context it still holds.
 */
#include "zelapi/certificates.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"
#include "zelutils/winutils.h"

#include "winhost/error.h"

#include <cstring>
#include <utility>
#include <vector>

namespace zelapi {

using zelutils::ZelLogSeverity;

namespace {

// The hash must fit the key array of AcStructBlobKey; a longer hash is refused rather than cut.
constexpr winhost::DWORD keyRoom = sizeof(AcStructBlobKey::key);

// Owner of one certificate context; the store's find releases the one it is given.
class Certificate {
public:
    // An empty owner: passed as previous, it gives the find a null context, so the first search
    // starts at the beginning of the store.
    explicit Certificate(const CertificateCalls& calls) : calls_(&calls) {}
    Certificate(const CertificateCalls& calls, winhost::PCCERT_CONTEXT context)
        : calls_(&calls), context_(context)
    {
    }
    ~Certificate() { reset(); }
    Certificate(Certificate&& other) noexcept : calls_(other.calls_), context_(other.release()) {}
    // The old context is freed before the other's is taken, and self-assignment is skipped so that
    // a held context is not freed.
    Certificate& operator=(Certificate&& other) noexcept
    {
        if (this != &other) {
            reset();
            calls_ = other.calls_;
            context_ = other.release();
        }
        return *this;
    }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    winhost::PCCERT_CONTEXT get() const { return context_; }
    winhost::PCCERT_CONTEXT release() { return std::exchange(context_, nullptr); }
    void reset()
    {
        if (context_)
            calls_->freeCertificate(context_);
        context_ = nullptr;
    }

private:
    // A pointer rather than a reference so that moves can reassign it; the CertificateCalls must
    // outlive every Certificate made from it.
    const CertificateCalls* calls_;
    winhost::PCCERT_CONTEXT context_ = nullptr;
};

// The next certificate after `previous` (given up to the store) that carries private key
// provider information; empty at the end.
Certificate nextWithPrivateKey(const CertificateCalls& calls, winhost::HCERTSTORE store, Certificate& previous)
{
    const winhost::DWORD property = winhost::CERT_KEY_PROV_INFO_PROP_ID;
    // release hands previous's context to the find call, so previous no longer frees it.
    const winhost::PCCERT_CONTEXT found = calls.findCertificate(
        store, winhost::X509_ASN_ENCODING, 0, winhost::CERT_FIND_PROPERTY, &property, previous.release());
    if (!found) {
        const winhost::DWORD error = winhost::GetLastError();
        // CRYPT_E_NOT_FOUND marks the end of the store and yields an empty Certificate; any other
        // error raises.
        if (error != winhost::CRYPT_E_NOT_FOUND)
            zelutils::raiseWindowsError(error);
    }
    return Certificate(calls, found);
}

std::string commonName(const CertificateCalls& calls, winhost::PCCERT_CONTEXT certificate)
{
    // The first call asks for the size and the second fills the buffer. A size of 1 or less holds
    // only the terminator, so a missing common name gives empty text.
    const winhost::DWORD needed = calls.getNameString(
        certificate, winhost::CERT_NAME_ATTR_TYPE, 0, winhost::szOID_COMMON_NAME, nullptr, 0);
    if (needed <= 1)
        return {};
    std::vector<char> text(needed);
    const winhost::DWORD written = calls.getNameString(
        certificate, winhost::CERT_NAME_ATTR_TYPE, 0, winhost::szOID_COMMON_NAME, text.data(), needed);
    if (written <= 1)
        return {};
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

// The friendly name property (UTF-16LE, NUL-terminated) in the ANSI code page; empty when
// missing.
std::string friendlyName(const CertificateCalls& calls, winhost::PCCERT_CONTEXT certificate)
{
    winhost::DWORD size = 0;
    if (!calls.getProperty(certificate, winhost::CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) || size < 2)
        return {};
    std::vector<unsigned char> bytes(size);
    if (!calls.getProperty(certificate, winhost::CERT_FRIENDLY_NAME_PROP_ID, bytes.data(), &size))
        return {};
    std::u16string text;
    // Bytes are read as little-endian pairs, so 0x41 0x00 make the unit 0x0041. The bound uses the
    // size reported by the second call, reading stops at the first zero unit, and an odd last byte
    // is dropped.
    for (std::size_t i = 0; i + 1 < std::min<std::size_t>(size, bytes.size()); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return zelutils::wideToAnsi(text);
}

std::string certificateName(const CertificateCalls& calls, winhost::PCCERT_CONTEXT certificate)
{
    std::string name = commonName(calls, certificate);
    if (name.empty())
        name = friendlyName(calls, certificate);
    return name;
}

}  // namespace

CertificateStore::CertificateStore() : store_(winhost::CertOpenSystemStore(0, "MY"))
{
    if (!store_)
        zelutils::raiseWindowsError();
}

CertificateStore::~CertificateStore() { winhost::CertCloseStore(store_, 0); }

AcStructBlobKey loadCertificateKey(winhost::HCERTSTORE store, const std::string& name,
                                   const CertificateCalls& calls)
{
    ZEL_LOG("zelapi.8021x", ZelLogSeverity::Info, "Attempting to load the first Certificate named '%s'...",
            name.c_str());
    Certificate chosen(calls);
    Certificate first(calls);
    // Each step passes the current candidate to the next search, which releases it; only a match
    // is moved out before that can happen.
    for (Certificate candidate = nextWithPrivateKey(calls, store, first); candidate.get();
         candidate = nextWithPrivateKey(calls, store, candidate)) {
        const std::string candidateName = certificateName(calls, candidate.get());
        ZEL_LOG("zelapi.8021x", ZelLogSeverity::Debug, "Considering the certificate named '%s'.",
                candidateName.c_str());
        // Names must match exactly, case included, and the first match wins.
        if (candidateName == name) {
            chosen = std::move(candidate);
            break;
        }
    }
    if (!chosen.get())
        ZEL_THROW_ZELAPI(zelutils::zelapi_error::NoCertificate, name);

    AcStructBlobKey key{};
    winhost::DWORD size = 0;
    // A certificate that cannot report its hash counts as one with an empty hash.
    if (!calls.getProperty(chosen.get(), winhost::CERT_HASH_PROP_ID, nullptr, &size))
        size = 0;
    // A zero-length hash returns the zero-filled key with length 0 after logging, rather than
    // raising.
    if (size == 0) {
        ZEL_LOG("zelapi.8021x", ZelLogSeverity::Error,
                "Found a certificate named '%s', but it reports a zero-length hash.", name.c_str());
        return key;
    }
    if (size > keyRoom) {
        ZEL_LOG("zelapi.8021x", ZelLogSeverity::Critical,
                "Error!  An AcStructBlobKey only allows %d bytes, but the chosen Certificate has %d!",
                static_cast<int>(keyRoom), static_cast<int>(size));
        ZEL_THROW_ZELAPI(zelutils::zelapi_error::InternalError);
    }
    // The size found above bounds this copy, and the call then reports the bytes written, which
    // become the key length.
    zelutils::check(calls.getProperty(chosen.get(), winhost::CERT_HASH_PROP_ID, key.key, &size));
    key.length = size;
    // The context is freed here, so only the hash bytes leave this function.
    chosen.reset();
    ZEL_LOG("zelapi.8021x", ZelLogSeverity::Info, "Attempting to load the first Certificate named '%s'...done.",
            name.c_str());
    return key;
}

}  // namespace zelapi
