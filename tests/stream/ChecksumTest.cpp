// CRC check values, the RFC 1321 MD5 suite and the key derivation.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "KeyMaterial.h"
#include "stream/Crc.h"
#include "stream/MD5Extractor.h"
#include "stream/SecurityKey.h"
#include "stream/TemplateOSObserver.h"
#include "stream/ByteArrayStreams.h"

namespace {

// Holds the checksums and the key derivation to expected values: fixed CRC results, listed MD5
// digests, OpenSSL's MD5 and the arrays of the key material. Strings reach the byte functions
// through bytesOf, whose pointer is good only while its string lives, and digests are compared as
// the text hex() makes of them. The observer test feeds the MD5 through an output stream, to tie
// the digest to the bytes the stream accepted. The derivation tests rebuild each half of a key
// from its prefix and the text.
const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Writes two digits per byte, high half first, and keeps leading zeros: 0x0c gives "0c", so 16
// bytes give 32 characters.
std::string hex(const uint8_t* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

TEST(Crc, CheckValuesOf123456789) {
    // The usual test string for CRCs: 0xCBF43926 belongs to the common CRC-32 and 0x31C3 to the
    // CRC-16 with polynomial 0x1021 that starts at zero.
    const std::string check = "123456789";
    EXPECT_EQ(kvr::crc8(bytesOf(check), check.size()), 0x04);
    EXPECT_EQ(kvr::crc16(bytesOf(check), check.size()), 0x31C3);
    EXPECT_EQ(kvr::crc32(bytesOf(check), check.size()), 0xCBF43926u);
}

TEST(Crc, EmptyInputGivesInitialValueAfterFinalXor) {
    // Length 0 comes with a null pointer, so the functions must not read before checking the
    // length. For CRC-32 the start value 0xFFFFFFFF and the final XOR cancel to 0.
    EXPECT_EQ(kvr::crc8(nullptr, 0), 0x00);
    EXPECT_EQ(kvr::crc16(nullptr, 0), 0x0000);
    EXPECT_EQ(kvr::crc32(nullptr, 0), 0x00000000u);
}

struct Md5Case {
    const char* input;
    // In lower case, as hex() writes it; the comparison is by characters.
    const char* digest;
};

// RFC 1321, appendix A.5.
const Md5Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5Extractor, Rfc1321SuiteWhateverTheSplit) {
    for (const Md5Case& c : kRfc1321Suite) {
        const std::string input = c.input;
        // Piece sizes 1 to 65 (across the 64-byte block edge), with a count-0
        // call and a negative count between the pieces.
        for (size_t piece = 1; piece <= 65; ++piece) {
            // A new extractor for each piece size. For the empty input the loop below does not
            // run, so digest() is tested without any update.
            kvr::MD5Extractor md5;
            for (size_t at = 0; at < input.size(); at += piece) {
                // The last piece takes what is left: 80 bytes in pieces of 65 are 65 and 15.
                const size_t n = std::min(piece, input.size() - at);
                md5.update(bytesOf(input) + at, static_cast<int32_t>(n));
                md5.update(bytesOf(input) + at, 0);
                // The pointer is valid here, so an update that ignored the sign and read on would
                // change the digest.
                md5.update(bytesOf(input) + at, -5);
            }
            uint8_t digest[16];
            md5.digest(digest);
            EXPECT_EQ(hex(digest, 16), c.digest) << '"' << input << "\" in pieces of " << piece;
        }
    }
}

TEST(MD5Extractor, DigestIsStableOnRepeatedCalls) {
    kvr::MD5Extractor md5;
    md5.update(bytesOf("abc"), 3);
    uint8_t first[16], second[16];
    // The padding must not stay in the running state, or the second digest would differ from the
    // first.
    md5.digest(first);
    md5.digest(second);
    EXPECT_EQ(hex(first, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(second, 16), hex(first, 16));
}

TEST(TemplateOSObserver, DigestsExactlyTheAcceptedBytes) {
    kvr::MD5Extractor md5;
    kvr::TemplateOSObserver observer(&md5);
    kvr::ByteArrayOutputStream sink;
    sink.setObserver(&observer);
    const std::string text = "message digest";
    // The two accepted halves of 7 bytes make up the 14 bytes of the text, so the expected digest
    // is that of the whole text.
    EXPECT_EQ(sink.write(bytesOf(text), 7), 7);
    EXPECT_EQ(sink.write(bytesOf(text), 0), -34);  // refused: not digested
    EXPECT_EQ(sink.write(bytesOf(text) + 7, 7), 7);
    sink.setObserver(nullptr);
    EXPECT_EQ(sink.write(bytesOf(text), 3), 3);  // detached: not digested
    uint8_t digest[16];
    md5.digest(digest);
    EXPECT_EQ(hex(digest, 16), "f96b697d7cb7938d525a2f31aaf161d0");
}

// The 16 prefix bytes come first and the text follows without separator or terminator, all in one
// digest.
std::string referenceMd5(const uint8_t prefix[16], const std::string& text) {
    std::vector<uint8_t> input(prefix, prefix + 16);
    input.insert(input.end(), text.begin(), text.end());
    uint8_t out[16];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), out, &length, EVP_md5(), nullptr), 1);
    return hex(out, 16);
}

TEST(SecurityKey, DeriveKeyIsMd5OfEachPrefixAndTheText) {
    const kvr::SecurityKey keys;
    for (const std::string text : {"1001009", "0", "-1", "", "32767"}) {
        uint8_t key[32], iv[16];
        keys.deriveKey(text, key, iv);
        EXPECT_EQ(hex(key, 16), referenceMd5(kvr::keymaterial::kKeyPrefixA, text)) << text;
        EXPECT_EQ(hex(key + 16, 16), referenceMd5(kvr::keymaterial::kKeyPrefixB, text)) << text;
        // The IV is not derived apart: it repeats the first half of the key.
        EXPECT_EQ(hex(iv, 16), hex(key, 16)) << text;

        // A second call on the same object must give the same bytes, so no digest state may carry
        // over.
        uint8_t again[32], againIv[16];
        keys.deriveKey(text, again, againIv);
        EXPECT_EQ(std::memcmp(key, again, 32), 0);
        EXPECT_EQ(std::memcmp(iv, againIv, 16), 0);
    }
}

TEST(SecurityKey, LeadingZeroGivesAnotherKey) {
    const kvr::SecurityKey keys;
    uint8_t a[32], b[32], ivA[16], ivB[16];
    // The text is hashed as characters, so two spellings of one number give different keys.
    keys.deriveKey("7", a, ivA);
    keys.deriveKey("07", b, ivB);
    EXPECT_NE(std::memcmp(a, b, 16), 0);
    EXPECT_NE(std::memcmp(a + 16, b + 16, 16), 0);
}

TEST(SecurityKey, FixedKeysComeFromTheKeyMaterial) {
    const kvr::SecurityKey keys;
    uint8_t key[32], iv[16];
    keys.defaultKey(key, iv);
    EXPECT_EQ(std::memcmp(key, kvr::keymaterial::kDefaultKey, 32), 0);
    EXPECT_EQ(std::memcmp(iv, kvr::keymaterial::kDefaultIv, 16), 0);
    // Overwrites the buffers used above, so the default key has to be compared before this call.
    keys.gcmKey(key, iv);
    EXPECT_EQ(std::memcmp(key, kvr::keymaterial::kGcmKey, 32), 0);
    EXPECT_EQ(std::memcmp(iv, kvr::keymaterial::kGcmIv, 16), 0);
}

}  // namespace
