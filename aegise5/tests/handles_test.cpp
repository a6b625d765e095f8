// The supplicant's handles without a machine: null, made-up, released and wrong-kind handles
// answer error statuses and are never followed; statuses describe themselves.
#include "contexts.h"
#include "aegise5/status_names.h"
#include "ac_handle.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace aegise5_testing;

// Pairs a label for failure messages with a call that takes only the context. This lets one loop
// drive every adapter-taking entry point with the same handle.
struct AdapterCall {
    const char* name;
    std::function<AcContext(AcContext)> call;
};

// Every call that takes an adapter context, with harmless other arguments.
std::vector<AdapterCall> adapter_calls()
{
    // These buffers are static so that the captureless lambdas can write into them, and so they
    // outlive both adapter_calls and every call it returns.
    static std::uint8_t mac[6];
    static char name[64];
    static AcStructBlobKey key{};
    return {
        {"GetMacAddress", [](AcContext a) { return AcAdapterGetMacAddress(a, mac); }},
        {"GetName", [](AcContext a) { return AcAdapterGetNameA(a, name, sizeof name); }},
        {"Query", [](AcContext a) { return AcAdapterQuery(a, 250); }},
        {"ConfigWpa",
         [](AcContext a) { return AcContextConfigWpaEx(a, 1, "passphrase", "net", nullptr, 0); }},
        {"ConfigPeap",
         [](AcContext a) {
             return AcContextConfigPeapCredentialsA(a, "u", 0, 0, 1, "u", "p", 0, 1, 1);
         }},
        {"ConfigTtls",
         [](AcContext a) {
             return AcContextConfigTTLSCredentialsA(a, "u", 0, 0, 1, "u", "p", 0, 1, 1);
         }},
        {"ConfigTls", [](AcContext a) { return AcContextConfigTLSCredentialsA(a, "u", 0, &key, 0, 1, 1); }},
        {"CfgSpecial", [](AcContext a) { return AcAdapterCfgSpecial(a, 2, 1); }},
        {"Authenticate", [](AcContext a) { return AcAdapterAuthenticate(a, 0); }},
        {"AuthenticateStop", [](AcContext a) { return AcAdapterAuthenticateStop(a); }},
        {"IterateNext", [](AcContext a) { return AcIterateAdaptersNext(a); }},
        {"Iterate", [](AcContext a) { return AcIterateAdapters(a); }},
        {"CopyHandle", [](AcContext a) { return AcContextCopyHandle(a); }},
    };
}

// Each test gets its own temporary host root with no daemon running. Every call that would need
// the machine must therefore answer without one.
class HandleTest : public ::testing::Test {
protected:
    // No machine answers in this root.
    orbx_testing::TempHostRoot host_{"orbx-aegis"};
};

TEST_F(HandleTest, NullHandlesAnswerNullContext)
{
    // 52 is AcErrorNullContext in the status-name table, and each adapter call must answer it for
    // a null handle.
    for (const AdapterCall& c : adapter_calls())
        EXPECT_EQ(error_of(c.call(nullptr)), 52) << c.name;
    // A null handle has no kind, yet its status number is still 52.
    EXPECT_EQ(AcContextType(nullptr), AcContextInvalid);
    EXPECT_EQ(AcStatusNumber(nullptr), 52);
    // The buffer is prefilled so the test can see that a failed format leaves it unwritten.
    char text[16] = "untouched";
    EXPECT_EQ(AcStatusFormatA(nullptr, text, sizeof text), 0);
    EXPECT_STREQ(text, "untouched");
    // Releasing null must simply return.
    AcContextRelease(nullptr);
}

TEST_F(HandleTest, MadeUpAndReleasedHandlesAreNeverFollowed)
{
    // Pointers to real memory, odd values and a released handle: none is a live context.
    int local = 0;
    // This list covers a pointer to a real local, two odd values and an all-bits-set value. If a
    // call wrote through the first one, the check of local at the end would catch it.
    std::vector<AcContext> bogus = {&local, reinterpret_cast<AcContext>(1),
                                    reinterpret_cast<AcContext>(0xAE50007),
                                    reinterpret_cast<AcContext>(~std::uintptr_t{0})};
    AcContext global = AcGlobalOpenContextA("released");
    ASSERT_EQ(AcContextType(global), AcContextGlobal);
    // The released global handle is added last, so the loop also covers a value that was once
    // live.
    AcContextRelease(global);
    bogus.push_back(global);
    for (AcContext h : bogus) {
        EXPECT_EQ(AcContextType(h), AcContextInvalid);
        // Handles the library does not know answer 47 (AcErrorNotCorrectContext), not the 52 that
        // only null gets.
        EXPECT_EQ(AcStatusNumber(h), 47);
        for (const AdapterCall& c : adapter_calls())
            EXPECT_EQ(error_of(c.call(h)), 47) << c.name;
        AcContextRelease(h);  // a no-op, twice as well
        AcContextRelease(h);
    }
    // An unchanged local shows that no call wrote through the pointer to it.
    EXPECT_EQ(local, 0);
}

TEST_F(HandleTest, HandlesOfAnotherKindAreRefusedByKind)
{
    Ac global(AcGlobalOpenContextA("kinds"));
    // Passing the global context where an adapter is expected gives an error status numbered 46
    // (AcErrorNotAdapterContext). That status then serves as a second wrong-kind handle.
    Ac status(AcAdapterGetMacAddress(global.get(), nullptr));  // an error status
    ASSERT_EQ(status.type(), AcContextError);
    EXPECT_EQ(status.number(), 46);
    for (AcContext h : {global.get(), status.get()}) {
        std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(error_of(AcAdapterGetMacAddress(h, mac)), 46);
        // The first byte staying 1 shows the refused call never wrote the MAC buffer.
        EXPECT_EQ(mac[0], 1);
        EXPECT_EQ(error_of(AcAdapterAuthenticate(h, 0)), 46);
        EXPECT_EQ(error_of(AcAdapterQuery(h, 250)), 46);
        // Calls that take an iterator refuse a wrong kind with 50 (AcErrorNotIteratorContext)
        // instead of 46.
        EXPECT_EQ(error_of(AcIterateAdaptersNext(h)), 50);
    }
    // 49 is AcErrorNotGlobalContext.
    EXPECT_EQ(error_of(AcIterateAdapters(status.get())), 49);
    // A status is not a global context's number: it has none.
    EXPECT_EQ(AcStatusNumber(global.get()), 47);
}

TEST_F(HandleTest, GlobalContextsNeedANameAndSeveralMayBeOpen)
{
    // A null name answers 51 (AcErrorNullFunctionParamater), while an empty name answers 59
    // (AcErrorInvalidParameter).
    EXPECT_EQ(error_of(AcGlobalOpenContextA(nullptr)), 51);
    EXPECT_EQ(error_of(AcGlobalOpenContextA("")), 59);
    Ac first(AcGlobalOpenContextA("###ZELAPI-4B7E2A90-6D13-4c85-9F3A-70C2E5D81B64###"));
    Ac second(AcGlobalOpenContextA("###ZELAPI-4B7E2A90-6D13-4c85-9F3A-70C2E5D81B64###"));
    EXPECT_EQ(first.type(), AcContextGlobal);
    EXPECT_EQ(second.type(), AcContextGlobal);
    // Opening the same name twice gives two distinct live handles instead of an only-one error.
    EXPECT_NE(first.get(), second.get());
    Ac copy(AcContextCopyHandle(first.get()));
    EXPECT_EQ(copy.type(), AcContextGlobal);
    // Releasing the original before checking the copy shows that the copy has its own entry.
    first.reset();
    EXPECT_EQ(copy.type(), AcContextGlobal);  // a copy lives on its own
}

TEST_F(HandleTest, EveryCallAnswersANewHandleThatReleaseFrees)
{
    // Counting live handles lets the test see both the rise and the return to the starting size.
    const std::size_t before = aegise5::HandleTable::instance().size();
    {
        Ac global(AcGlobalOpenContextA("count"));
        std::vector<Ac> answers;
        for (int i = 0; i < 3; ++i)
            answers.emplace_back(AcAdapterQuery(global.get(), 250));
        for (std::size_t i = 1; i < answers.size(); ++i)
            EXPECT_NE(answers[i].get(), answers[0].get());
        // The count rises by four: the global context plus three query answers, each a separate
        // handle.
        EXPECT_EQ(aegise5::HandleTable::instance().size(), before + 4);
    }
    // All four owners left the block and released their handles.
    EXPECT_EQ(aegise5::HandleTable::instance().size(), before);
}

TEST_F(HandleTest, AnUnreachableMachineIsAnInitializationFailureWithAReason)
{
    Ac global(AcGlobalOpenContextA("nobody"));
    // With no daemon in this root, the walk answers 42 (AcErrorInitializationFailure), and its
    // text gives the reason.
    Ac iterator(AcIterateAdapters(global.get()));
    EXPECT_EQ(iterator.type(), AcContextError);
    EXPECT_EQ(iterator.number(), 42);
    EXPECT_NE(iterator.text().find("does not answer"), std::string::npos) << iterator.text();
    // The supplicant did not start a machine.
    EXPECT_FALSE(std::filesystem::exists(host_.root() / "run/hostd.pid"));
}

TEST_F(HandleTest, StatusTextIsCutToTheBuffer)
{
    // The empty name gives an error status whose text is longer than 8 characters, so cutting it
    // can be observed.
    Ac error(AcGlobalOpenContextA(""));
    const std::string full = error.text();
    ASSERT_GT(full.size(), 8u);
    char small[8];
    std::memset(small, 'x', sizeof small);
    // A length of 5 leaves 4 characters plus the terminator. small[5] must still hold the 'x'
    // fill, which shows nothing was written past the length.
    EXPECT_NE(AcStatusFormatA(error.get(), small, 5), 0);
    EXPECT_EQ(std::string(small), full.substr(0, 4));
    EXPECT_EQ(small[5], 'x');
    // A zero length and a null buffer are both refused with 0.
    EXPECT_EQ(AcStatusFormatA(error.get(), small, 0), 0);
    EXPECT_EQ(AcStatusFormatA(error.get(), nullptr, 8), 0);
}

// Checks the first, last and several inner names. It also checks that numbers in gaps, below the
// table and above it answer "Unknown".
TEST(StatusNames, NamesFollowTheSupplicantsTable)
{
    using aegise5::status_name;
    EXPECT_EQ(status_name(1), "AcStatusNewAdapter");
    EXPECT_EQ(status_name(30), "AcStatusSuccess");
    EXPECT_EQ(status_name(33), "AcStatusNoStatusChange");
    EXPECT_EQ(status_name(45), "AcErrorNoMoreAdapters");
    EXPECT_EQ(status_name(51), "AcErrorNullFunctionParamater");
    EXPECT_EQ(status_name(100), "AcStatus8021xAdapterCurrentlyMissing");
    EXPECT_EQ(status_name(132), "AcStatusFastInvalidPACOpaque");
    for (int unnamed : {0, 5, 17, 44, 58, 77, 90, 92, 112, 119, 133, -1})
        EXPECT_EQ(status_name(unnamed), "Unknown") << unnamed;
}

}  // namespace
