#include "stream/EncryptAES256CBCStreams.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "stream/BlockFraming.h"
#include "stream/Crc.h"
#include "stream/MessageTable.h"

namespace kvr {
namespace {

constexpr int32_t kLogLevel = 2;

int32_t checkBytes(int32_t checkKind) {
    switch (checkKind) {
        case kCheckCrc8: return 1;
        case kCheckCrc16: return 2;
        case kCheckCrc32: return 4;
        default: return 0;
    }
}

// The block's check, little-endian, into out; returns its length.
int32_t blockCheck(int32_t checkKind, const uint8_t block[kCipherBlockBytes], uint8_t out[4]) {
    uint32_t value = 0;
    switch (checkKind) {
        case kCheckCrc8: value = crc8(block, kCipherBlockBytes); break;
        case kCheckCrc16: value = crc16(block, kCipherBlockBytes); break;
        case kCheckCrc32: value = crc32(block, kCipherBlockBytes); break;
        default: return 0;
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return checkBytes(checkKind);
}

int32_t validCheckKind(int32_t checkKind) {
    return checkKind >= kCheckNone && checkKind <= kCheckCrc32 ? checkKind : kCheckNone;
}

// A CBC context with the layers' own padding, or null.
EVP_CIPHER_CTX* newCbcContext(bool encrypt, const uint8_t* key, const uint8_t* iv) {
    if (!key || !iv) return nullptr;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context) return nullptr;
    if (EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
        EVP_CIPHER_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // namespace

int32_t storedBlockLength(int32_t checkKind) { return kCipherBlockBytes + checkBytes(checkKind); }

// --- EncryptAES256CBCInputStream ---------------------------------------------

EncryptAES256CBCInputStream::EncryptAES256CBCInputStream(InputStream* source, const uint8_t key[32],
                                                         const uint8_t iv[16], int32_t checkKind)
    : source_(source), storedLength_(storedBlockLength(validCheckKind(checkKind))),
      checkKind_(validCheckKind(checkKind)) {
    if (!source_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
    if (key && iv) {
        std::memcpy(key_, key, sizeof key_);
        std::memcpy(iv_, iv, sizeof iv_);
        cipher_ = newCbcContext(false, key_, iv_);
    }
    if (!cipher_) logMessageText(kLogLevel, decodeMessage(kMessageKeySchedule));
}

EncryptAES256CBCInputStream::~EncryptAES256CBCInputStream() {
    close();
    EVP_CIPHER_CTX_free(cipher_);
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
    OPENSSL_cleanse(plainBlock_, sizeof plainBlock_);
}

int32_t EncryptAES256CBCInputStream::open() {
    if (opened_) return 0;
    if (!source_) return kStreamNotOpen;
    if (!cipher_) return kStreamIoFailure;
    // A reopened stream starts the chain again from the construction IV.
    if (EVP_CipherInit_ex(cipher_, nullptr, nullptr, key_, iv_, 0) != 1) return kStreamIoFailure;
    const int32_t r = source_->open();
    if (r < 0) return r;
    const int32_t n = source_->available();
    if (n < 0) return n;
    lastBlock_ = n / storedLength_ - 1;
    wholeBlocks_ = n % storedLength_ == 0;
    nextBlock_ = 0;
    bytesUsed_ = kCipherBlockBytes;
    blockLength_ = kCipherBlockBytes;
    opened_ = true;
    return 0;
}

void EncryptAES256CBCInputStream::close() {
    if (!opened_) return;
    source_->close();
    opened_ = false;
    wholeBlocks_ = false;
}

bool EncryptAES256CBCInputStream::isValid() { return opened_ && source_->isValid() && wholeBlocks_; }

int32_t EncryptAES256CBCInputStream::seek(int32_t) { return kStreamUnsupported; }

int32_t EncryptAES256CBCInputStream::rewind() { return opened_ ? kStreamUnsupported : kStreamNotOpen; }

int32_t EncryptAES256CBCInputStream::available() {
    if (!opened_) return kStreamNotOpen;
    if (!wholeBlocks_) return -1;
    return (lastBlock_ - nextBlock_ + 2) * kCipherBlockBytes - bytesUsed_;
}

// 1 when a block was decrypted into plainBlock_, 0 at the end, or a negative code.
int32_t EncryptAES256CBCInputStream::readBlock() {
    if (nextBlock_ > lastBlock_) return 0;
    // Nothing of a block that fails below is handed out.
    bytesUsed_ = 0;
    blockLength_ = 0;
    int32_t r = readExactly(*source_, cipherBlock_, kCipherBlockBytes);
    if (r < 0) return r;
    int produced = 0;
    if (EVP_DecryptUpdate(cipher_, plainBlock_, &produced, cipherBlock_, kCipherBlockBytes) != 1 ||
        produced != kCipherBlockBytes)
        return kStreamIoFailure;
    if (checkKind_ != kCheckNone) {
        uint8_t expected[4];
        uint8_t stored[4];
        const int32_t length = blockCheck(checkKind_, cipherBlock_, expected);
        r = readExactly(*source_, stored, length);
        if (r < 0) return r;
        if (std::memcmp(expected, stored, static_cast<size_t>(length)) != 0) return kStreamUnsupported;
    }
    const bool last = nextBlock_ == lastBlock_;
    ++nextBlock_;
    const int32_t length = last ? lastBlockDataLength(plainBlock_) : kCipherBlockBytes;
    if (length < 0) return length;
    blockLength_ = length;
    return 1;
}

int32_t EncryptAES256CBCInputStream::read(uint8_t* dst, int32_t length, int32_t offset) {
    if (!opened_) return kStreamNotOpen;
    if (length < 1) return 0;
    if (!dst) return kStreamNullRegion;
    if (offset < 0) return kStreamOutOfRange;
    uint8_t* out = dst + offset;
    int32_t copied = 0;
    for (;;) {
        const int32_t left = blockLength_ - bytesUsed_;
        const int32_t take = left < length - copied ? left : length - copied;
        if (take > 0) {
            std::memcpy(out + copied, plainBlock_ + bytesUsed_, static_cast<size_t>(take));
            bytesUsed_ += take;
            copied += take;
        }
        if (copied >= length) return copied;
        const int32_t r = readBlock();
        if (r < 0) return r;
        if (r == 0) return copied;
    }
}

int32_t EncryptAES256CBCInputStream::readAll(std::vector<uint8_t>& out) {
    if (!opened_) return kStreamNotOpen;
    return readRemaining(*this, out);
}

// --- EncryptAES256CBCOutputStream --------------------------------------------

EncryptAES256CBCOutputStream::EncryptAES256CBCOutputStream(OutputStream* sink, const uint8_t key[32],
                                                           const uint8_t iv[16], int32_t checkKind)
    : sink_(sink), checkKind_(validCheckKind(checkKind)), cipher_(newCbcContext(true, key, iv)) {
    if (!sink_ || !cipher_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
}

EncryptAES256CBCOutputStream::~EncryptAES256CBCOutputStream() {
    close();
    EVP_CIPHER_CTX_free(cipher_);
    OPENSSL_cleanse(plainBlock_, sizeof plainBlock_);
}

int32_t EncryptAES256CBCOutputStream::seek(int32_t) { return kStreamUnsupported; }

int32_t EncryptAES256CBCOutputStream::flush() { return sink_ ? sink_->flush() : kStreamNotOpen; }

int32_t EncryptAES256CBCOutputStream::size() { return sink_ ? sink_->size() : kStreamNotOpen; }

int32_t EncryptAES256CBCOutputStream::open() { return sink_ ? sink_->open() : kStreamNotOpen; }

int32_t EncryptAES256CBCOutputStream::emitBlock() {
    if (!sink_) return kStreamNotOpen;
    if (!cipher_) return kStreamIoFailure;
    int produced = 0;
    if (EVP_EncryptUpdate(cipher_, cipherBlock_, &produced, plainBlock_, kCipherBlockBytes) != 1 ||
        produced != kCipherBlockBytes)
        return kStreamIoFailure;
    int32_t r = sink_->write(cipherBlock_, kCipherBlockBytes);
    if (r < 0) return r;
    if (r < kCipherBlockBytes) return kStreamUnsupported;
    if (checkKind_ != kCheckNone) {
        uint8_t check[4];
        const int32_t length = blockCheck(checkKind_, cipherBlock_, check);
        r = sink_->write(check, length);
        if (r < 0) return r;
        if (r < length) return kStreamUnsupported;
    }
    pending_ = 0;
    return 0;
}

int32_t EncryptAES256CBCOutputStream::write(const uint8_t* data, int32_t length) {
    if (length < 1) return 0;
    // The padded last block is out: later bytes would be lost.
    if (finished_) return kStreamUnsupported;
    if (!data) return kStreamNullRegion;
    int32_t done = 0;
    while (done < length) {
        const int32_t room = kCipherBlockBytes - pending_;
        const int32_t take = room < length - done ? room : length - done;
        std::memcpy(plainBlock_ + pending_, data + done, static_cast<size_t>(take));
        pending_ += take;
        done += take;
        if (pending_ == kCipherBlockBytes) {
            const int32_t r = emitBlock();
            if (r < 0) return r;
        }
    }
    return length;
}

void EncryptAES256CBCOutputStream::finish() {
    if (finished_) return;
    // A full block whose emission failed earlier goes out before the padding.
    if (pending_ == kCipherBlockBytes && emitBlock() != 0) return;
    const int32_t pending = pending_;
    const int32_t padding = kCipherBlockBytes - pending;
    std::memset(plainBlock_ + pending, padding, static_cast<size_t>(padding));
    pending_ = kCipherBlockBytes;
    if (emitBlock() == 0)
        finished_ = true;
    else
        pending_ = pending;  // a later finish or close pads again
}

void EncryptAES256CBCOutputStream::close() {
    finish();
    if (sink_) sink_->close();
}

}  // namespace kvr
