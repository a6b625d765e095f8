// The current user's certificate stores: PEM files read in file-name order, found by property or
// hash, with their names and properties in the Windows call shapes.
#include "testing/cases.h"
#include "testing/cert_fixture.h"
#include "testing/temp_host_root.h"
#include "winhost/certstore.h"
#include "winhost/error.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace winhost;
using namespace orbx_testing;
namespace fs = std::filesystem;

class CertStoreTest : public ::testing::Test {
protected:
    // The store lives under the fixture's temporary host root, so each test begins with no
    // certificate files.
    fs::path store_dir() const { return host_.root() / "certs" / "MY"; }

    HCERTSTORE open()
    {
        HCERTSTORE s = CertOpenSystemStore(0, "MY");
        // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failure prints the last error and the caller gets the null handle.
        EXPECT_NE(s, nullptr) << GetLastError();
        return s;
    }

    // The files of the certificates that a walk with these find arguments meets, in order.
    std::vector<std::string> walk(HCERTSTORE store, DWORD findType, const void* para)
    {
        std::vector<std::string> names;
        PCCERT_CONTEXT c = nullptr;
        // Each call passes the previous context back, so the walk goes on after it. A null return
        // ends the walk.
        while ((c = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, findType, para, c))) {
            char text[128];
            CertGetNameString(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, text, sizeof text);
            names.emplace_back(text);
            // The cap at 101 names makes a walk that never ends fail the comparison instead of
            // hanging.
            if (names.size() > 100)
                break;
        }
        // A finished walk must leave CRYPT_E_NOT_FOUND, which also fails the test when the loop
        // stopped at the cap.
        EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
        return names;
    }

    static std::string name_of(PCCERT_CONTEXT c, DWORD type)
    {
        char text[128];
        // The 0x55 fill lets the strlen check catch a missing terminator. The count returned must
        // be the string length plus one.
        std::memset(text, 0x55, sizeof text);
        // Only CERT_NAME_ATTR_TYPE takes an OID as its type parameter; the other types get null.
        const DWORD n = CertGetNameString(c, type, 0, type == CERT_NAME_ATTR_TYPE ? szOID_COMMON_NAME : nullptr,
                                          text, sizeof text);
        EXPECT_EQ(n, std::strlen(text) + 1);
        return text;
    }

    orbx_testing::TempHostRoot host_{"orbx-certs"};
};

TEST_F(CertStoreTest, FindByKeyPropertyWalksOnlyTheKeyedCertificatesInFileOrder)
{
    // Files are made out of name order, and the walks expect 10, 15, 20, 30, so order follows file
    // names. The garbage, empty and truncated PEMs and the folder named .pem are skipped without
    // ending the walk.
    add_certificate(store_dir(), "30-carol.pem", {"carol", "Carol's card", true});
    add_certificate(store_dir(), "10-alice.pem", {"alice", std::nullopt, true});
    add_certificate(store_dir(), "15-nokey.pem", {"dave", std::nullopt, false});
    write_file(store_dir() / "17-garbage.pem",
               "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n");
    write_file(store_dir() / "18-empty.pem", "");
    write_file(store_dir() / "19-truncated.pem",
               make_certificate({"eve"}).pem.substr(0, 200));
    add_certificate(store_dir(), "20-bob.pem", {"bob", std::nullopt, true});
    fs::create_directories(store_dir() / "25-folder.pem");

    HCERTSTORE store = open();
    const DWORD key = CERT_KEY_PROV_INFO_PROP_ID;
    // Only alice, bob and carol have the key flag set. Carol shows as her friendly name because
    // walk reads the friendly display type.
    EXPECT_EQ(walk(store, CERT_FIND_PROPERTY, &key),
              (std::vector<std::string>{"alice", "bob", "Carol's card"}));
    // CERT_FIND_ANY adds dave, whose file sorts between alice and bob.
    EXPECT_EQ(walk(store, CERT_FIND_ANY, nullptr),
              (std::vector<std::string>{"alice", "dave", "bob", "Carol's card"}));
    EXPECT_TRUE(CertCloseStore(store, 0));
}

TEST_F(CertStoreTest, StoreFolderIsMadePrivateAndAnEmptyStoreFindsNothing)
{
    // Opening alone creates the store folder. Both it and its parent certs must have mode 0700.
    HCERTSTORE store = open();
    struct stat st{};
    ASSERT_EQ(::stat(store_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(store_dir().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Cleared first so the check below sees a value set by this find.
    SetLastError(0);
    EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_TRUE(CertCloseStore(store, 0));
    // Names are case-insensitive.
    HCERTSTORE lower = CertOpenSystemStore(0, "my");
    ASSERT_NE(lower, nullptr);
    EXPECT_TRUE(CertCloseStore(lower, 0));
    EXPECT_FALSE(fs::exists(host_.root() / "certs" / "my"));
}

TEST_F(CertStoreTest, StoreNamesThatAreNotPlainWordsAreRefused)
{
    // Refused with ERROR_INVALID_PARAMETER: an empty name, path separators, a parent reference, a
    // space.
    for (const char* name : {"", "../MY", "MY/sub", "..", "a b"}) {
        SetLastError(0);
        EXPECT_EQ(CertOpenSystemStore(0, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
    }
    EXPECT_EQ(CertOpenSystemStore(0, nullptr), nullptr);
    // A refused "../MY" must not create a folder beside certs.
    EXPECT_FALSE(fs::exists(host_.root() / "MY"));
    // system_store_path applies the same check, but throws instead of setting an error.
    EXPECT_THROW(system_store_path("../x"), std::invalid_argument);
}

struct NameCase : orbx_testing::NamedCase {
    CertSpec spec;
    const char* common_name;  // CERT_NAME_ATTR_TYPE with the common name's OID
    const char* friendly;     // CERT_NAME_FRIENDLY_DISPLAY_TYPE
};

class CertNameTest : public CertStoreTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CertNameTest, NamesFollowTheSubjectAndTheFriendlyName)
{
    const NameCase& c = GetParam();
    add_certificate(store_dir(), "cert.pem", c.spec);
    HCERTSTORE store = open();
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(name_of(cert, CERT_NAME_ATTR_TYPE), c.common_name);
    EXPECT_EQ(name_of(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE), c.friendly);
    EXPECT_TRUE(CertFreeCertificateContext(cert));
    EXPECT_TRUE(CertCloseStore(store, 0));
}

// A missing common name reads as an empty string. The friendly display falls back to the common
// name when no friendly name is set. UTF-8 bytes pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CertNameTest,
    ::testing::Values(NameCase{"CommonName", {"carol"}, "carol", "carol"},
                      NameCase{"CommonNameAndFriendlyName", {"carol", "Card"}, "carol", "Card"},
                      NameCase{"FriendlyNameOnly", {std::nullopt, "Card"}, "", "Card"},
                      NameCase{"Neither", {std::nullopt, std::nullopt}, "", ""},
                      NameCase{"Utf8CommonName", {"J\xc3\xb6rg"}, "J\xc3\xb6rg", "J\xc3\xb6rg"}),
    orbx_testing::CaseName{});

TEST_F(CertStoreTest, NameIsCutToTheBufferAndSizeQueriesAnswerTheWholeLength)
{
    add_certificate(store_dir(), "a.pem", {"alexandra"});
    HCERTSTORE store = open();
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    // A null buffer asks for the size: "alexandra" is 9 characters plus the terminator, so 10.
    EXPECT_EQ(CertGetNameString(cert, CERT_NAME_ATTR_TYPE, 0, szOID_COMMON_NAME, nullptr, 0), 10u);
    char text[8];
    std::memset(text, 'x', sizeof text);
    // Room for 4 gives 3 characters and the terminator, "ale" and a null, and the return counts
    // all 4.
    EXPECT_EQ(CertGetNameString(cert, CERT_NAME_ATTR_TYPE, 0, szOID_COMMON_NAME, text, 4), 4u);
    EXPECT_STREQ(text, "ale");
    // The 8-byte buffer is only partly offered, and text[4] keeping its 'x' shows that nothing is
    // written past it.
    EXPECT_EQ(text[4], 'x');  // nothing past the size
    // Another attribute by its OID.
    char org[32];
    CertGetNameString(cert, CERT_NAME_ATTR_TYPE, 0, "2.5.4.10", org, sizeof org);
    EXPECT_STREQ(org, "Orbx Test");
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, HashPropertyHasTheWindowsCallShape)
{
    const TestCertificate made = add_certificate(store_dir(), "a.pem", {"alice"});
    HCERTSTORE store = open();
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    // The context holds exactly the DER the fixture made and points back at the store it was found
    // in.
    EXPECT_EQ(std::vector<std::uint8_t>(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded),
              made.der);
    EXPECT_EQ(cert->dwCertEncodingType, X509_ASN_ENCODING);
    EXPECT_EQ(cert->hCertStore, store);

    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, nullptr, &size));
    // A null buffer succeeds and reports the 20 bytes of a SHA-1 hash.
    EXPECT_EQ(size, 20u);

    std::uint8_t buffer[24];
    std::memset(buffer, 0xBD, sizeof buffer);
    // One byte short: the call fails with ERROR_MORE_DATA and sets size to the 20 needed.
    // buffer[0] still holding 0xBD shows nothing was written.
    size = 19;
    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(buffer[0], 0xBD);

    // Of 24 bytes offered, only 20 are written and size drops to 20. buffer[20] keeps the fill.
    size = sizeof buffer;
    ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, buffer, &size));
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 20),
              std::vector<std::uint8_t>(made.sha1.begin(), made.sha1.end()));
    EXPECT_EQ(buffer[20], 0xBD);

    // A null size pointer is refused even when a buffer is given.
    EXPECT_FALSE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, buffer, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, MissingPropertiesAnswerNotFound)
{
    add_certificate(store_dir(), "a.pem", {"alice", std::nullopt, false});
    HCERTSTORE store = open();
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    // The certificate has neither a key nor a friendly name, and the third id names no property.
    // Each size query fails with CRYPT_E_NOT_FOUND.
    for (DWORD property : {CERT_KEY_PROV_INFO_PROP_ID, CERT_FRIENDLY_NAME_PROP_ID, DWORD{99}}) {
        DWORD size = 7;
        SetLastError(0);
        EXPECT_FALSE(CertGetCertificateContextProperty(cert, property, nullptr, &size)) << property;
        EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND) << property;
    }
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, FriendlyNamePropertyIsUtf16)
{
    add_certificate(store_dir(), "a.pem", {"alice", "Al"});
    HCERTSTORE store = open();
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    std::uint8_t buffer[16] = {};
    DWORD size = sizeof buffer;
    ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, buffer, &size));
    // UTF-16LE with a terminator: "Al" becomes A,0,l,0 and two zero bytes, 6 in all.
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + size),
              (std::vector<std::uint8_t>{'A', 0, 'l', 0, 0, 0}));
    size = 0;
    // The spec gives no third field here, yet the key property is present with a positive size.
    EXPECT_TRUE(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    EXPECT_GT(size, 0u);
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, FindByHashFindsTheOneCertificate)
{
    add_certificate(store_dir(), "a.pem", {"alice"});
    const TestCertificate bob = add_certificate(store_dir(), "b.pem", {"bob"});
    HCERTSTORE store = open();
    // The blob points at a copy of bob's hash, so the find returns bob alone.
    std::array<std::uint8_t, 20> hash = bob.sha1;
    CRYPT_HASH_BLOB blob{20, hash.data()};
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(name_of(cert, CERT_NAME_ATTR_TYPE), "bob");
    // Passing cert as the previous context releases it, which is why it is not freed afterwards.
    EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, cert),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    // A hash of another length matches nothing.
    CRYPT_HASH_BLOB short_blob{19, hash.data()};
    EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &short_blob,
                                         nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    CertCloseStore(store, 0);
}

TEST_F(CertStoreTest, StoreIsReadWhenOpened)
{
    add_certificate(store_dir(), "a.pem", {"alice"});
    // first is read with only alice present. bob, added later, shows only in second.
    HCERTSTORE first = open();
    add_certificate(store_dir(), "b.pem", {"bob"});
    EXPECT_EQ(walk(first, CERT_FIND_ANY, nullptr), (std::vector<std::string>{"alice"}));
    HCERTSTORE second = open();
    EXPECT_EQ(walk(second, CERT_FIND_ANY, nullptr), (std::vector<std::string>{"alice", "bob"}));
    CertCloseStore(first, 0);
    CertCloseStore(second, 0);
}

TEST_F(CertStoreTest, ContextsOutliveTheStoreAndStaleHandlesAreRefused)
{
    add_certificate(store_dir(), "a.pem", {"alice"});
    HCERTSTORE store = open();
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    // The duplicate is the same pointer with one more reference, so the context needs two frees.
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(cert);
    EXPECT_EQ(copy, cert);
    // The second close and a find on the closed handle fail with ERROR_INVALID_HANDLE, while the
    // contexts stay usable.
    EXPECT_TRUE(CertCloseStore(store, 0));
    EXPECT_FALSE(CertCloseStore(store, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_EQ(name_of(cert, CERT_NAME_ATTR_TYPE), "alice");
    EXPECT_TRUE(CertFreeCertificateContext(cert));
    EXPECT_EQ(name_of(copy, CERT_NAME_ATTR_TYPE), "alice");  // one reference is left
    EXPECT_TRUE(CertFreeCertificateContext(copy));
    // Now it is gone: every call refuses it.
    EXPECT_FALSE(CertFreeCertificateContext(cert));
    DWORD size = 0;
    EXPECT_FALSE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(name_of(cert, CERT_NAME_ATTR_TYPE), "");
    int garbage = 0;
    // A pointer that was never a store handle is refused.
    EXPECT_EQ(CertFindCertificateInStore(&garbage, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr,
                                         nullptr),
              nullptr);
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST_F(CertStoreTest, APreviousContextOfAnotherStoreIsRefusedAndStillFreed)
{
    add_certificate(store_dir(), "a.pem", {"alice"});
    HCERTSTORE first = open();
    HCERTSTORE second = open();
    PCCERT_CONTEXT cert =
        CertFindCertificateInStore(first, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    // A context of first given to a find in second is refused with ERROR_INVALID_PARAMETER. The
    // call still releases it, so the free that follows returns FALSE.
    EXPECT_EQ(CertFindCertificateInStore(second, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, cert),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CertFreeCertificateContext(cert));
    CertCloseStore(first, 0);
    CertCloseStore(second, 0);
}

TEST_F(CertStoreTest, UnknownFindTypesAreRefused)
{
    add_certificate(store_dir(), "a.pem", {"alice"});
    HCERTSTORE store = open();
    // A compare value the store does not know is refused, and so is CERT_FIND_PROPERTY with a null
    // property pointer.
    EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, 7u << CERT_COMPARE_SHIFT,
                                         nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_PROPERTY, nullptr,
                                         nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CertCloseStore(store, 0);
}

}  // namespace
