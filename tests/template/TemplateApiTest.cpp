// The exported store queries and deletion, and the folder evaluation entry.
#include <gtest/gtest.h>

#include <cstdio>

#include "TemplateFixtures.h"
#include "api/ApiSupport.h"
#include "kvr.h"
#include "stream/MessageTable.h"
#include "template/Template.h"

using namespace kvrtest;

namespace {

// Ties the context to the scope, so it is released even when a failed ASSERT leaves the test
// early. A copy would release the same handle twice.
struct Context {
    Context() : handle(KVR_ContextInit("vq20c")) {}
    ~Context() { KVR_ContextDeinit(handle); }
    SensorContext* handle;
};

std::vector<uint8_t> storeWith(std::initializer_list<int32_t> ids) {
    std::mt19937 rng(21);
    MemoryStore memory;
    kvr::Template t(0, &memory.desc);
    for (int32_t id : ids) EXPECT_EQ(t.setSamples(id, randomSamples(rng, 2, 6)), 0);
    EXPECT_EQ(t.save(), 0);
    return memory.stored();
}

}  // namespace

TEST(TemplateApi, ArgumentChecksInOrder) {
    Context ctx;
    ASSERT_NE(ctx.handle, nullptr);
    // A valid store record, so that in the next calls the null argument is the only reason for
    // refusal.
    MemoryStore good;
    int32_t ids[4];

    EXPECT_EQ(KVR_GetTemplateCount(nullptr, &good.desc), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, nullptr), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_IsEnrolled(nullptr, 1, &good.desc), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 1, nullptr), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_DeleteTemplate(nullptr, 1, &good.desc), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 1, nullptr), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_GetEnrolledFingerList(nullptr, &good.desc, ids, 4), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, nullptr, ids, 4), KVR_ERR_NULL_POINTER);
    // Both the list and its capacity are wrong here; the null pointer is reported first.
    EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, &good.desc, nullptr, 0), KVR_ERR_NULL_POINTER);

    // Store records refused by every export, before the store is looked at.
    struct Case {
        const char* name;
        TemplateStoreDesc desc;
        int32_t expected;
    };
    // Gives the records a buffer that is not null. Its real size does not matter, because a
    // refused record is not read through.
    uint8_t byte = 0;
    // Each record has one fault and is otherwise plausible. A usedSize of 200 over a capacity of
    // 100, for example, has a proper buffer and kind.
    const Case cases[] = {
        {"kind 2", {2, "x", &byte, 0, 10}, KVR_ERR_INVALID_PARAMETER},
        {"usedSize over capacity", {KVR_STORE_MEMORY, nullptr, &byte, 200, 100}, KVR_ERR_INVALID_PARAMETER},
        {"negative capacity", {KVR_STORE_MEMORY, nullptr, &byte, 0, -1}, KVR_ERR_INVALID_PARAMETER},
        {"negative usedSize", {KVR_STORE_MEMORY, nullptr, &byte, -1, 10}, KVR_ERR_INVALID_PARAMETER},
        {"null buffer", {KVR_STORE_MEMORY, "x", nullptr, 0, 10}, KVR_ERR_NULL_POINTER},
        {"file without path", {KVR_STORE_FILE, nullptr, nullptr, 0, 0}, KVR_ERR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        // One copy goes through all four exports, so the path check at the end covers every one of
        // them.
        TemplateStoreDesc d = c.desc;
        EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &d), c.expected) << c.name;
        EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 1, &d), c.expected) << c.name;
        EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 1, &d), c.expected) << c.name;
        // The capacity of 0 is a fault too, yet the null buffer and missing path cases still give
        // KVR_ERR_NULL_POINTER, so the store record is checked before the list capacity.
        EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, &d, ids, 0), c.expected) << c.name;
        EXPECT_EQ(d.path, c.desc.path) << c.name << ": a refused record is left alone";
    }
    EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, &good.desc, ids, 0), KVR_ERR_INVALID_PARAMETER)
        << "capacity 0 even for an empty store";
    // An accepted memory record gets its path cleared, so a path that is still set shows that the
    // call was refused before the store was used.
    EXPECT_NE(good.desc.path, nullptr);
}

TEST(TemplateApi, QueriesAndDeletionOnMemoryAndFileStores) {
    Context ctx;
    // The internal context is needed because the test sets and reads verifyCounts directly.
    kvr::SensorContext& context = *kvr::fromHandle(ctx.handle);
    const std::vector<uint8_t> stored = storeWith({1, 5, 9});
    TempDir dir;
    const std::string path = dir.file("fingers.tpl");
    for (const bool memoryStore : {true, false}) {
        SCOPED_TRACE(memoryStore ? "memory" : "file");
        // Both stores are filled again in each round, so the deletion in the memory round does not
        // affect the file round.
        MemoryStore memory(stored, 100000);
        TemplateStoreDesc file = fileStore(path);
        writeFile(path, stored);
        TemplateStoreDesc* store = memoryStore ? &memory.desc : &file;
        auto bytes = [&]() { return memoryStore ? memory.stored() : readFile(path); };

        EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, store), 3);
        if (memoryStore) {
            EXPECT_EQ(memory.desc.path, nullptr);
        }
        // The -1 entries show how far the list is written. With room for 2 of the 3 fingers the
        // call returns 2, the number copied and not the number stored, and ids[2] keeps its -1.
        int32_t ids[4] = {-1, -1, -1, -1};
        EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, store, ids, 2), 2);
        EXPECT_EQ(ids[0], 1);
        EXPECT_EQ(ids[1], 5);
        EXPECT_EQ(ids[2], -1);
        EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, store, ids, 4), 3);
        EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 9, store), 1);
        EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 4, store), 0);

        // Set in each round because a successful deletion takes out the finger's entry. A failed
        // one must leave both entries.
        context.verifyCounts = {{1, 2}, {5, 3}};
        const std::vector<uint8_t> before = bytes();
        EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 4, store), KVR_ERR_FINGER_NOT_FOUND);
        EXPECT_EQ(bytes(), before) << "deleting a missing finger changes nothing";
        EXPECT_EQ(context.verifyCounts.size(), 2u);

        EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 5, store), 0);
        EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, store), 2);
        EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 5, store), 0);
        // Deleting finger 5 drops its count from the context as well, so a later finger with the
        // same id would not inherit it. The count of finger 1 stays.
        EXPECT_EQ(context.verifyCounts, (std::map<int32_t, int32_t>{{1, 2}}));
        if (memoryStore) {
            EXPECT_LT(memory.desc.usedSize, static_cast<int32_t>(stored.size()));
        } else {
            EXPECT_EQ(file.usedSize, static_cast<int32_t>(readFile(path).size()));
        }
    }
}

TEST(TemplateApi, EmptyDamagedAndBackupStores) {
    Context ctx;
    MemoryStore empty;
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &empty.desc), KVR_ERR_NO_TEMPLATE);
    // The enrolment query answers 0 for an empty store, where the count, the list and the deletion
    // report the missing template.
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 1, &empty.desc), 0);
    EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 1, &empty.desc), KVR_ERR_NO_TEMPLATE);
    int32_t ids[2];
    EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, &empty.desc, ids, 2), KVR_ERR_NO_TEMPLATE);

    std::vector<uint8_t> bad = storeWith({2});
    // One flipped bit with the length unchanged, so the damage has to be found from the content.
    bad[70] ^= 1;
    MemoryStore damaged(bad, static_cast<int32_t>(bad.size()) + 10);
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &damaged.desc), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 2, &damaged.desc), KVR_ERR_BAD_TEMPLATE);
    // A deletion on a damaged store must stop before saving, or the remaining bytes would be lost.
    EXPECT_EQ(damaged.stored(), bad);

    // The context's backup policy reaches the store: only bit 0 reads the backup.
    TempDir dir;
    const std::string path = dir.file("t.tpl");
    writeFile(path + ".bak", storeWith({3, 4}));
    TemplateStoreDesc file = fileStore(path);
    ASSERT_EQ(KVR_SetBackupTemplatePolicy(ctx.handle, 0), 0);
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &file), KVR_ERR_NO_TEMPLATE);
    // The same record and files give a different answer once bit 0 is set, so the policy is taken
    // from the context at each call.
    ASSERT_EQ(KVR_SetBackupTemplatePolicy(ctx.handle, 1), 0);
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &file), 2);
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 4, &file), 1);
    EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 4, &file), 0) << "restored from the backup, then saved";
    // The backup still holds fingers 3 and 4, because policy 1 does not write it. A count of 1
    // therefore comes from the restored and saved main file.
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &file), 1);
}

TEST(TemplateApi, MatchFoldersChecksThenReports) {
    // Two separate folders, both empty, so a valid call passes the checks on the folders but has
    // no files to evaluate.
    TempDir a, b;
    const std::string train = a.path().string();
    const std::string query = b.path().string();
    const std::string missing = train + "/missing";
    const int reserved = 0;
    char expected[256];
    // The message text is itself the format string, and -60001 is the code reported when the
    // folders hold nothing to evaluate.
    std::snprintf(expected, sizeof expected, kvr::decodeMessage(kvr::kMessageEvaluationCode).c_str(), -60001);
    const std::string report = kvr::decodeMessage(kvr::kMessageEvaluationStart) + expected;
    // If the start message were empty, the difference between a printed report and a silent
    // refusal would prove less.
    ASSERT_FALSE(kvr::decodeMessage(kvr::kMessageEvaluationStart).empty());

    struct Case {
        const char* name;
        const char* model;
        const void* reserved;
        const char* train;
        const char* query;
        bool prints;
    };
    // Each refused case changes one argument of the valid call. The model name is matched without
    // regard to case, while an unknown or empty one is refused.
    const Case cases[] = {
        {"valid", "vq20c", &reserved, train.c_str(), query.c_str(), true},
        {"model in other case", "VQ60c", &reserved, train.c_str(), query.c_str(), true},
        {"null reserved", "vq20c", nullptr, train.c_str(), query.c_str(), false},
        {"null model", nullptr, &reserved, train.c_str(), query.c_str(), false},
        {"null folder", "vq20c", &reserved, nullptr, query.c_str(), false},
        {"empty model", "", &reserved, train.c_str(), query.c_str(), false},
        {"empty folder", "vq20c", &reserved, train.c_str(), "", false},
        {"unknown model", "vq99c", &reserved, train.c_str(), query.c_str(), false},
        {"missing folder", "vq20c", &reserved, train.c_str(), missing.c_str(), false},
        {"equal folders", "vq20c", &reserved, train.c_str(), train.c_str(), false},
    };
    for (const Case& c : cases) {
        // Captured separately for each case, so the output of one call cannot count for the next.
        // The text on stderr is what tells an accepted call from a refused one, which must print
        // nothing.
        testing::internal::CaptureStderr();
        KVR_MatchFolders(c.model, c.reserved, c.train, c.query, 3);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.prints ? report : std::string()) << c.name;
    }
}
