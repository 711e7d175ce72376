// File, memory and byte-array streams: result codes, bounds and sizes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "StreamTestSupport.h"
#include "stream/FileStreams.h"
#include "stream/MemoryStreams.h"

namespace {

using kvrtest::Bytes;

// Takes the plain streams through open, read or write, seek and close, and pins the exact number
// each call returns. Files are prepared with writeFile and read back with fileBytes, outside the
// streams under test, while RecordingObserver collects what an output stream reports as written.
// The stream kinds differ on purpose-built points: a file read is clipped and then fails at the
// end, a memory read is all or nothing, and a byte-array read ends with 0. Their codes before open
// differ too, so an expectation cannot be carried from one kind to another.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The local stream is closed on return, so a test can open the path at once and find all the
// bytes.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Records every notification.
struct RecordingObserver : kvr::OutputStreamObserver {
    // Holds bytes in the order they were written, not by their position in the output: after a
    // seek back, rewritten bytes are appended again.
    Bytes seen;
    int calls = 0;
    void onWrite(const uint8_t* data, int32_t count) override {
        ++calls;
        seen.insert(seen.end(), data, data + count);
    }
};

TEST(FileInputStream, ReadSeekAndEnd) {
    kvrtest::ScratchDir dir;
    const std::string path = dir.file("in.bin");
    const Bytes content = kvrtest::patternBytes(100);
    writeFile(path, content);

    kvr::FileInputStream in(path);
    EXPECT_EQ(in.seek(10), -34);  // the range is tested before the open state
    EXPECT_EQ(in.read(nullptr, 1, 0), -9);
    EXPECT_EQ(in.available(), -9);
    EXPECT_FALSE(in.isValid());
    ASSERT_EQ(in.open(), 0);
    EXPECT_TRUE(in.isValid());
    EXPECT_EQ(in.available(), 100);

    uint8_t buffer[120] = {};
    // The third argument is an offset into the destination: 30 bytes land at buffer[5] to
    // buffer[34].
    EXPECT_EQ(in.read(buffer, 30, 5), 30);
    EXPECT_EQ(0, std::memcmp(buffer + 5, content.data(), 30));
    EXPECT_EQ(in.open(), 0);  // already open: the position stays
    EXPECT_EQ(in.available(), 70);

    // Valid positions are 0 to 99 for 100 bytes. The end itself cannot be sought, only reached by
    // reading.
    EXPECT_EQ(in.seek(100), -34);
    EXPECT_EQ(in.seek(-1), -34);
    EXPECT_EQ(in.seek(99), 0);
    EXPECT_EQ(in.read(buffer, 50, 0), 1);  // clipped to what is left
    EXPECT_EQ(buffer[0], content[99]);
    EXPECT_EQ(in.read(buffer, 1, 0), -5);  // at the end a file read fails
    EXPECT_EQ(in.available(), 0);

    EXPECT_EQ(in.rewind(), 0);
    Bytes all;
    EXPECT_EQ(in.readAll(all), 100);
    EXPECT_EQ(all, content);
    EXPECT_EQ(in.available(), 0);
    in.close();
    EXPECT_EQ(in.rewind(), -9);
    ASSERT_EQ(in.open(), 0);  // reopening starts again at 0
    EXPECT_EQ(in.available(), 100);
}

TEST(FileInputStream, MissingFileOrNullPathDoesNotOpen) {
    kvrtest::ScratchDir dir;
    kvr::FileInputStream missing(dir.file("absent.bin"));
    EXPECT_EQ(missing.open(), -9);
    // Construction accepts the null path; the failure is reported by open, with the same code as
    // for an absent file.
    kvr::FileInputStream none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.open(), -9);
}

TEST(FileOutputStream, SizeCountsEveryByteSinceOpenEvenAfterSeekBack) {
    kvrtest::ScratchDir dir;
    const std::string path = dir.file("out.bin");
    const Bytes first = kvrtest::patternBytes(1000, 1);
    const Bytes header = kvrtest::patternBytes(48, 2);

    kvr::FileOutputStream out(path);
    RecordingObserver observer;
    out.setObserver(&observer);
    EXPECT_EQ(out.size(), -9);
    EXPECT_EQ(out.write(first.data(), 10), -9);
    EXPECT_EQ(observer.calls, 0);
    ASSERT_EQ(out.open(), 0);
    EXPECT_EQ(out.write(first.data(), 1000), 1000);
    EXPECT_EQ(out.seek(0), 0);
    EXPECT_EQ(out.write(header.data(), 48), 48);
    // Counts bytes accepted, not the file's length: 1000 + 48 gives 1048, although the file stays
    // 1000 bytes long because the second write overlays its start.
    EXPECT_EQ(out.size(), 1048);
    EXPECT_EQ(out.flush(), 0);
    out.close();
    EXPECT_EQ(out.size(), -9);
    EXPECT_EQ(observer.calls, 2);
    EXPECT_EQ(observer.seen.size(), 1048u);

    Bytes expected = first;
    std::copy(header.begin(), header.end(), expected.begin());
    EXPECT_EQ(fileBytes(path), expected);

    // Opening again truncates the file and restarts the count.
    ASSERT_EQ(out.open(), 0);
    EXPECT_EQ(out.size(), 0);
    out.close();
    EXPECT_TRUE(fileBytes(path).empty());
}

TEST(FileOutputStream, OpenFailureAndFullDevice) {
    kvrtest::ScratchDir dir;
    // Missing parent directories are not created; open fails, and later calls answer as on a
    // stream never opened.
    kvr::FileOutputStream noDir(dir.file("no/such/dir/out.bin"));
    EXPECT_EQ(noDir.open(), -5);
    EXPECT_EQ(noDir.flush(), -9);
    EXPECT_EQ(noDir.seek(0), -9);

    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    kvr::FileOutputStream full("/dev/full");
    ASSERT_EQ(full.open(), 0);
    RecordingObserver observer;
    full.setObserver(&observer);
    // 65536 bytes are more than gets buffered, so the device's refusal comes back from write
    // itself. The single byte below is accepted and fails at flush, which returns a positive
    // number unlike the other failures.
    const Bytes big = kvrtest::patternBytes(1 << 16);
    EXPECT_EQ(full.write(big.data(), static_cast<int32_t>(big.size())), -5);
    EXPECT_EQ(observer.calls, 0);  // nothing accepted, nothing notified
    const uint8_t one = 1;
    EXPECT_EQ(full.write(&one, 1), 1);  // buffered
    EXPECT_EQ(full.flush(), ENOSPC);  // the C library's error number
}

TEST(MemoryInputStream, AllOrNothingInsideTheRegion) {
    const Bytes region = kvrtest::patternBytes(64);
    kvr::MemoryInputStream in(region.data(), 64);
    uint8_t buffer[80] = {};
    EXPECT_EQ(in.read(buffer, 1, 0), -1);
    EXPECT_EQ(in.seek(0), -1);
    EXPECT_EQ(in.available(), -1);
    ASSERT_EQ(in.open(), 0);
    EXPECT_EQ(in.read(buffer, 60, 0), 60);
    EXPECT_EQ(in.read(buffer, 5, 0), -12);  // more than remains: nothing moves
    EXPECT_EQ(in.available(), 4);
    EXPECT_EQ(in.read(buffer, 4, 10), 4);
    EXPECT_EQ(0, std::memcmp(buffer + 10, region.data() + 60, 4));
    EXPECT_EQ(in.read(buffer, -1, 0), -12);
    // 64 is one past the last byte of the region; 63 is the highest position and leaves one byte
    // to read.
    EXPECT_EQ(in.seek(64), -12);
    EXPECT_EQ(in.seek(63), 0);
    EXPECT_EQ(in.available(), 1);
    Bytes rest;
    EXPECT_EQ(in.readAll(rest), 1);
    EXPECT_EQ(rest[0], region[63]);
    EXPECT_EQ(in.rewind(), 0);
    EXPECT_EQ(in.available(), 64);

    kvr::MemoryInputStream empty(region.data(), 0);
    EXPECT_EQ(empty.open(), -5);
    // The exact code for a null region is left open here; the test just requires that open fails.
    kvr::MemoryInputStream null(nullptr, 10);
    EXPECT_NE(null.open(), 0);
}

TEST(MemoryOutputStream, CapacityBounds) {
    uint8_t region[32] = {};
    kvr::MemoryOutputStream out(region, 32);
    RecordingObserver observer;
    out.setObserver(&observer);
    const Bytes data = kvrtest::patternBytes(40);
    EXPECT_EQ(out.write(data.data(), 20), 20);  // accepts writes before open
    // Opening does not rewind: the 20 bytes stay counted, so 13 more would end at 33, past the
    // capacity of 32.
    EXPECT_EQ(out.open(), 0);
    EXPECT_EQ(out.write(data.data(), 13), -12);  // would pass the capacity
    EXPECT_EQ(out.size(), 20);
    EXPECT_EQ(out.write(data.data() + 20, 12), 12);  // ends exactly at the capacity
    EXPECT_EQ(out.size(), 32);
    EXPECT_EQ(0, std::memcmp(region, data.data(), 32));
    // The refused write of 13 bytes left no trace with the observer: it saw 20 and then 12.
    EXPECT_EQ(observer.seen, Bytes(data.begin(), data.begin() + 32));

    EXPECT_EQ(out.seek(32), -12);
    EXPECT_EQ(out.seek(-1), -12);
    EXPECT_EQ(out.seek(31), 0);
    // Here size follows the position, down from 32 to 31 after the seek, whereas FileOutputStream
    // keeps its total.
    EXPECT_EQ(out.size(), 31);
    EXPECT_EQ(out.write(nullptr, 1), -1);

    kvr::MemoryOutputStream none(nullptr, 32);
    EXPECT_EQ(none.open(), -5);
    EXPECT_EQ(none.seek(0), -1);
    EXPECT_EQ(none.write(data.data(), 1), -1);
}

TEST(ByteArrayStreams, ReadToTheEndAndCollect) {
    const Bytes content = kvrtest::patternBytes(10);
    kvr::ByteArrayInputStream in(content.data(), 10);
    uint8_t buffer[16];
    EXPECT_EQ(in.read(buffer, 1, 0), -9);
    EXPECT_EQ(in.seek(0), -9);
    ASSERT_EQ(in.open(), 0);
    EXPECT_EQ(in.seek(10), -34);
    EXPECT_EQ(in.read(buffer, 16, 0), 10);
    EXPECT_EQ(in.read(buffer, 16, 0), 0);  // the end reads as 0
    EXPECT_EQ(in.available(), 0);
    EXPECT_EQ(in.seek(9), 0);
    EXPECT_EQ(in.available(), 1);

    // A null array counts as empty whatever length is claimed: open succeeds and reads meet the
    // end at once.
    kvr::ByteArrayInputStream null(nullptr, 50);
    ASSERT_EQ(null.open(), 0);
    EXPECT_EQ(null.available(), 0);
    EXPECT_EQ(null.read(buffer, 4, 0), 0);

    kvr::ByteArrayOutputStream out;
    // An empty write is an error here, not a call that returns 0.
    EXPECT_EQ(out.write(content.data(), 0), -34);
    EXPECT_EQ(out.write(nullptr, 3), -1);
    EXPECT_EQ(out.write(content.data(), 4), 4);
    EXPECT_EQ(out.writeByte(0xAB), 1);
    // This sink can be appended to but not repositioned; the refused seek leaves its 4 + 1 bytes
    // as they were.
    EXPECT_EQ(out.seek(0), -22);
    EXPECT_EQ(out.size(), 5);
    EXPECT_EQ(out.bytes(), (Bytes{content[0], content[1], content[2], content[3], 0xAB}));
}

}  // namespace
