// Certificate stores of the current user. A system store ("MY") is a folder of PEM files under
// the host root, `certs/<store>/`, read in file-name order. A file holds one certificate, as
// "CERTIFICATE" or "TRUSTED CERTIFICATE" (whose alias is the friendly name), and may hold its
// private key; a certificate with a key carries the key provider property.
#pragma once

#include "winhost/types.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace winhost {

using HCERTSTORE = void*;
using HCRYPTPROV_LEGACY = std::uintptr_t;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    const BYTE* pbCertEncoded;  // DER
    DWORD cbCertEncoded;
    void* pCertInfo;            // not decoded; always null
    HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_HASH_PROP_ID = CERT_SHA1_HASH_PROP_ID;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;  // UTF-16LE, NUL-terminated

constexpr DWORD CERT_COMPARE_SHIFT = 16;
constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SHA1_HASH = 1 << CERT_COMPARE_SHIFT;
constexpr DWORD CERT_FIND_PROPERTY = 5 << CERT_COMPARE_SHIFT;  // findPara: const DWORD* property

constexpr DWORD CERT_NAME_ATTR_TYPE = 3;  // typePara: the attribute's OID text
constexpr DWORD CERT_NAME_FRIENDLY_DISPLAY_TYPE = 5;
inline constexpr char szOID_COMMON_NAME[] = "2.5.4.3";

// HRESULT-style codes of the cryptographic calls, as GetLastError reports them.
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;

struct CRYPT_HASH_BLOB {
    DWORD cbData;
    BYTE* pbData;
};

// Opens the current user's system store of that name (created empty when missing); null with the
// last error set on failure.
HCERTSTORE CertOpenSystemStore(HCRYPTPROV_LEGACY provider, const char* name);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

// The next certificate after `previous` (released by the call) that matches; null with
// CRYPT_E_NOT_FOUND at the end. A file that does not parse is skipped.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags,
                                          DWORD findType, const void* findPara,
                                          PCCERT_CONTEXT previous);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// Windows call shape: data null asks for the size; ERROR_MORE_DATA when `*size` is too small;
// CRYPT_E_NOT_FOUND when the certificate has no such property.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD property, void* data,
                                       DWORD* size);

// The subject's attribute (CERT_NAME_ATTR_TYPE) or friendly display name as text, cut to `size`
// and terminated; answers the characters written including the terminator, 1 (an empty text)
// when there is none.
DWORD CertGetNameString(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* typePara,
                        char* name, DWORD size);

// The folder of a system store of the current user, under the host root. Store names are
// case-insensitive words (letters, digits, '_', '-'); std::invalid_argument for anything else.
std::filesystem::path system_store_path(const char* name);

// One file of a system store, as tools show it.
struct StoredCertificate {
    std::string file;
    bool parsed = false;  // false: not a certificate, and the members below are empty
    std::string common_name;
    std::string friendly_name;
    std::array<BYTE, 20> sha1{};
    bool has_key = false;
};

// Every file of a system store in the order the store reads them (the folder is created when
// missing).
std::vector<StoredCertificate> list_system_store(const char* name);

}  // namespace winhost
