/*
 * Exercises ProfileStore against the registry layer the fixture provides, where profiles sit as
 * numbered main and extension values (Profile0, ProfileExt0, ...) under the product key.
 * load_table reads these values in order until it meets a gap, a last-entry flag or a damaged
 * value. The helpers build tables and write or read raw value bytes directly. That lets tests
 * plant values the store would never write, and check bytes the store must leave alone. Later
 * tests fork child processes that either hold a registry transaction or save in a loop until
 * killed, to show a load never sees a half-written or stale table.
 */
#include "core_fixture.h"

#include "orbx420/profile_store.h"
#include "testing/wait.h"
#include "winhost/registry.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace orbx420;
using namespace orbx420_test;
using namespace winhost;

// Builds a matching main and extension pair named name. The flags add from_settings to
// infrastructure, so these entries differ from the default entry, whose flags are infrastructure
// alone.
ProfilePair pair_named(const std::string& name, const std::string& ssid = "Net")
{
    ProfilePair pair{empty_profile(), default_extension(name)};
    set_field(pair.profile.profile_name, name);
    set_field(pair.profile.ssid, ssid);
    pair.profile.flags = profile_flags::infrastructure | profile_flags::from_settings;
    return pair;
}

// A table of the default entry and names prefix1..prefix(count-1).
ProfileTable table_of(const ProfileStore& store, const std::string& prefix, int count)
{
    // Entry 0 is taken from the store itself, so the table has the shape a load produces. For
    // example, table_of(store, "p", 4) holds the default entry, p1, p2 and p3 with count 4.
    ProfileTable table;
    table.profiles[0] = store.default_entry();
    table.extensions[0] = default_extension(field_text(table.profiles[0].profile_name));
    for (int n = 1; n < count; ++n) {
        const ProfilePair p = pair_named(prefix + std::to_string(n));
        table.profiles[static_cast<std::size_t>(n)] = p.profile;
        table.extensions[static_cast<std::size_t>(n)] = p.extension;
    }
    table.count = count;
    return table;
}

// Writes bytes as a binary value under the product key without going through the store's encoding,
// so tests can plant damaged or odd-sized values. If the key cannot be opened, the ASSERT returns
// from this helper, not from the calling test.
void set_raw(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key), 0);
    EXPECT_EQ(RegSetValueEx(key, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())), 0);
    RegCloseKey(key);
}

// The stored value's bytes; empty when it is missing.
std::vector<std::uint8_t> raw(const std::string& name)
{
    // The 4000-byte buffer is larger than the 3000 bytes the parser accepts. On success, size
    // holds the stored length and the vector is cut to it. A nonzero result from either the open
    // or the query gives an empty vector.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ, &key) != 0)
        return {};
    std::vector<std::uint8_t> data(4000);
    DWORD size = static_cast<DWORD>(data.size());
    const LONG e = RegQueryValueEx(key, name, nullptr, data.data(), &size);
    RegCloseKey(key);
    if (e != 0)
        return {};
    data.resize(size);
    return data;
}

// messages_, from CoreTest, records each message box the store shows (text, caption, type) and
// supplies the answer the store receives.
class ProfileStoreTest : public CoreTest {};

TEST_F(ProfileStoreTest, AnEmptyRegistryGivesTheDefaultEntryInTheInstalledLanguage)
{
    const Language en = language("en");
    const ProfileStore store(en);
    // Nothing is stored, so the load yields only entry 0, built from the language's texts rather
    // than read from the registry.
    const ProfileTable table = store.load_table();
    ASSERT_EQ(table.count, 1);
    const ProfileRecord& d = table.profiles[0];
    EXPECT_EQ(field_text(d.profile_name), "en default");
    EXPECT_EQ(field_text(d.ssid), "en any network");
    EXPECT_EQ(d.flags, profile_flags::infrastructure);
    EXPECT_EQ(d.channel, 11);
    EXPECT_EQ(field_text(table.extensions[0].profile_name), "en default");
    EXPECT_EQ(table.extensions[0].rts_threshold, 2346u);
}

TEST_F(ProfileStoreTest, AMainValueWithoutItsExtensionGetsTheDefaultExtension)
{
    const Language en = language("en");
    ProfileStore store(en);
    ProfilePair one = pair_named("Cafe");
    // The last-entry flag is set on Profile1 and no ProfileExt1 is written. The load therefore
    // stops after entry 1 and fills its extension from default_extension using the main value's
    // name.
    ASSERT_TRUE(store.write_main("Profile1", true, one.profile));
    const ProfileTable table = store.load_table();
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(field_text(table.profiles[1].profile_name), "Cafe");
    const ProfileExtRecord& ext = table.extensions[1];
    EXPECT_EQ(field_text(ext.profile_name), "Cafe");
    EXPECT_EQ(ext.frag_threshold, 2346u);
    EXPECT_EQ(ext.mode_mimo240, 1);
    EXPECT_EQ(ext.preamble, 2u);
}

TEST_F(ProfileStoreTest, AGapEndsTheLoad)
{
    const Language en = language("en");
    ProfileStore store(en);
    // Profile2 is never written. Entry 0 is the default as above, Profile1 is read, and the load
    // stops at the missing Profile2, so the last-entry flag on Profile3 is never seen and count is
    // 2.
    ASSERT_TRUE(store.write_main("Profile1", false, pair_named("One").profile));
    ASSERT_TRUE(store.write_ext("ProfileExt1", false, pair_named("One").extension));
    ASSERT_TRUE(store.write_main("Profile3", true, pair_named("Three").profile));
    ASSERT_TRUE(store.write_ext("ProfileExt3", true, pair_named("Three").extension));
    const ProfileTable table = store.load_table();
    EXPECT_EQ(table.count, 2);
    EXPECT_EQ(find_profile(table, "Three"), -1);
}

TEST_F(ProfileStoreTest, TheLastEntryFlagEndsTheLoadAndTheExtensionsFlagCounts)
{
    const Language en = language("en");
    ProfileStore store(en);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(store.write_main("Profile" + std::to_string(n), false, pair_named("P" + std::to_string(n)).profile));
    // Entry 2's extension says last; its main value does not.
    ASSERT_TRUE(store.write_ext("ProfileExt1", false, pair_named("P1").extension));
    // None of the main values is marked last, yet the load ends after entry 2 because its
    // extension's flag is set. Count 3 is the default, P1 and P2.
    ASSERT_TRUE(store.write_ext("ProfileExt2", true, pair_named("P2").extension));
    ASSERT_TRUE(store.write_ext("ProfileExt3", false, pair_named("P3").extension));
    EXPECT_EQ(store.load_table().count, 3);
}

TEST_F(ProfileStoreTest, InvalidValuesAreMissing)
{
    const Language en = language("en");
    ProfileStore store(en);
    // 3001 bytes is one over the largest value accepted. Next comes a well-formed value whose
    // format byte at offset 4 is set to 3, which is refused as well.
    set_raw("Profile1", std::vector<std::uint8_t>(3001, 0));
    EXPECT_FALSE(store.read_main("Profile1"));
    auto bytes = main_value(pair_named("X").profile, true);
    bytes[4] = 3;
    set_raw("Profile1", bytes);
    EXPECT_FALSE(store.read_main("Profile1"));
    // Both bad values count as missing, so the table is the default entry alone.
    EXPECT_EQ(store.load_table().count, 1);
}

// A value that is not a profile stops the load there. The entries from it on were not read, so no
// save may touch them: the table may shrink or change below it, never grow over it.
TEST_F(ProfileStoreTest, ADamagedEntryIsNamedAndNoSaveTouchesItOrTheEntriesAfterIt)
{
    const Language en = language("en");
    ProfileStore store(en);
    // Six entries are stored as Profile0..Profile5 with their extensions. Profile3 is then
    // replaced by a string value, which is not a profile.
    ASSERT_TRUE(store.save_table(table_of(store, "p", 6)));  // Default, p1 .. p5
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key), 0);
    const char oops[] = "oops";
    ASSERT_EQ(RegSetValueEx(key, "Profile3", REG_SZ, reinterpret_cast<const BYTE*>(oops), sizeof oops), 0);
    RegCloseKey(key);
    // Snapshots the bytes of Profile3..5 and ProfileExt3..5, the values the load never reads. Each
    // later check compares against this first snapshot.
    const auto unread = [] {
        std::vector<std::vector<std::uint8_t>> values;
        for (int n = 3; n < 6; ++n)
            for (const char* stem : {"Profile", "ProfileExt"})
                values.push_back(raw(stem + std::to_string(n)));
        return values;
    };
    const auto before = unread();

    ProfileTable table = store.load_table();
    // Entries 0..2 are read and the load stops at index 3, which damaged records.
    // damaged_entry_text numbers it 3 and names its value.
    EXPECT_EQ(table.count, 3);
    EXPECT_EQ(table.damaged, 3);
    EXPECT_EQ(damaged_entry_text(table),
              "The stored profile 3 (Profile3) is damaged: it and the profiles after it are not shown, and are "
              "kept as they are.");

    // Growing over the damaged entry is refused.
    ProfileTable grown = table;
    // Adding would place the new entry at index 3, over the damaged value, so add_or_update
    // refuses and writes nothing.
    EXPECT_FALSE(store.add_or_update(grown, pair_named("new"), false));
    EXPECT_EQ(unread(), before);

    // Changed in place, and shrunk: the unread entries stay, and the next load meets the damage.
    set_field(table.profiles[2].ssid, "Changed");
    // Saving the same three entries keeps Profile3 onwards. The next load still reaches Profile3
    // and reports it, so the save left nothing that ends the load before index 3.
    ASSERT_TRUE(store.save_table(table));
    EXPECT_EQ(unread(), before);
    EXPECT_EQ(store.load_table().damaged, 3);
    // Removing p2 leaves two entries. The save deletes Profile2 but keeps the unread values, so
    // the next load stops at the gap at index 2 and returns count 2.
    EXPECT_EQ(remove_profile(table, "p2"), 2);
    ASSERT_TRUE(store.save_table(table));
    EXPECT_EQ(unread(), before);
    EXPECT_EQ(raw("Profile2"), std::vector<std::uint8_t>{});
    EXPECT_EQ(store.load_table().count, 2);
}

// The main and extension values of the current profile go together or not at all.
TEST_F(ProfileStoreTest, ACurrentProfileWhoseSecondValueFailsKeepsTheOldPair)
{
    const Language en = language("en");
    ProfileStore store(en);
    // Stores a valid current pair first, so there is an old pair to keep.
    ASSERT_TRUE(store.write_current(pair_named("Old", "OldNet")));
    // The installed fault fails only the write of the current extension value, so only the main
    // value could be written.
    RegSetWriteFault([](std::string_view name) -> LONG {
        return name == kCurrentProfileExtValue ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    });
    EXPECT_FALSE(store.write_current(pair_named("New", "NewNet")));
    // An empty function removes the fault before the reads below.
    RegSetWriteFault({});
    const auto current = store.read_current();
    ASSERT_TRUE(current);
    // The SSID from the main value and the name from the extension are both the old ones, so no
    // value of the new pair is left in place.
    EXPECT_EQ(field_text(current->profile.ssid), "OldNet");
    EXPECT_EQ(field_text(current->extension.profile_name), "Old");
}

TEST_F(ProfileStoreTest, AWizardValueOf486BytesIsAccepted)
{
    const Language en = language("en");
    ProfileStore store(en);
    ProfilePair p = pair_named("Wizard", "HomeWPA");
    // psk[31] and reserved2[2] are set so the check can tell kept bytes from cut ones. psk
    // survives the cut to 486 bytes, while reserved2 reads back as zero.
    p.profile.psk[31] = 0x5A;
    p.profile.reserved2[2] = 0x77;
    auto bytes = main_value(p.profile, true);
    // Cut to the 486-byte size. The last-entry flag set above makes this value end the load,
    // giving count 2.
    bytes.resize(486);
    set_raw("Profile1", bytes);
    const ProfileTable table = store.load_table();
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(table.profiles[1].psk[31], 0x5A);
    EXPECT_EQ(table.profiles[1].reserved2[2], 0);
}

TEST_F(ProfileStoreTest, SavingThreeAfterTenDeletesTheRest)
{
    const Language en = language("en");
    ProfileStore store(en);
    // Ten entries fill Profile0..Profile9, then three are saved over them.
    ASSERT_TRUE(store.save_table(table_of(store, "old", 10)));
    ASSERT_EQ(store.load_table().count, 10);
    ASSERT_TRUE(store.save_table(table_of(store, "new", 3)));
    // Each of the three remaining values has the full 490 and 130 bytes. Only index 2, the last
    // entry, has its flag byte at offset 5 set.
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const auto main = raw("Profile" + std::to_string(n));
        const auto ext = raw("ProfileExt" + std::to_string(n));
        ASSERT_EQ(main.size(), 490u);
        ASSERT_EQ(ext.size(), 130u);
        EXPECT_EQ(main[5], n == 2 ? 1 : 0);
        EXPECT_EQ(ext[5], n == 2 ? 1 : 0);
    }
    // Indexes 3..99 cover the old Profile3..Profile9 and every other slot up to the hundred-entry
    // limit, and none may be left behind.
    for (int n = 3; n < 100; ++n) {
        EXPECT_TRUE(raw("Profile" + std::to_string(n)).empty()) << n;
        EXPECT_TRUE(raw("ProfileExt" + std::to_string(n)).empty()) << n;
    }
    const ProfileTable table = store.load_table();
    EXPECT_EQ(table.count, 3);
    EXPECT_EQ(field_text(table.profiles[2].profile_name), "new2");
}

TEST_F(ProfileStoreTest, TheNewProfileNameTravelsAcrossLanguages)
{
    const Language en = language("en");
    const Language de = language("de");
    ProfileStore english(en);
    ProfileTable table = english.load_table();
    // With apply set, the entry is written as Profile1 without a question. The language's
    // new-profile name is stored as the neutral "New profile", as the read_main check shows.
    ASSERT_TRUE(english.add_or_update(table, pair_named("en new profile"), true));
    EXPECT_EQ(field_text(english.read_main("Profile1")->record.profile_name), "New profile");

    // A store with the "de" language reads that stored name back as its own text, and builds the
    // default entry from its own texts too.
    const ProfileStore german(de);
    const ProfileTable loaded = german.load_table();
    ASSERT_EQ(loaded.count, 2);
    EXPECT_EQ(field_text(loaded.profiles[1].profile_name), "de new profile");
    EXPECT_EQ(field_text(loaded.profiles[0].profile_name), "de default");
}

TEST_F(ProfileStoreTest, UpdatingEntryZeroKeepsAnyAvailable)
{
    const Language en = language("en");
    ProfileStore store(en);
    ProfileTable table = store.load_table();
    // The name matches entry 0, the default, so the store asks the overwrite question. The call
    // succeeds, but entry 0's SSID stays "en any network" both in the table and in Profile0.
    ASSERT_TRUE(store.add_or_update(table, pair_named("en default", "CoffeeHouse"), false));
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, "en overwrite?");
    EXPECT_EQ(messages_.shown[0].caption, "en profiles");
    EXPECT_EQ(messages_.shown[0].type, winhost::MB_YESNO | winhost::MB_ICONQUESTION);
    EXPECT_EQ(field_text(table.profiles[0].ssid), "en any network");
    EXPECT_EQ(field_text(store.read_main("Profile0")->record.ssid), "en any network");
}

TEST_F(ProfileStoreTest, AnsweringNoLeavesEverythingUnchanged)
{
    const Language en = language("en");
    ProfileStore store(en);
    ProfileTable table = store.load_table();
    // The first add creates Home as entry 1 with SSID A.
    ASSERT_TRUE(store.add_or_update(table, pair_named("Home", "A"), false));
    // The next add meets an existing name, so the overwrite question comes up, and the recorded
    // answer is no.
    messages_.answer = winhost::IDNO;
    EXPECT_FALSE(store.add_or_update(table, pair_named("Home", "B"), false));
    EXPECT_EQ(field_text(table.profiles[1].ssid), "A");
    EXPECT_EQ(field_text(store.load_table().profiles[1].ssid), "A");
    // While applying there is no question, and the entry becomes the active one.
    const std::size_t asked = messages_.shown.size();
    // The third call passes apply, which skips the question, replaces entry 1 and moves the active
    // flag from entry 0 to it.
    EXPECT_TRUE(store.add_or_update(table, pair_named("Home", "C"), true));
    EXPECT_EQ(messages_.shown.size(), asked);
    const ProfileTable loaded = store.load_table();
    EXPECT_EQ(field_text(loaded.profiles[1].ssid), "C");
    EXPECT_TRUE(loaded.profiles[1].flags & profile_flags::active);
    EXPECT_FALSE(loaded.profiles[0].flags & profile_flags::active);
}

TEST_F(ProfileStoreTest, TheHundredthEntryIsAddedAndTheHundredAndFirstRefused)
{
    const Language en = language("en");
    ProfileStore store(en);
    // 99 entries, the default plus p1..p98, so one more reaches the hundred-entry limit.
    ProfileTable table = table_of(store, "p", 99);
    ASSERT_TRUE(store.save_table(table));
    ASSERT_TRUE(store.add_or_update(table, pair_named("hundredth"), false));
    EXPECT_EQ(table.count, 100);
    EXPECT_TRUE(messages_.shown.empty());
    // Kept to show that the refused add does not rewrite the last stored slot.
    const auto before = raw("Profile99");
    // A 101st entry is refused with an error box, and both the table and the registry keep 100
    // entries.
    EXPECT_FALSE(store.add_or_update(table, pair_named("too many"), false));
    EXPECT_EQ(table.count, 100);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, "en table full");
    EXPECT_EQ(messages_.shown[0].type, winhost::MB_OK | winhost::MB_ICONERROR);
    EXPECT_EQ(raw("Profile99"), before);
    const ProfileTable loaded = store.load_table();
    EXPECT_EQ(loaded.count, 100);
    EXPECT_EQ(field_text(loaded.profiles[99].profile_name), "hundredth");
}

TEST_F(ProfileStoreTest, FindMarkActiveAndRemove)
{
    const Language en = language("en");
    const ProfileStore store(en);
    ProfileTable table = table_of(store, "p", 5);
    // find_profile returns the index, here 3 for p3, and -1 when nothing matches.
    EXPECT_EQ(find_profile(table, "p3"), 3);
    EXPECT_EQ(find_profile(table, "P3"), -1) << "names compare case-sensitively";
    // Marking p3 after p2 clears p2's flag, so exactly one entry, index 3, is active.
    mark_active(table, "p2");
    mark_active(table, "p3");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ((table.profiles[static_cast<std::size_t>(i)].flags & profile_flags::active) != 0, i == 3) << i;
    // remove_profile returns the new count, so an absent name leaves 5. Removing p2 moves p3 and
    // p4 down one slot in both the profiles and extensions arrays.
    EXPECT_EQ(remove_profile(table, "absent"), 5);
    EXPECT_EQ(remove_profile(table, "p2"), 4);
    EXPECT_EQ(field_text(table.profiles[2].profile_name), "p3");
    EXPECT_EQ(field_text(table.extensions[2].profile_name), "p3");
    EXPECT_EQ(remove_profile(table, "p4"), 3);
    EXPECT_EQ(find_profile(table, "p4"), -1);
}

TEST_F(ProfileStoreTest, TheCurrentProfileIsWrittenWithTheLastEntryFlag)
{
    const Language en = language("en");
    ProfileStore store(en);
    // With nothing stored, there is no current profile.
    EXPECT_FALSE(store.read_current());
    const ProfilePair p = pair_named("Home", "HomeWPA");
    ASSERT_TRUE(store.write_current(p));
    // Byte 5 of each value is the last-entry flag, and both current values have it set to 1.
    EXPECT_EQ(raw(kCurrentProfileValue)[5], 1);
    EXPECT_EQ(raw(kCurrentProfileExtValue)[5], 1);
    const auto back = store.read_current();
    ASSERT_TRUE(back);
    EXPECT_EQ(field_text(back->profile.ssid), "HomeWPA");
    // Without its extension the current profile is not valid.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key), 0);
    // Deleting only the extension value makes read_current report nothing, so the pair is read as
    // a whole.
    ASSERT_EQ(RegDeleteValue(key, kCurrentProfileExtValue), 0);
    RegCloseKey(key);
    EXPECT_FALSE(store.read_current());
}

TEST_F(ProfileStoreTest, AMissingProductKeyFailsWritesWithAMessage)
{
    const Language en = language("en");
    ProfileStore store(en);
    // With the product key gone, every write fails. The main write shows "key open error" once,
    // while the extension write shows nothing.
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, kProductKey), 0);
    EXPECT_FALSE(store.write_main("Profile1", true, pair_named("x").profile));
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, "key open error");
    EXPECT_FALSE(store.write_ext("ProfileExt1", true, pair_named("x").extension));
    EXPECT_EQ(messages_.shown.size(), 1u) << "an extension write fails silently";
    // save_table fails, and the load falls back to the default entry alone.
    EXPECT_FALSE(store.save_table(table_of(store, "p", 2)));
    EXPECT_EQ(store.load_table().count, 1);
    // create_product_key returns 0 once the key is made again, after which the same save succeeds.
    ASSERT_EQ(ProfileStore::create_product_key(), 0);
    EXPECT_TRUE(store.save_table(table_of(store, "p", 2)));
}

// Saves table A (prefix "a", 60 entries) and B (prefix "b", 20) in turn until killed, telling the
// parent after each save.
[[noreturn]] void save_forever(int report)
{
    // The child's store has an empty language. Tables a and b differ in size and names, so a load
    // can tell which one it got.
    const Language none;
    RecordingMessages quiet;
    ProfileStore store(none);
    const ProfileTable a = table_of(store, "a", 60);
    const ProfileTable b = table_of(store, "b", 20);
    for (int round = 0;; ++round) {
        // round % 2 picks a on even rounds and b on odd ones. Exit codes 3 and 4 mark a failed
        // save or report, which the parent's WIFSIGNALED check catches.
        if (!store.save_table(round % 2 ? b : a))
            ::_exit(3);
        // One byte per finished save lets the parent wait for a given number of saves before the
        // kill.
        const char done = 's';
        if (::write(report, &done, 1) != 1)
            ::_exit(4);
    }
}

// A registry locked by another program for longer than a call waits: the load says it read
// nothing, and the default entry alone is never saved over the stored profiles.
TEST_F(ProfileStoreTest, ATableThatCouldNotBeReadIsNeverSavedOver)
{
    const Language en = language("en");
    ProfileStore store(en);
    // Four entries are stored and Profile1's bytes kept, so the end of the test can show nothing
    // was written over them.
    ASSERT_TRUE(store.save_table(table_of(store, "p", 4)));
    const std::vector<std::uint8_t> stored = raw("Profile1");
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The child closes its copy of the release write end, so the parent's close alone brings
    // end-of-file and lets the child's read return 0.
    if (holder == 0) {
        ::close(release[1]);
        // The transaction's function writes 'l' once the registry is held, then blocks on the
        // release pipe. The child exits 0 only if both steps and the transaction succeed.
        const LONG e = RegRunInTransaction([&]() -> LONG {
            const char held = 'l';
            char any;
            // Held until the test closes its end.
            return ::write(locked[1], &held, 1) == 1 && ::read(release[0], &any, 1) >= 0 ? ERROR_SUCCESS : 1;
        });
        ::_exit(e == ERROR_SUCCESS ? 0 : 1);
    }
    ::close(locked[1]);
    ::close(release[0]);
    char held = 0;
    // Waiting for the 'l' byte makes sure the lock is held before the load starts.
    ASSERT_EQ(::read(locked[0], &held, 1), 1);
    // 200 ms bounds how long each registry call waits for the lock, so the load gives up quickly
    // instead of waiting for the holder.
    RegSetLockTimeout(std::chrono::milliseconds(200));

    // The load could not read, so it reports unread with only the default entry. save_table and
    // add_or_update then refuse, since saving that table would replace the four stored profiles
    // with one.
    ProfileTable table = store.load_table();
    EXPECT_TRUE(table.unread);
    EXPECT_EQ(table.count, 1);
    EXPECT_FALSE(store.save_table(table));
    EXPECT_FALSE(store.add_or_update(table, pair_named("new"), false));
    EXPECT_EQ(table.count, 1);

    ::close(release[1]);
    int status = 0;
    // Closing release[1] lets the child's read see end-of-file and finish the transaction. waitpid
    // then checks that the child exited 0.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The lock timeout goes back to 30 s for the calls that follow.
    RegSetLockTimeout(std::chrono::seconds(30));
    ::close(locked[0]);
    // Profile1 is unchanged, and with the lock free a load reads all four entries again.
    EXPECT_EQ(raw("Profile1"), stored);
    const ProfileTable again = store.load_table();
    EXPECT_FALSE(again.unread);
    EXPECT_EQ(again.count, 4);
}

TEST_F(ProfileStoreTest, ASaveKilledPartWayLeavesTheOldTableOrTheNew)
{
    const Language none;
    ProfileStore store(none);
    // The store starts with table a, so any load must find either a's 60 entries or b's 20.
    ASSERT_TRUE(store.save_table(table_of(store, "a", 60)));
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(trial);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            save_forever(fds[1]);
        }
        ::close(fds[1]);
        // A few saves done, then the kill lands at a point that moves from trial to trial.
        char buffer[8];
        std::size_t got = 0;
        // Waits for 2, 3 or 4 saves (2 + trial % 3). A read of 0 or less means the child has ended
        // early, and the loop stops.
        while (got < 2 + static_cast<std::size_t>(trial) % 3) {
            const ssize_t n = ::read(fds[0], buffer, 1);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // The extra 0 to 1500 microseconds moves the kill to a different point inside the next
        // save.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * trial));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(fds[0]);
        // A saver that exited by itself, with code 3 or 4, would mean a failed save rather than an
        // interrupted one.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself";

        const ProfileTable table = store.load_table();
        // The load must see one whole table: either 60 entries named a1..a59, or 20 named b1..b19.
        ASSERT_TRUE(table.count == 60 || table.count == 20) << table.count << " entries";
        const char prefix = table.count == 60 ? 'a' : 'b';
        for (int n = 1; n < table.count; ++n)
            ASSERT_EQ(field_text(table.profiles[static_cast<std::size_t>(n)].profile_name),
                      std::string(1, prefix) + std::to_string(n));
        // No main value may remain past the count, for example Profile20..Profile99 after table b,
        // so a cut save never leaves a's tail behind.
        for (int n = table.count; n < 100; ++n)
            ASSERT_TRUE(raw("Profile" + std::to_string(n)).empty()) << n;
    }
}

}  // namespace
