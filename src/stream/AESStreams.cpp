/*
 * Picks a cipher layer from the mode at construction and then passes stream calls straight through
 * to it. Plaintext written goes through the layer to the sink, and stored bytes come back from the
 * source the other way. Constructors return no status, so a missing layer shows up in the first
 * call that tests for it. encryptedSize works out the stored length for a mode without building a
 * layer.
 */
#include "stream/AESStreams.h"

#include <new>

#include "stream/EncryptAES256CBCStreams.h"
#include "stream/EncryptAES256GCMStreams.h"
#include "stream/EncryptNoneStreams.h"
#include "stream/MessageTable.h"

namespace kvr {
namespace {

constexpr int32_t kLogLevel = 2;

// Allocation is nothrow, so running out of memory gives the same null layer as an unknown mode,
// but only the unknown mode is logged.
std::unique_ptr<InputStream> makeInputLayer(InputStream* source, const uint8_t* key, const uint8_t* iv,
                                            int32_t mode) {
    switch (mode) {
        case kEncryptNone: return std::unique_ptr<InputStream>(new (std::nothrow) EncryptNoneInputStream(source));
        case kEncryptAES256CBC:
        case kEncryptAES256CBCCrc8:
        case kEncryptAES256CBCCrc16:
        case kEncryptAES256CBCCrc32:
            // The CBC modes have consecutive values, so the subtraction gives a check selector
            // from 0 to 3: kEncryptAES256CBCCrc16, for example, becomes 3 - 1 = 2.
            return std::unique_ptr<InputStream>(
                new (std::nothrow) EncryptAES256CBCInputStream(source, key, iv, mode - kEncryptAES256CBC));
        case kEncryptAES256GCM:
            return std::unique_ptr<InputStream>(new (std::nothrow) EncryptAES256GCMInputStream(source));
        default:
            logMessageText(kLogLevel, decodeMessage(kMessageUnknownMode));
            return nullptr;
    }
}

std::unique_ptr<OutputStream> makeOutputLayer(OutputStream* sink, const uint8_t* key, const uint8_t* iv,
                                              int32_t mode) {
    switch (mode) {
        case kEncryptNone: return std::unique_ptr<OutputStream>(new (std::nothrow) EncryptNoneOutputStream(sink));
        case kEncryptAES256CBC:
        case kEncryptAES256CBCCrc8:
        case kEncryptAES256CBCCrc16:
        case kEncryptAES256CBCCrc32:
            return std::unique_ptr<OutputStream>(
                new (std::nothrow) EncryptAES256CBCOutputStream(sink, key, iv, mode - kEncryptAES256CBC));
        case kEncryptAES256GCM:
            return std::unique_ptr<OutputStream>(new (std::nothrow) EncryptAES256GCMOutputStream(sink));
        default:
            logMessageText(kLogLevel, decodeMessage(kMessageUnknownMode));
            return nullptr;
    }
}

}  // namespace

int64_t encryptedSize(int32_t mode, int64_t plainLength) {
    if (mode == kEncryptNone) return plainLength;
    if (mode < kEncryptNone || mode > kEncryptAES256GCM) return -1;
    // Padding adds 1 to 16 bytes, so plaintext that already fills its blocks gains a whole one: 31
    // bytes give 31 / 16 + 1 = 2 blocks, while 32 bytes give 3.
    const int64_t blocks = plainLength / 16 + 1;
    // storedBlockLength takes the same 0 to 3 selector as the CBC layers, so the size and the
    // layers must keep to one numbering.
    const int32_t perBlock = mode == kEncryptAES256GCM ? 16 : storedBlockLength(mode - kEncryptAES256CBC);
    return blocks * perBlock;
}

// --- AESInputStream ----------------------------------------------------------

AESInputStream::AESInputStream(InputStream* source, const uint8_t key[32], const uint8_t iv[16], int32_t mode)
    : layer_(makeInputLayer(source, key, iv, mode)) {}

// This body runs before layer_ is destroyed, so the close reaches the source while the layer still
// exists.
AESInputStream::~AESInputStream() {
    if (layer_) layer_->close();
}

int32_t AESInputStream::seek(int32_t position) { return layer_ ? layer_->seek(position) : kStreamNotOpen; }

int32_t AESInputStream::rewind() { return layer_ ? layer_->rewind() : kStreamNotOpen; }

int32_t AESInputStream::available() { return layer_ ? layer_->available() : kStreamNotOpen; }

int32_t AESInputStream::readAll(std::vector<uint8_t>& out) { return layer_ ? layer_->readAll(out) : kStreamNotOpen; }

int32_t AESInputStream::read(uint8_t* dst, int32_t length, int32_t offset) {
    return layer_ ? layer_->read(dst, length, offset) : kStreamNotOpen;
}

int32_t AESInputStream::open() { return layer_ ? layer_->open() : kStreamNotOpen; }

void AESInputStream::close() {
    if (layer_) layer_->close();
}

bool AESInputStream::isValid() { return layer_ && layer_->isValid(); }

// --- AESOutputStream ---------------------------------------------------------

AESOutputStream::AESOutputStream(OutputStream* sink, const uint8_t key[32], const uint8_t iv[16], int32_t mode)
    : layer_(makeOutputLayer(sink, key, iv, mode)) {}

AESOutputStream::~AESOutputStream() {
    if (layer_) layer_->close();
}

int32_t AESOutputStream::seek(int32_t position) { return layer_ ? layer_->seek(position) : kStreamNotOpen; }

int32_t AESOutputStream::flush() { return layer_ ? layer_->flush() : kStreamNotOpen; }

int32_t AESOutputStream::size() { return layer_ ? layer_->size() : kStreamNotOpen; }

// The observer is told after the layer has answered, with the count taken, so a refused or empty
// write goes unreported. Bytes taken need not have reached the sink: a block layer with nothing
// pending stores 16 bytes of a 20-byte write and holds back 4.
int32_t AESOutputStream::write(const uint8_t* data, int32_t length) {
    if (!layer_) return kStreamNotOpen;
    const int32_t taken = layer_->write(data, length);
    if (taken > 0) notifyObserver(data, taken);
    return taken;
}

int32_t AESOutputStream::open() { return layer_ ? layer_->open() : kStreamNotOpen; }

void AESOutputStream::close() {
    if (layer_) layer_->close();
}

void AESOutputStream::finish() {
    if (layer_) layer_->finish();
}

}  // namespace kvr
