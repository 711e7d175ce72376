// The encrypting layers behind AESInputStream / AESOutputStream: stored bytes
// against OpenSSL's one-shot ciphers, framing, checks, end of stream and bad
// input.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "KeyMaterial.h"
#include "StreamTestSupport.h"
#include "stream/Crc.h"
#include "stream/MemoryStreams.h"

namespace {

using kvrtest::Bytes;
using kvrtest::decryptBytes;
using kvrtest::encryptBytes;
using kvrtest::kTestIv;
using kvrtest::kTestKey;

// Tests how the stream layers encrypt, frame, check and unpad data in modes 0 to 5: pass-through,
// CBC blocks with 0, 1, 2 or 4 check bytes, and a GCM cipher stream. Plaintext goes through
// AESOutputStream into a sink, and stored bytes come back through AESInputStream from a source.
// For the expected bytes the helpers pad with pkcs7 and encrypt with one OpenSSL call, and
// stripChecks takes the checks out of the stored blocks first. Code -9 stands for a layer that is
// not open or does not exist, -22 for damaged data or a refused call.
constexpr int32_t kModes[] = {0, 1, 2, 3, 4, 5};
// Lengths on both sides of the 16-byte block edge, the empty stream, and a longer one of 187
// blocks and 9 bytes.
constexpr size_t kLengths[] = {0, 1, 15, 16, 17, 3001};

// Stored bytes per 16-byte plain block, by mode (mode 0 stores the plaintext).
constexpr int64_t kStoredBlockBytes[] = {0, 16, 17, 18, 20, 16};

// Adds 1 to 16 bytes, each holding their count: 15 bytes get a single 1, while 16 bytes get a
// whole block of 16s. Some padding is added even to full blocks, so the last byte can be read as
// the count.
Bytes pkcs7(const Bytes& plain) {
    Bytes padded = plain;
    const size_t padding = 16 - plain.size() % 16;
    padded.insert(padded.end(), padding, static_cast<uint8_t>(padding));
    return padded;
}

// One-shot OpenSSL encryption, as an independent reference of the layers.
Bytes referenceCipher(const EVP_CIPHER* cipher, bool gcm, const uint8_t* key, const uint8_t* iv,
                      const Bytes& input, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const int enc = encrypt ? 1 : 0;
    // Chooses the cipher alone. The key and IV follow in a second call, because the IV length has
    // to be set in between.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc), 1);
    if (gcm) {
        // OpenSSL takes 12 IV bytes for GCM unless told otherwise, and the last 4 of the 16 would
        // then have no effect.
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr), 1);
    }
    EXPECT_EQ(EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, enc), 1);
    // The input is already padded. With OpenSSL's own padding on, decryption would hold back the
    // last block until a final call, which is not made here.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One block of room beyond the input, as EVP_CipherUpdate may need it in general.
    Bytes out(input.size() + 16);
    int n = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size())), 1);
    // No final call follows, so the input must be whole blocks for CBC and ECB: a partial block
    // would stay in the context and be missing here. For GCM it also means that no tag is
    // computed.
    out.resize(static_cast<size_t>(n));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Decrypting leaves the padding bytes in the result, which EmptyStreamIsOnePaddingBlock relies on.
Bytes referenceCbc(const Bytes& padded, bool encrypt = true) {
    return referenceCipher(EVP_aes_256_cbc(), false, kTestKey, kTestIv, padded, encrypt);
}

// Uses the key and IV of the key material, not the test key, because mode 5 ignores the key it is
// given.
Bytes referenceGcm(const Bytes& padded) {
    return referenceCipher(EVP_aes_256_gcm(), true, kvr::keymaterial::kGcmKey, kvr::keymaterial::kGcmIv, padded,
                           true);
}

// The cipher bytes of a CBC stream with checks, the checks dropped after
// verifying each against the block.
Bytes stripChecks(int32_t mode, const Bytes& stored) {
    // For modes 1 to 4. Mode 5 has 16-byte blocks too, but would end up in the crc32 comparison
    // below without any check bytes to compare.
    const size_t block = static_cast<size_t>(kStoredBlockBytes[mode]);
    Bytes cipher;
    // A tail shorter than a block is left out, so a wrong total length shows up as a missing block
    // when the caller compares.
    for (size_t at = 0; at + block <= stored.size(); at += block) {
        const uint8_t* b = stored.data() + at;
        uint32_t check = 0;
        // Check bytes are stored low byte first: in mode 3 the bytes 0x34 0x12 read as 0x1234. In
        // mode 1 the loop does not run.
        for (size_t i = 16; i < block; ++i) check |= static_cast<uint32_t>(b[i]) << (8 * (i - 16));
        if (mode >= 2) {
            // The check covers the 16 cipher bytes, not the plaintext, so it can be verified
            // without the key.
            const uint32_t expected = mode == 2 ? kvr::crc8(b, 16) : mode == 3 ? kvr::crc16(b, 16) : kvr::crc32(b, 16);
            EXPECT_EQ(check, expected) << "block at " << at;
        }
        cipher.insert(cipher.end(), b, b + 16);
    }
    return cipher;
}

TEST(EncryptedStreams, RoundTripAndStoredSizeInEveryMode) {
    for (int32_t mode : kModes) {
        for (size_t n : kLengths) {
            const Bytes plain = kvrtest::patternBytes(n, static_cast<uint32_t>(n + 7));
            const Bytes stored = encryptBytes(mode, plain);
            // The padding explains the + 1: 16 bytes take two blocks, 36 stored bytes in mode 3,
            // and 3001 bytes take 188 blocks, 3760 bytes in mode 4.
            const int64_t expected =
                mode == 0 ? static_cast<int64_t>(n) : (static_cast<int64_t>(n) / 16 + 1) * kStoredBlockBytes[mode];
            EXPECT_EQ(static_cast<int64_t>(stored.size()), expected) << "mode " << mode << " n " << n;
            EXPECT_EQ(kvr::encryptedSize(mode, static_cast<int64_t>(n)), expected);
            // Chunks 1 and 7 stop inside a block, so the reader has to keep the rest for the next
            // call; 4096 asks for more than even the longest plaintext here.
            for (int32_t chunk : {1, 7, 16, 4096}) {
                const kvrtest::ReadResult back = decryptBytes(mode, stored, chunk);
                EXPECT_EQ(back.code, 0) << "mode " << mode << " n " << n << " chunk " << chunk;
                EXPECT_EQ(back.bytes, plain) << "mode " << mode << " n " << n << " chunk " << chunk;
            }
        }
    }
    // An unknown mode has no size; -1 cannot be taken for one.
    EXPECT_EQ(kvr::encryptedSize(6, 10), -1);
}

TEST(EncryptedStreams, StoredBytesMatchOpenSslCiphers) {
    for (size_t n : kLengths) {
        const Bytes plain = kvrtest::patternBytes(n, 3);
        const Bytes cbc = referenceCbc(pkcs7(plain));
        EXPECT_EQ(encryptBytes(1, plain), cbc) << n;
        // All three modes must give the cipher bytes of mode 1. If the check bytes entered the CBC
        // chain, the blocks after the first would differ.
        for (int32_t mode : {2, 3, 4}) EXPECT_EQ(stripChecks(mode, encryptBytes(mode, plain)), cbc) << mode << " " << n;
        // GCM: the cipher stream of the padded plaintext, no tag after it.
        EXPECT_EQ(encryptBytes(5, plain), referenceGcm(pkcs7(plain))) << n;
    }
}

// Writes `plain` in pieces of the given lengths (the rest in one last piece).
Bytes encryptInPieces(int32_t mode, const Bytes& plain, const std::vector<size_t>& pieces) {
    kvr::ByteArrayOutputStream sink;
    {
        kvr::AESOutputStream out(&sink, kTestKey, kTestIv, mode);
        EXPECT_EQ(out.open(), 0);
        size_t at = 0;
        for (size_t i = 0; at < plain.size(); ++i) {
            // Once the list is used up, the whole length is asked for and cut to what remains: {1}
            // writes 1 byte and then all the others.
            const size_t n = std::min(i < pieces.size() ? pieces[i] : plain.size(), plain.size() - at);
            EXPECT_EQ(out.write(plain.data() + at, static_cast<int32_t>(n)), static_cast<int32_t>(n));
            at += n;
        }
        // Closing writes the padded last block, so it has to come before the sink is read.
        out.close();
    }
    return sink.bytes();
}

// Streams longer than one batch of cipher blocks, written and read in pieces
// that start inside a block, at its start and across many: the same stored
// bytes as OpenSSL's one call and as one write, the plaintext back in any
// pieces, and a damaged block far down the stream still refused.
TEST(EncryptedStreams, LongStreamsInAnyPiecesKeepTheirBytes) {
    // 40011 bytes, which make 2501 stored blocks with the padding.
    const Bytes plain = kvrtest::patternBytes(16 * 2500 + 11, 9);
    // In the third list 7 and 9 fill one block exactly, so the 1500 blocks after them start on an
    // edge. In the fourth the long piece starts 3 bytes into a block, so each of its blocks
    // straddles two of the caller's. The empty list is one single write.
    const std::vector<std::vector<size_t>> writes = {{}, {1}, {7, 9, 16 * 1500}, {16, 3, 16 * 1025, 5}};
    for (int32_t mode : {1, 2, 3, 4, 5}) {
        const Bytes stored = encryptBytes(mode, plain);
        const Bytes cipher = mode == 5 ? referenceGcm(pkcs7(plain)) : referenceCbc(pkcs7(plain));
        EXPECT_EQ(mode == 5 ? stored : stripChecks(mode, stored), cipher) << "mode " << mode;
        for (const std::vector<size_t>& pieces : writes)
            EXPECT_EQ(encryptInPieces(mode, plain, pieces), stored) << "mode " << mode << ", " << pieces.size() << " pieces";
        // 21 shifts the start of each read within its block, 16 * 1200 asks for many whole blocks
        // at once, and 1 << 20 exceeds the whole stream.
        for (int32_t chunk : {1, 21, 4096, 16 * 1200, 1 << 20}) {
            const kvrtest::ReadResult back = decryptBytes(mode, stored, chunk);
            EXPECT_EQ(back.code, 0) << "mode " << mode << " chunk " << chunk;
            EXPECT_EQ(back.bytes, plain) << "mode " << mode << " chunk " << chunk;
        }
        if (mode < 2 || mode > 4) continue;  // only the checked modes can tell a damaged block
        const size_t block = static_cast<size_t>(kStoredBlockBytes[mode]);
        // The first place is cipher byte 3 of block 1100, the second the first check byte of block
        // 2000.
        for (size_t at : {1100 * block + 3, 2000 * block + 16}) {
            Bytes damaged = stored;
            // One flipped bit is enough, since a CRC detects any single-bit error.
            damaged[at] ^= 0x10;
            for (int32_t chunk : {1, 4096, 1 << 20})
                EXPECT_EQ(decryptBytes(mode, damaged, chunk).code, -22) << "mode " << mode << " byte " << at << " chunk " << chunk;
        }
    }
}

// GCM counter mode written out by hand: H = AES(0), J0 = GHASH(IV || 0^64 ||
// bit length of the IV) for a 16-byte IV, keystream block i = AES(inc32^i(J0)).
struct Block128 {
    // hi holds bytes 0 to 7 and lo bytes 8 to 15, both big-endian. GHASH numbers bits from the top
    // of the first byte, so bit 0 is the top bit of hi.
    uint64_t hi = 0, lo = 0;
};

Block128 load128(const uint8_t* b) {
    Block128 x;
    for (int i = 0; i < 8; ++i) x.hi = (x.hi << 8) | b[i];
    for (int i = 8; i < 16; ++i) x.lo = (x.lo << 8) | b[i];
    return x;
}

// Takes x by value, because the loops shift it down to zero while writing from the last byte to
// the first.
void store128(Block128 x, uint8_t* b) {
    for (int i = 7; i >= 0; --i, x.hi >>= 8) b[i] = static_cast<uint8_t>(x.hi);
    for (int i = 15; i >= 8; --i, x.lo >>= 8) b[i] = static_cast<uint8_t>(x.lo);
}

// Multiplies in GHASH's field by shift and add: v runs through y times rising powers, and z
// collects those whose bit is set in x.
Block128 gfMultiply(Block128 x, Block128 y) {
    Block128 z, v = y;
    for (int i = 0; i < 128; ++i) {
        // Bit 0 is hi >> 63 and bit 64 is lo >> 63, the order in which the bytes are loaded.
        const uint64_t bit = i < 64 ? (x.hi >> (63 - i)) & 1 : (x.lo >> (127 - i)) & 1;
        if (bit) {
            z.hi ^= v.hi;
            z.lo ^= v.lo;
        }
        // Read before the shift, which drops this bit.
        const bool carry = v.lo & 1;
        // lo goes first, since it takes over the low bit of hi that the next line shifts out.
        v.lo = (v.lo >> 1) | (v.hi << 63);
        v.hi >>= 1;
        // Reduces by the field's polynomial in reversed bit order. A v with just the lowest bit of
        // lo set becomes hi = 0xE100000000000000 and lo = 0 in one step.
        if (carry) v.hi ^= 0xE100000000000000ull;
    }
    return z;
}

// ECB on a single block is the bare AES function, which needs no IV.
Bytes aesBlock(const uint8_t* key, const uint8_t* block) {
    return referenceCipher(EVP_aes_256_ecb(), false, key, nullptr, Bytes(block, block + 16), true);
}

// Needs a 16-byte IV, which is one GHASH block, and padded input in whole blocks, since the inner
// loop handles 16 bytes each time.
Bytes handMadeGcm(const uint8_t* key, const uint8_t* iv, const Bytes& padded) {
    const uint8_t zero[16] = {};
    const Block128 h = load128(aesBlock(key, zero).data());
    Block128 y = gfMultiply(load128(iv), h);
    // The length block is 64 zero bits followed by 128, so only lo changes.
    y.lo ^= 128;  // the IV's length in bits; no additional data
    const Block128 j0 = gfMultiply(y, h);
    Bytes out(padded.size());
    Block128 counter = j0;
    for (size_t at = 0; at < padded.size(); at += 16) {
        // Counts in the low 32 bits alone: 0xFFFFFFFF goes to 0 without a carry into the upper
        // part. The step comes before the first use, because GCM keeps J0 itself for the tag.
        counter.lo = (counter.lo & 0xFFFFFFFF00000000ull) | ((counter.lo + 1) & 0xFFFFFFFFull);
        uint8_t block[16];
        store128(counter, block);
        const Bytes stream = aesBlock(key, block);
        for (size_t i = 0; i < 16; ++i) out[at + i] = padded[at + i] ^ stream[i];
    }
    return out;
}

TEST(EncryptedStreams, GcmStreamIsTheCounterModeOfTheGhashedIv) {
    // 45 bytes are padded to 48, so three counter blocks are compared.
    const Bytes plain = kvrtest::patternBytes(45);
    EXPECT_EQ(encryptBytes(5, plain), handMadeGcm(kvr::keymaterial::kGcmKey, kvr::keymaterial::kGcmIv, pkcs7(plain)));
}

TEST(EncryptedStreams, GcmUsesItsOwnKeyWhateverTheSelectorIsGiven) {
    const Bytes plain = kvrtest::patternBytes(40);
    kvr::ByteArrayOutputStream sink;
    const uint8_t otherKey[32] = {9};
    const uint8_t otherIv[16] = {9};
    {
        // Neither open() nor finish() is called: the first write has to start the stream, and the
        // end of this scope has to write the last block before the sink is compared.
        kvr::AESOutputStream out(&sink, otherKey, otherIv, 5);
        ASSERT_EQ(out.write(plain.data(), 40), 40);
    }
    EXPECT_EQ(sink.bytes(), encryptBytes(5, plain));
}

TEST(EncryptedStreams, EmptyStreamIsOnePaddingBlock) {
    for (int32_t mode : {1, 2, 3, 4}) {
        const Bytes stored = encryptBytes(mode, {});
        ASSERT_EQ(static_cast<int64_t>(stored.size()), kStoredBlockBytes[mode]);
        // Decrypts to sixteen bytes of value 16, which is the padding of an empty plaintext.
        EXPECT_EQ(referenceCbc(stripChecks(mode, stored), false), Bytes(16, 16)) << mode;
    }
    EXPECT_EQ(encryptBytes(5, {}), referenceGcm(Bytes(16, 16)));
}

TEST(EncryptedStreams, FinishWritesTheLastBlockOnceAndLaterWritesAreRefused) {
    for (int32_t mode : {1, 2, 5}) {
        kvr::ByteArrayOutputStream sink;
        kvr::AESOutputStream out(&sink, kTestKey, kTestIv, mode);
        const Bytes plain = kvrtest::patternBytes(5);
        ASSERT_EQ(out.write(plain.data(), 5), 5);
        out.finish();
        // The second finish, and the two closes below, must add nothing: five bytes stay one
        // stored block of 16, 17 or 16 bytes.
        out.finish();
        EXPECT_EQ(out.write(plain.data(), 5), -22) << mode;  // would be lost
        out.close();
        out.close();
        EXPECT_EQ(static_cast<int64_t>(sink.bytes().size()), kStoredBlockBytes[mode]) << mode;
        EXPECT_EQ(decryptBytes(mode, sink.bytes()).bytes, plain);
    }
}

TEST(EncryptedStreams, SixteenBytesInModeOneThenEndOfStream) {
    const Bytes plain = kvrtest::patternBytes(16);
    const Bytes stored = encryptBytes(1, plain);
    // A full plain block is followed by a whole block of padding.
    ASSERT_EQ(stored.size(), 32u);
    kvr::ByteArrayInputStream source(stored.data(), 32);
    kvr::AESInputStream in(&source, kTestKey, kTestIv, 1);
    ASSERT_EQ(in.open(), 0);
    uint8_t buffer[32] = {};
    // Asks for 32 and gets the 16 data bytes; the padding block counts for nothing. After that the
    // end is reported as 0 on each further call.
    EXPECT_EQ(in.read(buffer, 32, 0), 16);
    EXPECT_EQ(0, std::memcmp(buffer, plain.data(), 16));
    EXPECT_EQ(in.read(buffer, 32, 0), 0);
    EXPECT_EQ(in.read(buffer, 1, 0), 0);
}

TEST(EncryptedStreams, AvailableCountsPlainBlocksForCbcAndStoredBytesForGcm) {
    const Bytes plain = kvrtest::patternBytes(40);
    uint8_t buffer[64];
    // In CBC the count is the plain bytes not yet handed out, padding included: 48, then 38 after
    // 10 bytes, then 8 once all 40 are read, and the 8 padding bytes stay counted. In GCM it is
    // what the source still holds: reading 10 bytes consumes one block and leaves 32, and 30 more
    // empty it.
    struct Step {
        int32_t readLength;
        int32_t cbcAvailable;
        int32_t gcmAvailable;
    };
    // 40 bytes: three stored blocks, the last holding 8 data bytes.
    const Step steps[] = {{0, 48, 48}, {10, 38, 32}, {30, 8, 0}, {5, 8, 0}};
    for (int32_t mode : {1, 5}) {
        const Bytes stored = encryptBytes(mode, plain);
        kvr::ByteArrayInputStream source(stored.data(), static_cast<uint32_t>(stored.size()));
        kvr::AESInputStream in(&source, kTestKey, kTestIv, mode);
        // Before open() both calls give -9; constructing the reader does not open its source.
        EXPECT_EQ(in.available(), -9);
        EXPECT_EQ(in.read(buffer, 1, 0), -9);
        ASSERT_EQ(in.open(), 0);
        EXPECT_TRUE(in.isValid());
        for (const Step& step : steps) {
            if (step.readLength > 0) in.read(buffer, step.readLength, 0);
            EXPECT_EQ(in.available(), mode == 1 ? step.cbcAvailable : step.gcmAvailable)
                << "mode " << mode << " after reading " << step.readLength;
        }
        // The decrypting layers cannot move within the stream, while mode 0 passes seek on to its
        // source.
        EXPECT_EQ(in.seek(0), -22);
        EXPECT_EQ(in.rewind(), -22);
        in.close();
        EXPECT_FALSE(in.isValid());
        EXPECT_EQ(source.available(), -9);  // closing the layer closed its source
    }
}

TEST(EncryptedStreams, ReopenedReaderStartsAgain) {
    const Bytes plain = kvrtest::patternBytes(50);
    for (int32_t mode : {1, 4, 5}) {
        const Bytes stored = encryptBytes(mode, plain);
        kvr::ByteArrayInputStream source(stored.data(), static_cast<uint32_t>(stored.size()));
        kvr::AESInputStream in(&source, kTestKey, kTestIv, mode);
        for (int round = 0; round < 2; ++round) {
            // Opening again has to bring back the source's start along with the first IV or
            // counter. A chain kept from the round before would spoil at least the first block.
            ASSERT_EQ(in.open(), 0);
            Bytes all;
            EXPECT_EQ(in.readAll(all), 50);
            EXPECT_EQ(all, plain) << "mode " << mode << " round " << round;
            in.close();
        }
    }
}

TEST(EncryptedStreams, ReaderStartsAtTheOpenSourcesPosition) {
    const Bytes plain = kvrtest::patternBytes(21);
    for (int32_t mode : kModes) {
        Bytes stored = kvrtest::patternBytes(65, 99);  // a header in front
        const Bytes body = encryptBytes(mode, plain);
        stored.insert(stored.end(), body.begin(), body.end());
        kvr::MemoryInputStream source(stored.data(), static_cast<int32_t>(stored.size()));
        // The caller opens and positions the source, and the reader's open() must leave that
        // position alone. Starting over at byte 0 would decrypt the header.
        ASSERT_EQ(source.open(), 0);
        ASSERT_EQ(source.seek(65), 0);
        kvr::AESInputStream in(&source, kTestKey, kTestIv, mode);
        ASSERT_EQ(in.open(), 0);
        Bytes all;
        EXPECT_EQ(in.readAll(all), 21) << mode;
        EXPECT_EQ(all, plain) << mode;
    }
}

TEST(EncryptedStreams, ObserversSeePlaintextOnTheSelectorAndStoredBytesOnTheSink) {
    // Gathers what an observer is told, so it can be compared byte for byte with what was written.
    struct Collect : kvr::OutputStreamObserver {
        Bytes seen;
        void onWrite(const uint8_t* data, int32_t count) override { seen.insert(seen.end(), data, data + count); }
    };
    for (int32_t mode : kModes) {
        const Bytes plain = kvrtest::patternBytes(37);
        Collect onSelector, onSink;
        kvr::ByteArrayOutputStream sink;
        sink.setObserver(&onSink);
        {
            kvr::AESOutputStream out(&sink, kTestKey, kTestIv, mode);
            out.setObserver(&onSelector);
            // 20, 1 and 16 bytes make up the 37. The pieces do not end on block edges, yet the
            // selector's observer must get each byte once and in order, with none of the padding.
            ASSERT_EQ(out.write(plain.data(), 20), 20);
            ASSERT_EQ(out.writeByte(plain[20]), 1);
            ASSERT_EQ(out.write(plain.data() + 21, 16), 16);
            // The last block reaches the sink here, so size() and both observers are compared
            // after it. size() counts stored bytes, not plain ones.
            out.finish();
            EXPECT_EQ(out.size(), static_cast<int32_t>(sink.bytes().size()));
        }
        EXPECT_EQ(onSelector.seen, plain) << mode;
        EXPECT_EQ(onSink.seen, sink.bytes()) << mode;
    }
}

TEST(EncryptedStreams, DamagedCipherOrCheckByteGivesMinus22) {
    for (int32_t mode : {2, 3, 4}) {
        // Four bytes make one stored block, where the damage hits the padding block itself; 20
        // bytes make two.
        for (size_t n : {size_t{4}, size_t{20}}) {
            const Bytes plain = kvrtest::patternBytes(n);
            const Bytes stored = encryptBytes(mode, plain);
            // Goes through each stored byte, cipher and check alike, and flips its lowest or
            // highest bit. Modes 1 and 5 are left out because they store no checks.
            for (size_t at = 0; at < stored.size(); ++at) {
                for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                    Bytes damaged = stored;
                    damaged[at] ^= flip;
                    EXPECT_EQ(decryptBytes(mode, damaged).code, -22) << "mode " << mode << " byte " << at;
                }
            }
        }
    }
}

// Stored bytes of mode 1, 2 or 5 whose blocks decrypt to `plainBlocks` as
// they are, without padding.
Bytes rawBlockStream(int32_t mode, const Bytes& plainBlocks) {
    // Any mode other than 1 and 5 falls through to the one-byte check, so modes 3 and 4 cannot be
    // built here.
    if (mode == 5) return referenceGcm(plainBlocks);
    const Bytes cipher = referenceCbc(plainBlocks);
    if (mode == 1) return cipher;
    Bytes stored;
    for (size_t at = 0; at < cipher.size(); at += 16) {
        stored.insert(stored.end(), cipher.begin() + static_cast<long>(at), cipher.begin() + static_cast<long>(at) + 16);
        // A correct check lets the block through to the padding test; a wrong one would be refused
        // earlier, with the same -22.
        stored.push_back(kvr::crc8(cipher.data() + at, 16));
    }
    return stored;
}

TEST(EncryptedStreams, PaddingCountOutOfRangeIsAnErrorNotAnOverread) {
    for (int32_t mode : {1, 2, 5}) {
        // A valid count is 1 to 16. 0 and 17 lie just outside, 32 is two blocks, and 255 is the
        // largest a byte can hold.
        for (int padding : {0, 17, 32, 255}) {
            Bytes block = kvrtest::patternBytes(16, static_cast<uint32_t>(padding));
            block[15] = static_cast<uint8_t>(padding);
            // A good block in front, then the damaged last block.
            Bytes twoBlocks = kvrtest::patternBytes(32, 5);
            std::copy(block.begin(), block.end(), twoBlocks.begin() + 16);
            const Bytes stored = rawBlockStream(mode, twoBlocks);
            kvr::ByteArrayInputStream source(stored.data(), static_cast<uint32_t>(stored.size()));
            kvr::AESInputStream in(&source, kTestKey, kTestIv, mode);
            ASSERT_EQ(in.open(), 0);
            uint8_t buffer[64];
            // Fills the buffer with a known pattern, so a byte written by the failing read shows
            // up.
            std::memset(buffer, 0xCC, sizeof buffer);
            // The good block in front is delivered as usual; the error belongs to the read that
            // reaches the last block.
            EXPECT_EQ(in.read(buffer, 16, 0), 16);
            EXPECT_EQ(in.read(buffer + 16, 40, 0), -22) << "mode " << mode << " padding " << padding;
            for (size_t i = 16; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCC) << "byte " << i << " written";
            // After the error a further read may give an error or the end, but no more data.
            EXPECT_LE(in.read(buffer, 40, 0), 0);
        }
    }
}

TEST(EncryptedStreams, ShortOrUnevenSources) {
    // Two blocks, the second with 4 data bytes and 12 of padding.
    const Bytes stored = encryptBytes(1, kvrtest::patternBytes(20));  // 32 bytes
    uint8_t buffer[64];

    // The source claims two blocks but holds one and a half.
    kvrtest::OverstatingInputStream shortSource(stored.data(), 24, 32);
    kvr::AESInputStream shortReader(&shortSource, kTestKey, kTestIv, 1);
    ASSERT_EQ(shortReader.open(), 0);
    // The first block is complete, but the read runs into the half block behind it, so the whole
    // call fails.
    EXPECT_EQ(shortReader.read(buffer, 40, 0), -22);

    // Not a whole number of blocks: no valid stream, and available says so.
    kvr::ByteArrayInputStream uneven(stored.data(), 31);
    kvr::AESInputStream unevenReader(&uneven, kTestKey, kTestIv, 1);
    // open() still succeeds; the odd length shows in isValid() and available().
    ASSERT_EQ(unevenReader.open(), 0);
    EXPECT_FALSE(unevenReader.isValid());
    EXPECT_EQ(unevenReader.available(), -1);

    // 17 bytes hold no whole block of modes 3 and 4: end of stream at once.
    const Bytes seventeen = encryptBytes(2, kvrtest::patternBytes(4));
    for (int32_t mode : {3, 4}) {
        kvr::ByteArrayInputStream source(seventeen.data(), 17);
        kvr::AESInputStream in(&source, kTestKey, kTestIv, mode);
        ASSERT_EQ(in.open(), 0);
        EXPECT_FALSE(in.isValid());
        EXPECT_EQ(in.read(buffer, 4, 0), 0);
    }
}

TEST(EncryptedStreams, UnknownModeHasNoLayer) {
    // The values just outside the valid range on either side, and one far away.
    for (int32_t mode : {6, -1, 100}) {
        uint8_t buffer[8];
        kvr::ByteArrayInputStream source(buffer, 8);
        kvr::AESInputStream in(&source, kTestKey, kTestIv, mode);
        EXPECT_EQ(in.open(), -9);
        EXPECT_EQ(in.read(buffer, 8, 0), -9);
        EXPECT_EQ(in.available(), -9);
        EXPECT_EQ(in.seek(0), -9);
        EXPECT_FALSE(in.isValid());
        // close(), and finish() below, give no result to compare; without a layer they have to
        // return without doing anything.
        in.close();

        kvr::ByteArrayOutputStream sink;
        kvr::AESOutputStream out(&sink, kTestKey, kTestIv, mode);
        EXPECT_EQ(out.open(), -9);
        EXPECT_EQ(out.write(buffer, 8), -9);
        EXPECT_EQ(out.size(), -9);
        EXPECT_EQ(out.flush(), -9);
        out.finish();
        out.close();
        // No byte may get past a writer without a layer, not even a padding block at the end.
        EXPECT_TRUE(sink.bytes().empty());
    }
}

TEST(EncryptedStreams, NullSourceOrSinkFailsInsteadOfCrashing) {
    uint8_t buffer[16] = {};
    for (int32_t mode : kModes) {
        kvr::AESInputStream in(nullptr, kTestKey, kTestIv, mode);
        EXPECT_EQ(in.open(), -9) << mode;
        EXPECT_EQ(in.read(buffer, 16, 0), -9) << mode;
        EXPECT_FALSE(in.isValid());
        kvr::AESOutputStream out(nullptr, kTestKey, kTestIv, mode);
        EXPECT_EQ(out.open(), -9) << mode;
        // Any negative code will do for the write, while open() has to give -9.
        EXPECT_LT(out.write(buffer, 16), 0) << mode;
        out.close();
    }
}

TEST(EncryptNoneStreams, ReaderForwardsOnlyOnceOpened) {
    const Bytes plain = kvrtest::patternBytes(9);
    kvr::ByteArrayInputStream source(plain.data(), 9);
    kvr::AESInputStream in(&source, kTestKey, kTestIv, 0);
    uint8_t buffer[9];
    EXPECT_EQ(in.read(buffer, 9, 0), -9);
    EXPECT_FALSE(in.isValid());
    ASSERT_EQ(in.open(), 0);
    EXPECT_TRUE(in.isValid());
    EXPECT_EQ(in.available(), 9);
    EXPECT_EQ(in.seek(4), 0);
    // Nine bytes are asked for, but after the seek to 4 only five are left.
    EXPECT_EQ(in.read(buffer, 9, 0), 5);
    in.close();
    EXPECT_EQ(source.available(), -9);
}

// Truncated, extended and random stored bytes under every reading layer and
// two kinds of source: an error or the end, never a read past the source.
TEST(EncryptedStreams, BadInputUnderEveryReadingLayer) {
    std::mt19937 random(1234);
    for (int32_t mode : kModes) {
        const Bytes plain = kvrtest::patternBytes(75);
        const Bytes stored = encryptBytes(mode, plain);
        std::vector<Bytes> inputs;
        // Cuts at each length from the empty input to one byte short, so the end falls at every
        // place within a block and its check.
        for (size_t cut = 0; cut < stored.size(); ++cut) inputs.emplace_back(stored.begin(), stored.begin() + cut);
        Bytes extended = stored;
        extended.insert(extended.end(), {1, 2, 3});
        inputs.push_back(extended);
        for (int i = 0; i < 200; ++i) {
            // Random input of 0 to 119 bytes, from a fixed seed, so the same inputs come back in
            // each run.
            Bytes noise(random() % 120);
            for (auto& b : noise) b = static_cast<uint8_t>(random());
            inputs.push_back(noise);
        }
        for (const Bytes& input : inputs) {
            // Each input lives in its own exactly-sized allocation, so the
            // sanitizer sees any read past it.
            const auto copy = std::make_unique<uint8_t[]>(input.size() + (input.empty() ? 1 : 0));
            // memcpy needs valid pointers even for length 0, and an empty vector may give null.
            // The allocation above has one byte in that case.
            if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
            const kvrtest::ReadResult viaArray = decryptBytes(mode, input, 13);
            EXPECT_LE(viaArray.code, 0);
            // Holds in each mode: a stored block is at least as long as the 16 plain bytes it
            // carries.
            EXPECT_LE(viaArray.bytes.size(), input.size());

            kvr::MemoryInputStream memory(copy.get(), static_cast<int32_t>(input.size()));
            kvr::AESInputStream in(&memory, kTestKey, kTestIv, mode);
            // A refused open is a valid outcome for bad input.
            if (in.open() != 0) continue;
            uint8_t buffer[64];
            int32_t total = 0;
            // The longest input is under 120 bytes, about ten reads of 13. The limit keeps a
            // reader that does not reach its end from hanging the test.
            for (int guard = 0; guard < 100; ++guard) {
                const int32_t r = in.read(buffer, 13, 0);
                ASSERT_LE(r, 13);
                if (r <= 0) break;
                total += r;
            }
            EXPECT_LE(total, static_cast<int32_t>(input.size()));
        }
    }
}

}  // namespace
