// Self-signed certificates made on the spot, as PEM files of a certificate store: with or without a
// common name, a friendly name (written as a "TRUSTED CERTIFICATE" with its alias) and the
// private key.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbx_testing {

struct CertSpec {
    std::optional<std::string> common_name;
    std::optional<std::string> friendly_name;
    bool with_key = true;
    std::string organisation = "Orbx Test";
};

struct TestCertificate {
    std::string pem;                // the file's text
    std::vector<std::uint8_t> der;  // the certificate alone
    std::array<std::uint8_t, 20> sha1{};
};

// Generates a P-256 EC key and a self-signed X.509 v3 certificate with serial 1, valid from now
// for one year. Throws std::runtime_error if the key or certificate cannot be made or signed.
inline TestCertificate make_certificate(const CertSpec& spec)
{
    // Declared to return TestCertificate so that `return fail(...)` type-checks, though it always
    // throws.
    auto fail = [](const char* what) -> TestCertificate { throw std::runtime_error(what); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!key || !x)
        return fail("cannot make a key or certificate");
    // The version field is zero-based, so 2 means X.509 v3.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    // 3600 × 24 × 365 = 31,536,000 seconds, a 365-day validity.
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.organisation.c_str()),
                               -1, -1, 0);
    // Without a common name, the subject holds only the organisation entry.
    if (spec.common_name)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(spec.common_name->c_str()),
                                   -1, -1, 0);
    // Issuer equals subject and the certificate is signed with its own key, which makes it
    // self-signed. All fields must be set before X509_sign, since the signature covers them.
    X509_set_issuer_name(x.get(), name);
    X509_set_pubkey(x.get(), key.get());
    if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0)
        return fail("cannot sign the certificate");

    TestCertificate out;
    // The first call with nullptr only returns the DER length. The second call writes the bytes
    // and advances p past them.
    const int n = i2d_X509(x.get(), nullptr);
    out.der.resize(static_cast<std::size_t>(n));
    unsigned char* p = out.der.data();
    i2d_X509(x.get(), &p);
    unsigned int length = 0;
    // The SHA-1 is taken over the DER encoding, before any alias is attached.
    X509_digest(x.get(), EVP_sha1(), out.sha1.data(), &length);

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // The alias goes into auxiliary trust data outside the signed part. Writing it with the _AUX
    // writer yields a TRUSTED CERTIFICATE block, and der and sha1 stay unchanged.
    if (spec.friendly_name) {
        X509_alias_set1(x.get(), reinterpret_cast<const unsigned char*>(spec.friendly_name->data()),
                        static_cast<int>(spec.friendly_name->size()));
        PEM_write_bio_X509_AUX(bio.get(), x.get());
    } else {
        PEM_write_bio_X509(bio.get(), x.get());
    }
    // The key is appended after the certificate, unencrypted (no cipher or passphrase).
    if (spec.with_key)
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // data points into the BIO's own buffer, so it is copied into pem before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    out.pem.assign(data, static_cast<std::size_t>(size));
    return out;
}

// Creates any missing parent folders. Binary mode writes the text byte for byte.
inline void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Makes the certificate and writes it as `file` in the folder.
inline TestCertificate add_certificate(const std::filesystem::path& folder, const std::string& file,
                                       const CertSpec& spec)
{
    TestCertificate c = make_certificate(spec);
    write_file(folder / file, c.pem);
    return c;
}

}  // namespace orbx_testing
