/*
 * Exercises the caller-memory probes and checked copies against a three-page guarded mapping, so
 * that each range can end exactly at an access edge. isReadable and isWritable are checked at page
 * boundaries, on stack, heap and constant data, and on null, low and wrapping addresses.
 * isReadableString and stringFromCaller need a terminator before readable memory ends.
 * copyFromCaller, copyToCaller and readFromCaller must throw se_error naming the access violation
 * whenever a range reaches memory they cannot use.
 */
#include "callermemory.h"

#include "guarded_memory.h"

#include "zelutils/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace zelapi;

namespace {

// Page 0 read-write, page 1 inaccessible, page 2 read-only.
class CallerMemoryTest : public ::testing::Test {
protected:
    // Protections are applied before every test, so any range that runs past page 0's last byte
    // lands in the inaccessible page.
    void SetUp() override
    {
        pages_.protect(1, PROT_NONE);
        pages_.protect(2, PROT_READ);
    }
    // gtest builds a new fixture object for each test, so each test gets its own three pages.
    GuardedPages pages_{3};
};

TEST_F(CallerMemoryTest, ReadableUpToTheEdgeOfAccess)
{
    EXPECT_TRUE(isReadable(pages_.endOf(0, 16), 16));
    // 17 bytes starting 16 before page 0's end reach one byte into page 1, which has no access.
    EXPECT_FALSE(isReadable(pages_.endOf(0, 16), 17));
    EXPECT_FALSE(isReadable(pages_.start(1), 1));
    EXPECT_TRUE(isReadable(pages_.start(2), pages_.pageSize()));
    // A range over all three pages fails because page 1 sits in the middle, even though both ends
    // are readable.
    EXPECT_FALSE(isReadable(pages_.start(0), 3 * pages_.pageSize()));
}

TEST_F(CallerMemoryTest, WritableNeedsAWritableMapping)
{
    EXPECT_TRUE(isWritable(pages_.start(0), pages_.pageSize()));
    EXPECT_FALSE(isWritable(pages_.endOf(0, 8), 9));
    EXPECT_FALSE(isWritable(pages_.start(2), 4));  // readable but read-only
    int onStack = 0;
    EXPECT_TRUE(isWritable(&onStack, sizeof onStack));
    std::vector<char> onHeap(100000);
    EXPECT_TRUE(isWritable(onHeap.data(), onHeap.size()));
    static const char constant[] = "in a read-only section";
    EXPECT_TRUE(isReadable(constant, sizeof constant));
    // Readable but not writable: the write probe tells a constant section apart from writable
    // data, not just mapped memory from unmapped.
    EXPECT_FALSE(isWritable(constant, sizeof constant));
}

TEST_F(CallerMemoryTest, ProbingWritesNothing)
{
    char* data = pages_.start(0);
    // The page is filled with a known byte, so any write made by the probe would show up in the
    // loop below.
    std::memset(data, 0x5A, pages_.pageSize());
    ASSERT_TRUE(isWritable(data, pages_.pageSize()));
    for (std::size_t i = 0; i < pages_.pageSize(); ++i)
        ASSERT_EQ(data[i], 0x5A);
}

TEST_F(CallerMemoryTest, NullWrapAndEmptyRanges)
{
    // Zero-length ranges pass even at null or on the inaccessible page; any nonzero length at null
    // fails.
    EXPECT_TRUE(isReadable(nullptr, 0));
    EXPECT_TRUE(isWritable(nullptr, 0));
    EXPECT_FALSE(isReadable(nullptr, 1));
    EXPECT_FALSE(isWritable(nullptr, 4));
    EXPECT_FALSE(isReadable(reinterpret_cast<const void*>(16), 4));
    // The start is 3 below the top of the address space, so adding 8 wraps around; the probe must
    // reject such a range.
    EXPECT_FALSE(isReadable(reinterpret_cast<const void*>(~std::uintptr_t{0} - 3), 8));
    EXPECT_TRUE(isReadable(pages_.start(1), 0));
}

TEST_F(CallerMemoryTest, StringsMustEndBeforeTheAccessEnds)
{
    char* last = pages_.endOf(0, 5);
    std::memcpy(last, "abcd", 5);  // the terminator is the page's last byte
    EXPECT_TRUE(isReadableString(last));
    EXPECT_EQ(stringFromCaller(last), "abcd");
    std::memcpy(last, "abcde", 5);  // no terminator before the inaccessible page
    EXPECT_FALSE(isReadableString(last));
    EXPECT_FALSE(isReadableString(nullptr));
    EXPECT_FALSE(isReadableString(reinterpret_cast<const char*>(8)));
    std::vector<char> longText(3 * pages_.pageSize(), 'x');
    longText.back() = '\0';
    // A terminated string three pages long is read whole, giving one character less than the
    // buffer size.
    EXPECT_EQ(stringFromCaller(longText.data()).size(), longText.size() - 1);
}

TEST_F(CallerMemoryTest, CheckedCopiesRaiseAccessViolations)
{
    char local[32] = {};
    std::memcpy(pages_.endOf(0, 4), "wxyz", 4);
    copyFromCaller(local, pages_.endOf(0, 4), 4);
    EXPECT_EQ(std::string(local, 4), "wxyz");
    copyToCaller(pages_.start(0), "hello", 6);
    EXPECT_STREQ(pages_.start(0), "hello");

    // Each copy must throw se_error whose text is the access-violation name; returning normally is
    // recorded as a failure.
    auto expectViolation = [](auto&& copy) {
        try {
            copy();
            ADD_FAILURE() << "no fault reported";
        } catch (const zelutils::se_error& error) {
            EXPECT_STREQ(error.what(), "EXCEPTION_ACCESS_VIOLATION");
        }
    };
    expectViolation([&] { copyFromCaller(local, pages_.endOf(0, 4), 5); });
    expectViolation([&] { copyFromCaller(local, nullptr, 1); });
    expectViolation([&] { copyToCaller(pages_.start(2), local, 1); });
    // Only two of the three bytes fit before page 1, so the copy must report a violation.
    expectViolation([&] { copyToCaller(pages_.endOf(0, 2), local, 3); });
    expectViolation([&] { readFromCaller<std::uint32_t>(pages_.start(1)); });
}

}  // namespace
