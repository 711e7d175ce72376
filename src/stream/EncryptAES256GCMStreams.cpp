#include "stream/EncryptAES256GCMStreams.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "stream/BlockFraming.h"
#include "stream/MessageTable.h"
#include "stream/SecurityKey.h"

namespace kvr {
namespace {

constexpr int32_t kLogLevel = 2;
constexpr int kGcmIvBytes = 16;

enum class GcmSetup { kReady, kNoContext, kNoKeySchedule };

// A GCM context over the layers' 16-byte IV (the initial counter is then the
// GHASH of the IV); no additional data is ever given and no tag is made.
EVP_CIPHER_CTX* newGcmContext(bool encrypt, const uint8_t key[32], const uint8_t iv[16], GcmSetup& setup) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context) {
        setup = GcmSetup::kNoContext;
        return nullptr;
    }
    const int enc = encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, kGcmIvBytes, nullptr) != 1) {
        EVP_CIPHER_CTX_free(context);
        setup = GcmSetup::kNoContext;
        return nullptr;
    }
    if (EVP_CipherInit_ex(context, nullptr, nullptr, key, iv, enc) != 1) {
        EVP_CIPHER_CTX_free(context);
        setup = GcmSetup::kNoKeySchedule;
        return nullptr;
    }
    setup = GcmSetup::kReady;
    return context;
}

}  // namespace

// --- EncryptAES256GCMInputStream ---------------------------------------------

EncryptAES256GCMInputStream::EncryptAES256GCMInputStream(InputStream* source) : source_(source) {
    if (!source_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
    SecurityKey().gcmKey(key_, iv_);
    GcmSetup setup;
    cipher_ = newGcmContext(false, key_, iv_, setup);
    if (setup == GcmSetup::kNoContext) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
    if (setup == GcmSetup::kNoKeySchedule) logMessageText(kLogLevel, decodeMessage(kMessageKeySchedule));
}

EncryptAES256GCMInputStream::~EncryptAES256GCMInputStream() {
    close();
    EVP_CIPHER_CTX_free(cipher_);
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
    OPENSSL_cleanse(plainBlock_, sizeof plainBlock_);
}

int32_t EncryptAES256GCMInputStream::open() {
    if (opened_) return 0;
    if (!source_) return kStreamNotOpen;
    // The context is released by close; a reopened stream starts a fresh one.
    if (!cipher_) {
        GcmSetup setup;
        cipher_ = newGcmContext(false, key_, iv_, setup);
        if (!cipher_) return kStreamIoFailure;
    }
    const int32_t r = source_->open();
    if (r < 0) return r;
    const int32_t n = source_->available();
    if (n < 0) return n;
    lastBlock_ = n / kCipherBlockBytes - 1;
    wholeBlocks_ = n % kCipherBlockBytes == 0;
    nextBlock_ = 0;
    bytesUsed_ = kCipherBlockBytes;
    blockLength_ = kCipherBlockBytes;
    opened_ = true;
    return 0;
}

void EncryptAES256GCMInputStream::close() {
    if (!opened_) return;
    source_->close();
    opened_ = false;
    wholeBlocks_ = false;
    EVP_CIPHER_CTX_free(cipher_);
    cipher_ = nullptr;
}

bool EncryptAES256GCMInputStream::isValid() { return opened_ && source_->isValid() && wholeBlocks_; }

int32_t EncryptAES256GCMInputStream::seek(int32_t) { return kStreamUnsupported; }

int32_t EncryptAES256GCMInputStream::rewind() { return opened_ ? kStreamUnsupported : kStreamNotOpen; }

int32_t EncryptAES256GCMInputStream::available() { return opened_ ? source_->available() : kStreamNotOpen; }

// 1 when a block was decrypted into plainBlock_, 0 at the end, or a negative code.
int32_t EncryptAES256GCMInputStream::readBlock() {
    if (nextBlock_ > lastBlock_) return 0;
    bytesUsed_ = 0;
    blockLength_ = 0;
    const int32_t r = readExactly(*source_, cipherBlock_, kCipherBlockBytes);
    if (r < 0) return r;
    int produced = 0;
    if (EVP_DecryptUpdate(cipher_, plainBlock_, &produced, cipherBlock_, kCipherBlockBytes) != 1 ||
        produced != kCipherBlockBytes)
        return kStreamIoFailure;
    const bool last = nextBlock_ == lastBlock_;
    ++nextBlock_;
    const int32_t length = last ? lastBlockDataLength(plainBlock_) : kCipherBlockBytes;
    if (length < 0) return length;
    blockLength_ = length;
    return 1;
}

int32_t EncryptAES256GCMInputStream::read(uint8_t* dst, int32_t length, int32_t offset) {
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

int32_t EncryptAES256GCMInputStream::readAll(std::vector<uint8_t>& out) {
    if (!opened_) return kStreamNotOpen;
    return readRemaining(*this, out);
}

// --- EncryptAES256GCMOutputStream --------------------------------------------

EncryptAES256GCMOutputStream::EncryptAES256GCMOutputStream(OutputStream* sink) : sink_(sink) {
    if (!sink_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
    SecurityKey().gcmKey(key_, iv_);
    GcmSetup setup;
    cipher_ = newGcmContext(true, key_, iv_, setup);
    if (!cipher_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
}

EncryptAES256GCMOutputStream::~EncryptAES256GCMOutputStream() {
    close();
    EVP_CIPHER_CTX_free(cipher_);
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
    OPENSSL_cleanse(plainBlock_, sizeof plainBlock_);
}

int32_t EncryptAES256GCMOutputStream::seek(int32_t) { return kStreamUnsupported; }

int32_t EncryptAES256GCMOutputStream::flush() { return sink_ ? sink_->flush() : kStreamNotOpen; }

int32_t EncryptAES256GCMOutputStream::size() { return sink_ ? sink_->size() : kStreamNotOpen; }

int32_t EncryptAES256GCMOutputStream::open() { return sink_ ? sink_->open() : kStreamNotOpen; }

int32_t EncryptAES256GCMOutputStream::emitBlock() {
    if (!sink_) return kStreamNotOpen;
    int produced = 0;
    if (!cipher_ || EVP_EncryptUpdate(cipher_, cipherBlock_, &produced, plainBlock_, kCipherBlockBytes) != 1 ||
        produced != kCipherBlockBytes)
        return kStreamIoFailure;
    const int32_t r = sink_->write(cipherBlock_, kCipherBlockBytes);
    if (r < 0) return r;
    if (r < kCipherBlockBytes) return kStreamUnsupported;
    pending_ = 0;
    return 0;
}

int32_t EncryptAES256GCMOutputStream::write(const uint8_t* data, int32_t length) {
    if (length < 1) return 0;
    // The padded last block is out: later bytes would be lost.
    if (finished_ || closed_) return kStreamUnsupported;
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

void EncryptAES256GCMOutputStream::finish() {
    if (finished_ || closed_) return;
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

void EncryptAES256GCMOutputStream::close() {
    if (closed_) return;
    finish();
    if (sink_) sink_->close();
    EVP_CIPHER_CTX_free(cipher_);
    cipher_ = nullptr;
    closed_ = true;
}

}  // namespace kvr
