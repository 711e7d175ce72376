// Template store operations: open and save of file and memory stores, the
// backup policies, failed saves, the memory free-room rules, identifiers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "TemplateFixtures.h"
#include "template/FingerUuid.h"
#include "template/Template.h"

using namespace kvr;
using namespace kvrtest;

namespace {

// The stored bytes of a template with the given fingers (one small sample each).
std::vector<uint8_t> storeWith(std::initializer_list<int32_t> ids, uint32_t seed = 1) {
    // With no open() first, the template starts without fingers, so the save writes just the
    // listed ones. The seed gives two stores different samples.
    std::mt19937 rng(seed);
    MemoryStore memory;
    Template t(0, &memory.desc);
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a function with a
    // result cannot do.
    for (int32_t id : ids) EXPECT_EQ(t.setSamples(id, randomSamples(rng, 2, 5)), 0);
    EXPECT_EQ(t.save(), 0);
    return memory.stored();
}

// Ids come back in ascending order whatever the order of insertion, so callers compare with sorted
// lists.
std::vector<int32_t> idsOf(const Template& t) {
    std::vector<int32_t> ids;
    t.fingerIds(ids);
    return ids;
}

// The finger ids a stored template holds, or {-1} when it cannot be read.
std::vector<int32_t> storedIds(const std::vector<uint8_t>& bytes) {
    // Policy 0 keeps any backup out of the answer. A store that opens but holds no fingers gives
    // {}, which stays distinct from the {-1} of a failed open.
    MemoryStore memory(bytes, static_cast<int32_t>(bytes.size()) + 16);
    Template t(0, &memory.desc);
    if (t.open() != 0) return {-1};
    return idsOf(t);
}

// Works on its own copy and flips one bit of the third byte from the end, so the length stays
// right and only the content is wrong. The input needs at least three bytes.
std::vector<uint8_t> damaged(std::vector<uint8_t> bytes) {
    bytes[bytes.size() - 3] ^= 0x40;
    return bytes;
}


// The trace in the policy test prints these as 0, 1 and 2.
enum class FileState { Good, Damaged, Missing };

}  // namespace

// Every backup policy against every combination of main and backup file.
TEST(TemplateStore, BackupPolicies) {
    // Main holds finger 1 and the backup finger 2, so the ids alone tell which file was read.
    const std::vector<uint8_t> mainBytes = storeWith({1}, 1);
    const std::vector<uint8_t> backupBytes = storeWith({2}, 2);
    const FileState states[] = {FileState::Good, FileState::Damaged, FileState::Missing};
    // Policy 7 sets a further bit and must act like 3. Policy 2 lacks bit 0 and must act like 0.
    for (int32_t policy : {0, 1, 2, 3, 7}) {
        const bool fallback = policy & 1;
        // Bit 1 counts only together with bit 0: 3 and 7 give true, while 2 gives false because 2
        // & 1 is 0.
        const bool writeFirst = fallback && (policy & 2);
        for (FileState mainState : states) {
            for (FileState backupState : states) {
                SCOPED_TRACE(testing::Message() << "policy " << policy << " main " << int(mainState) << " backup "
                                                << int(backupState));
                // A new folder for each of the 45 combinations, so no file of one case can reach
                // the next.
                TempDir dir;
                const std::string main = dir.file("store.tpl");
                const std::string backup = main + ".bak";
                if (mainState != FileState::Missing)
                    writeFile(main, mainState == FileState::Good ? mainBytes : damaged(mainBytes));
                if (backupState != FileState::Missing)
                    writeFile(backup, backupState == FileState::Good ? backupBytes : damaged(backupBytes));
                // Both files are read before open(), which may itself rewrite the main file.
                const std::vector<uint8_t> backupBefore = readFile(backup);
                const std::vector<uint8_t> mainBefore = readFile(main);

                TemplateStoreDesc desc = fileStore(main);
                Template t(policy, &desc);
                const int32_t opened = t.open();

                // What open must give.
                int32_t wantOpen, wantState;
                std::vector<int32_t> wantIds;
                bool restored = false;
                // A good main file wins under every policy, and the state of the backup does not
                // matter.
                if (mainState == FileState::Good) {
                    wantOpen = 0, wantState = kLoadMain, wantIds = {1};
                } else if (!fallback) {
                    // Without the fallback a missing file counts as a new store: open() reports an
                    // error, yet the state stays kLoadMain and a later save may create the file. A
                    // damaged one gives kLoadFailed, which blocks saving.
                    wantOpen = mainState == FileState::Missing ? KVR_ERR_NO_TEMPLATE : KVR_ERR_BAD_TEMPLATE;
                    wantState = mainState == FileState::Missing ? kLoadMain : kLoadFailed;
                } else if (backupState == FileState::Good) {
                    wantOpen = 0, wantState = kLoadRestored, wantIds = {2}, restored = true;
                } else {
                    // When the main file is unusable and the backup is too, the backup decides.
                    // Damaged main with no backup reads as a new store that may be saved; missing
                    // main with a damaged backup is a failed load.
                    wantOpen = backupState == FileState::Missing ? KVR_ERR_NO_TEMPLATE : KVR_ERR_BAD_TEMPLATE;
                    wantState = backupState == FileState::Missing ? kLoadMain : kLoadFailed;
                }
                EXPECT_EQ(opened, wantOpen);
                EXPECT_EQ(t.loadState(), wantState);
                EXPECT_EQ(idsOf(t), wantIds);
                // The restore is done by open() and not by the later save, so the main file must
                // already hold the backup's bytes here.
                if (restored) {
                    EXPECT_EQ(readFile(main), backupBytes) << "main restored from the backup";
                }
                if (!fallback) {
                    EXPECT_EQ(readFile(backup), backupBefore) << "no backup is touched";
                }

                // The direct queries answer from the main file, or the backup with bit 0.
                int32_t wantCount;
                if (mainState == FileState::Good)
                    wantCount = 1;
                else if (restored)
                    wantCount = 1;
                else if (fallback && backupState == FileState::Good)
                    wantCount = 1;
                else
                    wantCount = mainState == FileState::Missing ? KVR_ERR_NO_TEMPLATE : KVR_ERR_BAD_TEMPLATE;
                // The error code of a query follows the main file even with bit 0, unlike that of
                // open(). With policy 1, a damaged main and no backup, open() gives
                // KVR_ERR_NO_TEMPLATE but the count gives KVR_ERR_BAD_TEMPLATE.
                EXPECT_EQ(t.countStoredFingers(), wantCount);

                // Save after a change.
                std::mt19937 rng(3);
                // Finger 9 is in neither file, so the template is surely changed and the save has
                // something to write.
                ASSERT_EQ(t.setSamples(9, randomSamples(rng, 1, 4)), 0);
                // Read again because a restore has changed the main file since the first reading;
                // the save must be judged against this newer state.
                const std::vector<uint8_t> mainAfterOpen = readFile(main);
                const std::vector<uint8_t> backupAfterOpen = readFile(backup);
                const int32_t saved = t.save();
                // After a failed load the save must be refused, or it would replace a damaged but
                // perhaps recoverable file with a template that holds finger 9 alone. The change
                // stays pending, and the checks for a successful save are skipped.
                if (wantState == kLoadFailed) {
                    EXPECT_EQ(saved, KVR_ERR_WRITE) << "a store that failed to load is never overwritten";
                    EXPECT_EQ(readFile(main), mainAfterOpen);
                    EXPECT_EQ(readFile(backup), backupAfterOpen);
                    EXPECT_TRUE(t.modified());
                    continue;
                }
                ASSERT_EQ(saved, 0);
                EXPECT_FALSE(t.modified());
                // 9 is larger than 1 and 2, so appending keeps the ascending order. After a
                // restore this is {2, 9}; for a store read as new it is {9}.
                std::vector<int32_t> wantSaved = wantIds;
                wantSaved.push_back(9);
                EXPECT_EQ(storedIds(readFile(main)), wantSaved);
                // A save also reports the written length through the caller's record, for file
                // stores as well as memory stores.
                EXPECT_EQ(desc.usedSize, static_cast<int32_t>(readFile(main).size()));
                // Owner read and write only, whatever mode the earlier file had.
                EXPECT_EQ(fileMode(main), 0600u);
                // With both bits set the save writes the backup too. With bit 0 alone the backup
                // serves as a source for reading and restoring, and keeps its older template.
                if (writeFirst) {
                    EXPECT_EQ(readFile(backup), readFile(main)) << "both files hold the new template";
                    EXPECT_EQ(fileMode(backup), 0600u);
                } else {
                    EXPECT_EQ(readFile(backup), backupAfterOpen) << "the backup is left as it was";
                    EXPECT_EQ(exists(backup), backupState != FileState::Missing);
                }
                // A damaged main file that read as new is kept aside, not lost.
                const bool keptAside = fallback && mainState == FileState::Damaged && backupState == FileState::Missing;
                int32_t asideCopies = 0;
                // The folder is searched by name prefix because the end of the aside name is not
                // fixed. Any name besides the two store files and this copy means that the save
                // left a temporary file.
                for (const std::string& name : folderEntries(dir.path().string())) {
                    if (keptAside && name.rfind("store.tpl.damaged-", 0) == 0) {
                        ++asideCopies;
                        // Compared with the bytes from before open(), so the copy must be the
                        // damaged file itself and not the new template.
                        EXPECT_EQ(readFile(dir.file(name)), mainBefore);
                        continue;
                    }
                    EXPECT_TRUE(name == "store.tpl" || name == "store.tpl.bak") << "left behind: " << name;
                }
                EXPECT_EQ(asideCopies, keptAside ? 1 : 0);
            }
        }
    }
}

TEST(TemplateStore, QueriesOnMissingMainUseTheBackupOnlyWithBitZero) {
    TempDir dir;
    const std::string main = dir.file("s.tpl");
    // Only the backup is written. The main file must stay absent through all four policies, since
    // each round starts from that state.
    writeFile(main + ".bak", storeWith({4, 6}));
    for (int32_t policy : {0, 1, 2, 3}) {
        TemplateStoreDesc desc = fileStore(main);
        Template t(policy, &desc);
        int32_t ids[4] = {};
        // Policies 1 and 3 answer from the backup; 0 and 2 report the missing main file.
        if (policy & 1) {
            EXPECT_EQ(t.listStoredFingers(ids, 4), 2) << policy;
            EXPECT_EQ(ids[1], 6);
            EXPECT_TRUE(t.isStoredFinger(4));
            EXPECT_EQ(t.countStoredFingers(), 2);
        } else {
            EXPECT_EQ(t.listStoredFingers(ids, 4), KVR_ERR_NO_TEMPLATE) << policy;
            EXPECT_FALSE(t.isStoredFinger(4));
        }
        // This is where queries differ from open(), which would have restored the main file from
        // the backup.
        EXPECT_FALSE(exists(main)) << "queries never change the store";
    }
}

TEST(TemplateStore, SaveCreatesNestedDirectories) {
    TempDir dir;
    const std::string main = dir.file("one/two/store.tpl");
    TemplateStoreDesc desc = fileStore(main);
    std::mt19937 rng(1);
    // Round 0 finds neither folder nor file and must create both; round 1 opens the result and
    // adds finger 1 to finger 0. The second save shows that existing folders are no obstacle.
    for (int round = 0; round < 2; ++round) {
        Template t(3, &desc);
        EXPECT_EQ(t.open(), round == 0 ? KVR_ERR_NO_TEMPLATE : 0);
        ASSERT_EQ(t.setSamples(round, randomSamples(rng, 1, 3)), 0);
        ASSERT_EQ(t.save(), 0) << round;
    }
    EXPECT_EQ(storedIds(readFile(main)), (std::vector<int32_t>{0, 1}));
    // Policy 3 has both bits set, so the backup is created in the new folder as well and matches
    // byte for byte.
    EXPECT_EQ(readFile(main), readFile(main + ".bak"));
}

TEST(TemplateStore, FailedFileSaveKeepsTheEarlierStore) {
    TempDir dir;
    std::mt19937 rng(8);
    // A folder that is a file cannot take the store.
    writeFile(dir.file("plain"), {1, 2, 3});
    {
        // A path below a plain file reads as a missing store, so open() does not block saving. The
        // save then fails when it needs the folder, and the plain file must come through
        // unchanged.
        const std::string path = dir.file("plain/store.tpl");
        TemplateStoreDesc desc = fileStore(path);
        Template t(0, &desc);
        EXPECT_EQ(t.open(), KVR_ERR_NO_TEMPLATE);
        ASSERT_EQ(t.setSamples(1, randomSamples(rng, 1, 3)), 0);
        EXPECT_EQ(t.save(), KVR_ERR_WRITE);
        EXPECT_TRUE(t.modified());
        EXPECT_EQ(readFile(dir.file("plain")), (std::vector<uint8_t>{1, 2, 3}));
    }
    // A store whose replacement file cannot be made beside it (its name is
    // too long to take a suffix) keeps its bytes through a failed save.
    const std::string longName = dir.file(std::string(250, 'n'));
    // File names are commonly limited to 255 bytes, so a 250-byte name can exist while a longer
    // suffix no longer fits.
    const std::vector<uint8_t> earlier = storeWith({5});
    writeFile(longName, earlier);
    for (int32_t policy : {0, 3}) {
        TemplateStoreDesc desc = fileStore(longName);
        // A marker value: neither open() nor the failed save may touch the caller's length.
        desc.usedSize = 123;
        Template t(policy, &desc);
        ASSERT_EQ(t.open(), 0);
        ASSERT_EQ(t.setSamples(6, randomSamples(rng, 1, 3)), 0);
        EXPECT_EQ(t.save(), KVR_ERR_WRITE) << policy;
        EXPECT_EQ(desc.usedSize, 123);
        EXPECT_EQ(readFile(longName), earlier);
        EXPECT_EQ(storedIds(readFile(longName)), (std::vector<int32_t>{5}));
    }
    // The two entries are "plain" and the long name. Under policy 3 this also shows that the
    // failed save created no backup.
    EXPECT_EQ(folderEntries(dir.path().string()).size(), 2u) << "no temporary file left";
}

TEST(TemplateStore, SaveIntoAReadOnlyFolderKeepsTheEarlierStore) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the super-user";
    TempDir dir;
    const std::string folder = dir.file("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/store.tpl";
    const std::vector<uint8_t> earlier = storeWith({5});
    writeFile(path, earlier);
    // Making or replacing a file needs write permission on its folder, so the earlier store has to
    // be written before the mode is taken away. It is given back at the end because deleting the
    // folder's entries needs it too.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    std::mt19937 rng(8);
    for (int32_t policy : {0, 3}) {
        TemplateStoreDesc desc = fileStore(path);
        Template t(policy, &desc);
        ASSERT_EQ(t.open(), 0);
        ASSERT_EQ(t.setSamples(6, randomSamples(rng, 1, 3)), 0);
        EXPECT_EQ(t.save(), KVR_ERR_WRITE) << policy;
        EXPECT_EQ(readFile(path), earlier);
    }
    ::chmod(folder.c_str(), 0755);
}

TEST(TemplateStore, SaveThroughASymbolicLinkReplacesItsTarget) {
    TempDir dir;
    const std::string real = dir.file("real.tpl");
    const std::string link = dir.file("link.tpl");
    writeFile(real, storeWith({1}));
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    TemplateStoreDesc desc = fileStore(link);
    Template t(0, &desc);
    ASSERT_EQ(t.open(), 0);
    std::mt19937 rng(2);
    ASSERT_EQ(t.setSamples(2, randomSamples(rng, 1, 3)), 0);
    ASSERT_EQ(t.save(), 0);
    // lstat describes the link itself, where stat would follow it. Renaming a new file over the
    // link path would leave a regular file here and the real store unchanged.
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(storedIds(readFile(real)), (std::vector<int32_t>{1, 2}));
}

TEST(TemplateStore, MemoryStoreSaveAndFreeRoom) {
    std::mt19937 rng(4);
    MemoryStore memory;
    Template t(3, &memory.desc);
    EXPECT_EQ(memory.desc.path, nullptr) << "a memory store's path is cleared";
    EXPECT_EQ(t.open(), KVR_ERR_NO_TEMPLATE);
    ASSERT_EQ(t.setSamples(3, randomSamples(rng, 2, 10)), 0);
    // The marker is set before the save and beyond the end of this small template, so a save that
    // cleared or filled the rest of the buffer would be noticed.
    memory.buffer[5000] = 0xEE;
    ASSERT_EQ(t.save(), 0);
    // 81 bytes is the size of a template without fingers, so anything larger shows that samples
    // were stored.
    EXPECT_GT(memory.desc.usedSize, 81);
    EXPECT_EQ(memory.buffer[5000], 0xEE) << "bytes past the template stay the host's";
    EXPECT_EQ(storedIds(memory.stored()), (std::vector<int32_t>{3}));
    EXPECT_EQ(t.save(), 0) << "nothing changed: no write";

    struct Case {
        int32_t capacity, usedSize, expected;
    };
    // The free room is capacity minus usedSize and must be at least kSampleUpdateRoom. With 100
    // bytes of extra capacity, 100 used leaves exactly enough and 101 used is one byte short. A
    // negative usedSize is refused as a bad parameter instead.
    const Case cases[] = {
        {30600000, 0, 0},
        {kSampleUpdateRoom, 0, 0},
        {kSampleUpdateRoom - 1, 0, KVR_ERR_NO_MEMORY},
        {kSampleUpdateRoom + 100, 101, KVR_ERR_NO_MEMORY},
        {kSampleUpdateRoom + 100, 100, 0},
        {kSampleUpdateRoom, -1, KVR_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        TemplateStoreDesc desc{};
        desc.kind = KVR_STORE_MEMORY;
        // One real byte stands behind a claimed capacity of up to 30600000. That works because
        // setSamples() checks only the numbers; an open or save on this record could run past the
        // byte.
        uint8_t byte = 0;
        desc.buffer = &byte;
        desc.capacity = c.capacity;
        desc.usedSize = c.usedSize;
        Template room(0, &desc);
        EXPECT_EQ(room.setSamples(1, randomSamples(rng, 1, 2)), c.expected) << c.capacity << " " << c.usedSize;
        // A refused call must not leave an empty finger entry behind.
        EXPECT_EQ(room.hasFinger(1), c.expected == 0);
    }
}

TEST(TemplateStore, MemorySaveBeyondCapacityLeavesTheBufferAsItWas) {
    const std::vector<uint8_t> earlier = storeWith({1, 2});
    // Leaves exactly the room that setSamples() demands, so the change is accepted in memory and
    // the shortage shows up only in save().
    const int32_t capacity = static_cast<int32_t>(earlier.size()) + kSampleUpdateRoom;
    MemoryStore memory(earlier, capacity);
    // A marker in the last byte lets the comparison of the whole buffer also catch a write at its
    // far end.
    memory.buffer.back() = 0x77;
    const std::vector<uint8_t> bufferBefore = memory.buffer;
    std::mt19937 rng(5);
    {
        Template t(0, &memory.desc);
        ASSERT_EQ(t.open(), 0);
        // 60000 records are 9.18 MB: more than the free room.
        ASSERT_EQ(t.setSamples(3, {randomSample(rng, 60000)}), 0);
        EXPECT_EQ(t.save(), KVR_ERR_WRITE);
        EXPECT_TRUE(t.modified());
    }
    // The length must stay with the old bytes: a new usedSize over an unchanged buffer would make
    // the store unreadable.
    EXPECT_EQ(memory.desc.usedSize, static_cast<int32_t>(earlier.size()));
    EXPECT_TRUE(memory.buffer == bufferBefore);
    EXPECT_EQ(storedIds(memory.stored()), (std::vector<int32_t>{1, 2}));
}

TEST(TemplateStore, UnsavedChangesAreDropped) {
    const std::vector<uint8_t> earlier = storeWith({1});
    MemoryStore memory(earlier, KVR_MEMORY_CHUNK_SIZE);
    {
        Template t(0, &memory.desc);
        ASSERT_EQ(t.open(), 0);
        // The inner scope ends before the check, so the destructor has run by then and is shown
        // not to save the removal.
        ASSERT_EQ(t.removeFinger(1), 0);
        EXPECT_TRUE(t.modified());
    }
    EXPECT_EQ(memory.stored(), earlier);
}

TEST(TemplateStore, InMemoryOperations) {
    std::mt19937 rng(6);
    MemoryStore memory;
    Template t(0, &memory.desc);
    const SampleList a = randomSamples(rng, 2, 4);
    const SampleList b = randomSamples(rng, 3, 4);
    ASSERT_EQ(t.setSamples(10, a), 0);
    // Negative ids are valid keys. The fingers go in as 10, -4, 0 and must come out in signed
    // order.
    ASSERT_EQ(t.setSamples(-4, b), 0);
    ASSERT_EQ(t.setSamples(0, {}), 0) << "a finger may hold no samples";
    EXPECT_EQ(t.fingerCount(), 3);
    EXPECT_EQ(idsOf(t), (std::vector<int32_t>{-4, 0, 10}));
    const std::string uuid10 = t.fingerUuids().at(10);

    // Starts with other samples, so a failed lookup that cleared the list would be noticed. A
    // successful one replaces the content and does not append to it.
    SampleList out = b;
    EXPECT_EQ(t.getSamples(11, out), KVR_ERR_FINGER_NOT_FOUND);
    EXPECT_EQ(out.size(), b.size()) << "untouched";
    ASSERT_EQ(t.getSamples(10, out), 0);
    ASSERT_EQ(out.size(), a.size());
    EXPECT_EQ(std::memcmp(out[1].data(), a[1].data(), a[1].size() * sizeof(KeypointRecord)), 0);

    // Replacing samples keeps the identifier; so do save and open.
    ASSERT_EQ(t.setSamples(10, b), 0);
    EXPECT_EQ(t.fingerUuids().at(10), uuid10);
    ASSERT_EQ(t.save(), 0);
    // A second template on the same record sees only what save() wrote, so equal identifiers and
    // an equal data seed prove that both are part of the stored bytes.
    Template reopened(0, &memory.desc);
    ASSERT_EQ(reopened.open(), 0);
    EXPECT_EQ(reopened.fingerUuids().at(10), uuid10);
    EXPECT_EQ(reopened.dataSeed(), t.dataSeed());

    EXPECT_EQ(reopened.removeFinger(99), KVR_ERR_FINGER_NOT_FOUND);
    for (int32_t id : {-4, 0, 10}) EXPECT_EQ(reopened.removeFinger(id), 0);
    EXPECT_EQ(reopened.removeFinger(10), KVR_ERR_FINGER_NOT_FOUND) << "empty template";
    EXPECT_TRUE(reopened.fingerUuids().empty());
    ASSERT_EQ(reopened.save(), 0);
    // Removing the last finger leaves a valid store of 81 bytes. Its count is 0, not
    // KVR_ERR_NO_TEMPLATE, which is kept for a store with nothing in it.
    EXPECT_EQ(memory.desc.usedSize, 81);
    EXPECT_EQ(reopened.countStoredFingers(), 0);
}

namespace {
// A generator that repeats itself for the first `repeats` attempts.
class RepeatingUuids : public Template {
public:
    RepeatingUuids(TemplateStoreDesc* store, int32_t repeats) : Template(0, store), repeats_(repeats) {}

protected:
    // Attempts are counted from 0 for each new finger, so the first `repeats` candidates are one
    // and the same text and the later ones come from the real generator.
    std::string newFingerUuid(int32_t attempt) override {
        return attempt < repeats_ ? "00000000-0000-4000-8000-000000000000" : makeFingerUuid(attempt);
    }

private:
    int32_t repeats_;
};
}  // namespace

TEST(TemplateStore, IdentifiersStayUniqueWhenTheGeneratorRepeats) {
    std::mt19937 rng(7);
    {
        MemoryStore memory;
        // Finger 1 takes the repeated text at attempt 0. Finger 2 meets it at attempts 0 to 3 and
        // gets a new one at attempt 4.
        RepeatingUuids t(&memory.desc, 4);
        ASSERT_EQ(t.setSamples(1, randomSamples(rng, 1, 2)), 0);
        ASSERT_EQ(t.setSamples(2, randomSamples(rng, 1, 2)), 0) << "the fifth candidate is new";
        EXPECT_NE(t.fingerUuids().at(1), t.fingerUuids().at(2));
    }
    {
        MemoryStore memory;
        // Five attempts are all a finger gets. With five repeats, attempts 0 to 4 all give the
        // text of finger 1, so a second finger cannot be added.
        RepeatingUuids t(&memory.desc, 5);
        ASSERT_EQ(t.setSamples(1, randomSamples(rng, 1, 2)), 0);
        ASSERT_EQ(t.setSamples(1, randomSamples(rng, 1, 2)), 0) << "replaced samples keep the text";
        // Every candidate for finger 2 is taken by finger 1.
        EXPECT_EQ(t.setSamples(2, randomSamples(rng, 1, 2)), KVR_ERR_WRITE);
        // The failure must leave the template as it was: no finger without an identifier, and
        // finger 1 still in place.
        EXPECT_FALSE(t.hasFinger(2));
        EXPECT_EQ(t.fingerUuids().size(), 1u);
    }
    // The real generator: version-4 texts with the RFC 4122 variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // Each attempt number from 0 to 4 is used ten times, so 50 different texts show that the
        // result does not depend on the attempt alone.
        const std::string text = makeFingerUuid(i % 5);
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);
    UuidBytes bytes;
    // The bytes run from F0 to FF, so a swapped byte or misplaced hyphen shows in the text. The
    // third group stays f6f7: formatting does not set the version digit, which has to be in the
    // bytes already.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
    EXPECT_EQ(formatUuid(bytes), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
}

TEST(TemplateStore, SampleWithoutKeypointsIsRefusedAndNothingIsWritten) {
    std::mt19937 rng(12);
    const std::vector<uint8_t> earlier = storeWith({1});
    TempDir dir;
    const std::string path = dir.file("s.tpl");
    writeFile(path, earlier);
    MemoryStore memory(earlier, KVR_MEMORY_CHUNK_SIZE);
    TemplateStoreDesc file = fileStore(path);
    for (TemplateStoreDesc* desc : {&memory.desc, &file}) {
        Template t(3, desc);
        ASSERT_EQ(t.open(), 0);
        // setSamples() accepts the empty sample and the refusal comes from save(). One good sample
        // beside it does not rescue the finger.
        ASSERT_EQ(t.setSamples(2, {randomSample(rng, 4), FeatureSet{}}), 0);
        EXPECT_EQ(t.save(), KVR_ERR_WRITE);
    }
    EXPECT_EQ(memory.stored(), earlier);
    EXPECT_EQ(readFile(path), earlier);
    // Policy 3 would also write a backup, so its absence shows that the sample is refused before
    // either file is made.
    EXPECT_FALSE(exists(path + ".bak"));
    EXPECT_EQ(folderEntries(dir.path().string()).size(), 1u);
}
