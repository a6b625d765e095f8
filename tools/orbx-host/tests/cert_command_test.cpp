// orbx-host cert: importing checks the file and keeps it private, listing shows what the store
// holds, removing takes a file out; and what import puts in is what the store then finds.
#include "winhost/certstore.h"
#include "winhost/error.h"
#include "testing/cert_fixture.h"
#include "testing/temp_host_root.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "run_orbx_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace orbx_testing;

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

unsigned mode_of(const fs::path& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string key_block(const std::string& pem)
{
    const auto at = pem.find("-----BEGIN PRIVATE KEY-----");
    return at == std::string::npos ? std::string() : pem.substr(at);
}

std::string cert_block(const std::string& pem)
{
    return pem.substr(0, pem.find("-----BEGIN PRIVATE KEY-----"));
}

class CertCommandTest : public ::testing::Test {
protected:
    static Outcome run(const std::string& args) { return run_orbx_host("cert " + args); }

    fs::path file(const std::string& name, const std::string& text)
    {
        const fs::path path = host_.base() / "in" / name;
        write_file(path, text);
        return path;
    }

    fs::path store() const { return host_.root() / "certs" / "MY"; }

    orbx_testing::TempHostRoot host_{"orbx-cert-tool"};
};

TEST_F(CertCommandTest, ImportKeepsTheFilePrivateAndListShowsIt)
{
    const TestCertificate carol = make_certificate({"carol", "Carol card", true});
    const TestCertificate dave = make_certificate({"dave", std::nullopt, false});
    const Outcome first = run("import " + file("carol.pem", carol.pem).string());
    ASSERT_EQ(first.code, 0) << first.out;
    EXPECT_EQ(first.out, (store() / "carol.pem").string() + "\n");
    ASSERT_EQ(run("import " + file("d.pem", dave.pem).string() + " --name dave.pem").code, 0);
    EXPECT_EQ(mode_of(store() / "carol.pem"), 0600u);
    EXPECT_EQ(mode_of(store()), 0700u);
    EXPECT_EQ(mode_of(store().parent_path()), 0700u);

    const Outcome list = run("list");
    ASSERT_EQ(list.code, 0) << list.out;
    const auto line_of = [&](const std::string& name) {
        const auto at = list.out.find(name);
        return at == std::string::npos ? std::string() : list.out.substr(at, list.out.find('\n', at) - at);
    };
    const std::string c = line_of("carol.pem");
    EXPECT_NE(c.find(" carol "), std::string::npos) << list.out;
    EXPECT_NE(c.find("Carol card"), std::string::npos) << list.out;
    EXPECT_NE(c.find(hex(carol.sha1)), std::string::npos) << list.out;
    EXPECT_EQ(c.substr(c.size() - 4), " key") << list.out;
    const std::string d = line_of("dave.pem");
    EXPECT_NE(d.find(hex(dave.sha1)), std::string::npos) << list.out;
    EXPECT_EQ(d.find("key"), std::string::npos) << list.out;
    EXPECT_LT(list.out.find("carol.pem"), list.out.find("dave.pem"));  // the store's order
}

TEST_F(CertCommandTest, ImportedCertificateIsTheOneTheStoreFinds)
{
    const TestCertificate carol = make_certificate({"carol", std::nullopt, true});
    ASSERT_EQ(run("import " + file("carol.pem", carol.pem).string()).code, 0);
    winhost::HCERTSTORE s = winhost::CertOpenSystemStore(0, "MY");
    ASSERT_NE(s, nullptr);
    const winhost::DWORD key = winhost::CERT_KEY_PROV_INFO_PROP_ID;
    winhost::PCCERT_CONTEXT cert = winhost::CertFindCertificateInStore(
        s, winhost::X509_ASN_ENCODING, 0, winhost::CERT_FIND_PROPERTY, &key, nullptr);
    ASSERT_NE(cert, nullptr);
    std::array<std::uint8_t, 20> hash{};
    winhost::DWORD size = hash.size();
    ASSERT_TRUE(winhost::CertGetCertificateContextProperty(cert, winhost::CERT_SHA1_HASH_PROP_ID,
                                                           hash.data(), &size));
    EXPECT_EQ(hash, carol.sha1);
    winhost::CertFreeCertificateContext(cert);
    winhost::CertCloseStore(s, 0);
}

TEST_F(CertCommandTest, ImportRefusesWhatIsNotACertificateWithItsOwnKey)
{
    const TestCertificate a = make_certificate({"a"});
    const TestCertificate b = make_certificate({"b"});
    // b's key protected by a password.
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(b.pem.data(), static_cast<int>(b.pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_NE(key, nullptr);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    char password[] = "secret";
    PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_128_cbc(), password, 6, nullptr, nullptr);
    char* data = nullptr;
    const std::string encrypted(data, static_cast<std::size_t>(BIO_get_mem_data(out.get(), &data)));

    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    const Case cases[] = {
        {"garbage.pem", "not a certificate\n", "holds no PEM certificate"},
        {"empty.pem", "", "holds no PEM certificate"},
        {"keyonly.pem", key_block(a.pem), "holds no PEM certificate"},
        {"truncated.pem", a.pem.substr(0, 300), "holds no PEM certificate"},
        {"otherkey.pem", cert_block(a.pem) + key_block(b.pem), "not the certificate's"},
        {"badkey.pem", cert_block(a.pem) + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
         "does not parse"},
        {"password.pem", cert_block(b.pem) + encrypted, "has a password"},
    };
    for (const Case& c : cases) {
        const Outcome o = run("import " + file(c.name, c.text).string());
        EXPECT_EQ(o.code, 1) << c.name << ": " << o.out;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << c.name << ": " << o.out;
        EXPECT_FALSE(fs::exists(store() / c.name)) << c.name;
    }
    EXPECT_EQ(run("import " + (host_.base() / "in/missing.pem").string()).code, 1);
    // Nothing half-written was left either.
    EXPECT_TRUE(!fs::exists(store()) || fs::is_empty(store()));
}

TEST_F(CertCommandTest, NamesOutsideTheStoreAreRefused)
{
    const fs::path good = file("good.pem", make_certificate({"g"}).pem);
    for (const char* name : {"../escape.pem", ".hidden", "a/b.pem", "", ".."}) {
        const Outcome o = run("import " + good.string() + " --name '" + name + "'");
        EXPECT_EQ(o.code, 2) << name << ": " << o.out;
    }
    EXPECT_FALSE(fs::exists(store().parent_path() / "escape.pem"));
    EXPECT_EQ(run("import " + good.string() + " --store '../x'").code, 2);
    // The same name twice: the first stays.
    ASSERT_EQ(run("import " + good.string()).code, 0);
    const Outcome again = run("import " + file("other/good.pem", make_certificate({"h"}).pem).string());
    EXPECT_EQ(again.code, 1) << again.out;
    EXPECT_NE(again.out.find("already"), std::string::npos) << again.out;
}

TEST_F(CertCommandTest, RemoveTakesOnlyAFileOfTheStore)
{
    const fs::path good = file("good.pem", make_certificate({"g"}).pem);
    ASSERT_EQ(run("import " + good.string()).code, 0);
    write_file(host_.root() / "certs" / "keep.pem", "outside the store");
    EXPECT_EQ(run("remove ../keep.pem").code, 2);
    EXPECT_TRUE(fs::exists(host_.root() / "certs" / "keep.pem"));
    EXPECT_EQ(run("remove missing.pem").code, 1);
    const Outcome removed = run("remove good.pem");
    EXPECT_EQ(removed.code, 0) << removed.out;
    EXPECT_FALSE(fs::exists(store() / "good.pem"));
    EXPECT_NE(run("list").out.find("No certificates in store MY."), std::string::npos);
}

TEST_F(CertCommandTest, ListShowsUnreadableFilesAndEscapesWhatTheyHold)
{
    write_file(store() / "junk.pem", "junk");
    add_certificate(store(), "odd.pem", {"line\nbreak"});
    const Outcome list = run("list");
    ASSERT_EQ(list.code, 0) << list.out;
    EXPECT_NE(list.out.find("junk.pem"), std::string::npos);
    EXPECT_NE(list.out.find("(not a certificate)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("line\\x0Abreak"), std::string::npos) << list.out;
}

TEST_F(CertCommandTest, OtherStoresAndUsageErrors)
{
    ASSERT_EQ(run("import " + file("r.pem", make_certificate({"root"}).pem).string() + " --store Root").code, 0);
    EXPECT_TRUE(fs::exists(host_.root() / "certs" / "ROOT" / "r.pem"));
    EXPECT_NE(run("list --store root").out.find("r.pem"), std::string::npos);
    EXPECT_NE(run("list").out.find("No certificates"), std::string::npos);
    EXPECT_EQ(run("").code, 2);
    EXPECT_EQ(run("frobnicate").code, 2);
    EXPECT_EQ(run("list --store").code, 2);
    EXPECT_EQ(run("list --bogus").code, 2);
    EXPECT_EQ(run("import").code, 2);
    const Outcome help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("orbx-host cert import FILE"), std::string::npos);
}

}  // namespace
