// The wizard's reading of the survey block: sort, hidden counts, list texts, untrusted counts.
#include "wizard_fixture.h"

namespace {

using namespace linkguide_test;

// A zero-filled block of the full survey size, with the records copied to its start.
std::vector<std::uint8_t> block_of(const std::vector<RT_BSS_ENTRY>& records)
{
    std::vector<std::uint8_t> bytes(orbx420::kSurveyBlockSize, 0);
    std::memcpy(bytes.data(), records.data(), records.size() * sizeof(RT_BSS_ENTRY));
    return bytes;
}

// The names of the first count records, in table order.
std::vector<std::string> names(const ScanTable& t)
{
    std::vector<std::string> out;
    for (int i = 0; i < t.count; ++i)
        out.push_back(ssid_of(t.records[static_cast<std::size_t>(i)]));
    return out;
}

TEST(ScanTable, SortsStrongestFirstByExchange)
{
    struct Case {
        const char* name;
        std::vector<RT_BSS_ENTRY> records;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"30 70 50", {open_net("a", 30), open_net("b", 70), open_net("c", 50)}, {"b", "c", "a"}},
        {"equal keep order", {open_net("a", 40), open_net("b", 40)}, {"a", "b"}},
        // 50 swaps with 60 at position 0; then the two 40s behind it stay in order.
        {"equal after a swap", {open_net("a", 50), open_net("b", 40), open_net("c", 40), open_net("d", 60)},
         {"d", "a", "c", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count passed is the number of records, so the zero bytes after them are not read as
        // networks.
        const ScanTable t = read_survey_block(block_of(c.records), static_cast<std::intptr_t>(c.records.size()));
        EXPECT_EQ(names(t), c.order);
    }
}

TEST(ScanTable, HiddenNetworksShowAsOneSpaceAndAreCountedByKind)
{
    // Five hidden records and one named record. The fourth record carries a cipher value that is
    // counted as WPA, next to wpa_net.
    const std::vector<RT_BSS_ENTRY> records = {open_net("", 10), wep_net("", 20), wpa_net("", 30),
                                               record("", 40, 1, 2, 0x44), wpa2_net("Named", 50)};
    const ScanTable t = read_survey_block(block_of(records), 5);
    // The named network has the strongest signal, 50, so it sorts first. A hidden one lists as a
    // single space.
    EXPECT_EQ(list_text(t.records[0]), " Named");
    EXPECT_EQ(list_text(t.records[1]), " ");
    EXPECT_EQ(t.hidden.open, 1u);
    EXPECT_EQ(t.hidden.wep, 1u);
    EXPECT_EQ(t.hidden.wpa, 2u);
    EXPECT_EQ(t.hidden.wpa2, 1u);
    EXPECT_EQ(signal_text(t.records[0]), " 50");
}

TEST(ScanTable, LyingCountsAndBytesStayInsideTheTable)
{
    std::vector<RT_BSS_ENTRY> full(RT_MAX_BSS, open_net("x", 10));
    std::vector<std::uint8_t> garbage = block_of(full);
    // From byte 1 of the block, 200 bytes of 'A': the first names have no terminator.
    std::memset(garbage.data() + 1, 'A', 200);  // a name without its terminator
    struct Case {
        const char* name;
        std::size_t bytes;
        std::intptr_t count;
        int expected;
    };
    // A count above 100 is cut to 100, and a negative count becomes 0. A count inside the limit
    // stands even when fewer bytes, or none, are given. In every case each name read stays within
    // 32 characters.
    const std::vector<Case> cases = {{"count above 100", garbage.size(), 5000, 100},
                                     {"negative count", garbage.size(), -3, 0},
                                     {"short block", 100, 100, 100},
                                     {"no bytes", 0, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanTable t = read_survey_block(std::span<const std::uint8_t>(garbage.data(), c.bytes), c.count);
        EXPECT_EQ(t.count, c.expected);
        for (int i = 0; i < t.count; ++i)
            EXPECT_LE(ssid_of(t.records[static_cast<std::size_t>(i)]).size(), 32u);
    }
}

TEST(ScanTable, BandPictures)
{
    // Bands 1, 2 and 3 give pictures 2, 3 and 1. Band 0 and anything unlisted, such as 6 or 99,
    // give 0.
    const std::pair<std::uint32_t, int> cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 1}, {6, 0}, {99, 0}};
    for (auto [band, picture] : cases) {
        SCOPED_TRACE(band);
        RT_BSS_ENTRY r = open_net("a", 1);
        r.m_nBand = band;
        EXPECT_EQ(band_picture(r), picture);
    }
}

}  // namespace
