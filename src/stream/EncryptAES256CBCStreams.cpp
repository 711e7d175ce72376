/*
 * Supplies the AES-256-CBC contexts and the per-block check that the base stream classes work
 * with. Both directions use the same helpers, so a block's check is computed alike when written
 * and when read. The constructors set up cipher_, and a failed setup leaves it null. The reading
 * side keeps the key and IV so that startCipher can restart the chain; the writing side passes
 * them to its context and stores no copy of its own.
 */
#include "stream/EncryptAES256CBCStreams.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "stream/Crc.h"
#include "stream/MessageTable.h"

namespace kvr {
namespace {

constexpr int32_t kLogLevel = 2;

// Must agree with computeCheck: this is how many of its four output bytes carry the check.
int32_t checkLength(int32_t checkKind) {
    switch (checkKind) {
        case kCheckCrc8: return 1;
        case kCheckCrc16: return 2;
        case kCheckCrc32: return 4;
        default: return 0;
    }
}

// The block's check, little-endian, into out.
void computeCheck(int32_t checkKind, const uint8_t block[kCipherBlockBytes], uint8_t out[4]) {
    uint32_t value = 0;
    switch (checkKind) {
        case kCheckCrc8: value = crc8(block, kCipherBlockBytes); break;
        case kCheckCrc16: value = crc16(block, kCipherBlockBytes); break;
        case kCheckCrc32: value = crc32(block, kCipherBlockBytes); break;
        // Without a check, out stays untouched, so its contents mean nothing when checkLength is
        // 0.
        default: return;
    }
    // Four bytes are written whatever the width: a CRC-16 of 0x1234 gives 34 12 00 00, of which
    // the first two count.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// An unknown kind falls back to no check instead of failing. The range test relies on the kinds
// being consecutive, from kCheckNone to kCheckCrc32.
int32_t validCheckKind(int32_t checkKind) {
    return checkKind >= kCheckNone && checkKind <= kCheckCrc32 ? checkKind : kCheckNone;
}

// A CBC context with the layers' own padding, or null.
EVP_CIPHER_CTX* newCbcContext(bool encrypt, const uint8_t* key, const uint8_t* iv) {
    if (!key || !iv) return nullptr;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context) return nullptr;
    // Padding is switched off because the layers handle their own; otherwise OpenSSL would add a
    // block when encrypting and hold back the last one when decrypting.
    if (EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        EVP_CIPHER_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // namespace

int32_t storedBlockLength(int32_t checkKind) { return kCipherBlockBytes + checkLength(checkKind); }

// --- EncryptAES256CBCInputStream ---------------------------------------------

EncryptAES256CBCInputStream::EncryptAES256CBCInputStream(InputStream* source, const uint8_t key[32],
                                                         const uint8_t iv[16], int32_t checkKind)
    : BlockCipherInputStream(source), checkKind_(validCheckKind(checkKind)) {
    // A null key or IV skips the copies and leaves cipher_ null, which startCipher later answers
    // with kStreamIoFailure.
    if (key && iv) {
        std::memcpy(key_, key, sizeof key_);
        std::memcpy(iv_, iv, sizeof iv_);
        cipher_.reset(newCbcContext(false, key_, iv_));
    }
    if (!cipher_) logMessageText(kLogLevel, decodeMessage(kMessageKeySchedule));
}

// Closes here because a virtual call made from the base destructor would no longer reach this
// class's overrides.
EncryptAES256CBCInputStream::~EncryptAES256CBCInputStream() {
    close();
    // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
}

int32_t EncryptAES256CBCInputStream::startCipher() {
    if (!cipher_) return kStreamIoFailure;
    // A reopened stream starts the chain again from the construction IV.
    if (EVP_CipherInit_ex(cipher_.get(), nullptr, nullptr, key_, iv_, 0) != 1) return kStreamIoFailure;
    return 0;
}

int32_t EncryptAES256CBCInputStream::checkBytes() const { return checkLength(checkKind_); }

void EncryptAES256CBCInputStream::blockCheck(const uint8_t block[kCipherBlockBytes], uint8_t out[4]) const {
    computeCheck(checkKind_, block, out);
}

// --- EncryptAES256CBCOutputStream --------------------------------------------

EncryptAES256CBCOutputStream::EncryptAES256CBCOutputStream(OutputStream* sink, const uint8_t key[32],
                                                           const uint8_t iv[16], int32_t checkKind)
    : BlockCipherOutputStream(sink), checkKind_(validCheckKind(checkKind)) {
    cipher_.reset(newCbcContext(true, key, iv));
    // The base has logged a null sink; one message covers both faults.
    if (sink && !cipher_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
}

EncryptAES256CBCOutputStream::~EncryptAES256CBCOutputStream() { close(); }

int32_t EncryptAES256CBCOutputStream::checkBytes() const { return checkLength(checkKind_); }

void EncryptAES256CBCOutputStream::blockCheck(const uint8_t block[kCipherBlockBytes], uint8_t out[4]) const {
    computeCheck(checkKind_, block, out);
}

}  // namespace kvr
