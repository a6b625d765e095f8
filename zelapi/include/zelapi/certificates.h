// The certificates of the current user's "MY" store, as TLS configuration needs them.
#pragma once

#include "aegise5/aegise5.h"

#include "winhost/certstore.h"

#include <string>

namespace zelapi {

// Owner of the open "MY" store of the current user.
class CertificateStore {
public:
    // Opens the store; raises the Windows error when it cannot be opened.
    CertificateStore();
    ~CertificateStore();
    CertificateStore(const CertificateStore&) = delete;
    CertificateStore& operator=(const CertificateStore&) = delete;

    winhost::HCERTSTORE get() const { return store_; }

private:
    winhost::HCERTSTORE store_ = nullptr;
};

// The store calls the key lookup makes; the host's by default. Tests put in calls that report
// what no real certificate does (a hash of no bytes, or of more than the record holds).
struct CertificateCalls {
    decltype(&winhost::CertFindCertificateInStore) findCertificate = winhost::CertFindCertificateInStore;
    decltype(&winhost::CertFreeCertificateContext) freeCertificate = winhost::CertFreeCertificateContext;
    decltype(&winhost::CertGetCertificateContextProperty) getProperty =
        winhost::CertGetCertificateContextProperty;
    decltype(&winhost::CertGetNameString) getNameString = winhost::CertGetNameString;
};

// The key record of the first certificate with a private key whose name (the subject's common
// name, else its friendly name) is exactly `name`: the length and bytes of its SHA-1 hash, or
// length 0 when it reports no hash. Raises zelapi_error NoCertificate when there is none,
// InternalError for a hash larger than the record holds.
AcStructBlobKey loadCertificateKey(winhost::HCERTSTORE store, const std::string& name,
                                   const CertificateCalls& calls = {});

}  // namespace zelapi
