/*
 * Turns a byte stream into padded 16-byte cipher blocks and back, keeping a partly used block in
 * plainBlock_ between calls. When reading, open works out which block is the last; runs before it
 * are decrypted straight into the caller's buffer, while the last block and shorter pieces go
 * through plainBlock_. Writing mirrors this, and finish adds the padding block before close closes
 * the sink. Single blocks and runs share one cipher context, so blocks must pass through it in
 * stored order.
 */
#include "stream/BlockCipherStreams.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "stream/MessageTable.h"

namespace kvr {
namespace {

constexpr int32_t kLogLevel = 2;

// Reads exactly `count` bytes: the source's negative result unchanged, or -22
// when fewer bytes come.
int32_t readExactly(InputStream& source, uint8_t* dst, int32_t count) {
    const int32_t r = source.read(dst, count, 0);
    if (r < 0) return r;
    return r < count ? kStreamUnsupported : count;
}

// Data bytes of a last plain block: 16 minus its padding count, or -22 when
// the count lies outside 1 to 16 (a damaged block must not be read past).
int32_t lastBlockDataLength(const uint8_t plain[kCipherBlockBytes]) {
    // A last byte of 5 leaves 16 - 5 = 11 data bytes. A count of 16 leaves none, which is how
    // plaintext that filled its blocks exactly ends.
    const int32_t padding = plain[kCipherBlockBytes - 1];
    if (padding < 1 || padding > kCipherBlockBytes) return kStreamUnsupported;
    return kCipherBlockBytes - padding;
}

// Appends every remaining byte of `stream` to `out`; the count or a negative code.
int32_t readRemaining(InputStream& stream, std::vector<uint8_t>& out) {
    constexpr int32_t kChunk = 4096;
    uint8_t buffer[kChunk];
    int32_t total = 0;
    for (;;) {
        const int32_t r = stream.read(buffer, kChunk, 0);
        if (r < 0) return r;
        // Only a read of 0 ends the loop, so a short read just goes round again. Bytes appended
        // before an error stay in out.
        if (r == 0) return total;
        out.insert(out.end(), buffer, buffer + r);
        total += r;
    }
}

}  // namespace

void CipherContextFree::operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }

// --- BlockCipherInputStream ---------------------------------------------------

BlockCipherInputStream::BlockCipherInputStream(InputStream* source) : source_(source) {
    if (!source_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on an object about to die.
BlockCipherInputStream::~BlockCipherInputStream() { OPENSSL_cleanse(plainBlock_, sizeof plainBlock_); }

int32_t BlockCipherInputStream::open() {
    if (opened_) return 0;
    if (!source_) return kStreamNotOpen;
    // The cipher is readied first, so when that fails the source has not been opened.
    int32_t r = startCipher();
    if (r < 0) return r;
    r = source_->open();
    if (r < 0) return r;
    const int32_t n = source_->available();
    if (n < 0) return n;
    const int32_t storedLength = kCipherBlockBytes + checkBytes();
    // With 4-byte checks, 60 stored bytes give 60 / 20 - 1 = 2 as the last index. An empty source
    // gives -1, so the first readBlock reports the end at once.
    lastBlock_ = n / storedLength - 1;
    wholeBlocks_ = n % storedLength == 0;
    nextBlock_ = 0;
    // bytesUsed_ equal to blockLength_ means plainBlock_ has nothing to give, so the first read
    // must fetch a block.
    bytesUsed_ = kCipherBlockBytes;
    blockLength_ = kCipherBlockBytes;
    opened_ = true;
    return 0;
}

void BlockCipherInputStream::close() {
    // opened_ is set only after source_ was found non-null, so this test also guards the source
    // call below.
    if (!opened_) return;
    source_->close();
    opened_ = false;
    wholeBlocks_ = false;
    releaseCipher();
}

bool BlockCipherInputStream::isValid() { return opened_ && source_->isValid() && wholeBlocks_; }

int32_t BlockCipherInputStream::seek(int32_t) { return kStreamUnsupported; }

int32_t BlockCipherInputStream::rewind() { return opened_ ? kStreamUnsupported : kStreamNotOpen; }

int32_t BlockCipherInputStream::available() { return opened_ ? availableWhenOpen() : kStreamNotOpen; }

int32_t BlockCipherInputStream::availableWhenOpen() {
    if (!wholeBlocks_) return -1;
    // With 3 stored blocks just opened this is (2 - 0 + 2) * 16 - 16 = 48. After 20 bytes are
    // read, two blocks have been fetched and 4 bytes of the second used: (2 - 2 + 2) * 16 - 4 =
    // 28.
    return (lastBlock_ - nextBlock_ + 2) * kCipherBlockBytes - bytesUsed_;
}

// 1 when a block was decrypted into plainBlock_, 0 at the end, or a negative code.
int32_t BlockCipherInputStream::readBlock() {
    if (nextBlock_ > lastBlock_) return 0;
    // Nothing of a block that fails below is handed out.
    bytesUsed_ = 0;
    blockLength_ = 0;
    int32_t r = readExactly(*source_, cipherBlock_, kCipherBlockBytes);
    if (r < 0) return r;
    int produced = 0;
    // The context must have EVP's own padding turned off: with it on, a CBC context holds back the
    // first block, and the count test here fails.
    if (EVP_DecryptUpdate(cipher_.get(), plainBlock_, &produced, cipherBlock_, kCipherBlockBytes) != 1 ||
        produced != kCipherBlockBytes)
        return kStreamIoFailure;
    const int32_t checkLength = checkBytes();
    if (checkLength > 0) {
        uint8_t expected[4];
        uint8_t stored[4];
        // The check covers the cipher block, not the plaintext, and only its first checkLength
        // bytes are compared.
        blockCheck(cipherBlock_, expected);
        r = readExactly(*source_, stored, checkLength);
        if (r < 0) return r;
        if (std::memcmp(expected, stored, static_cast<size_t>(checkLength)) != 0) return kStreamUnsupported;
    }
    // The last block is known by its position alone, so this is tested before nextBlock_ moves on.
    const bool last = nextBlock_ == lastBlock_;
    ++nextBlock_;
    const int32_t length = last ? lastBlockDataLength(plainBlock_) : kCipherBlockBytes;
    if (length < 0) return length;
    blockLength_ = length;
    return 1;
}

int32_t BlockCipherInputStream::readWholeBlocks(uint8_t* dst, int32_t blocks) {
    // The difference keeps the padded last block for readBlock: with nextBlock_ 2 and lastBlock_
    // 5, at most blocks 2, 3 and 4 are taken.
    blocks = std::min({blocks, lastBlock_ - nextBlock_, kCipherBatchBlocks});
    if (blocks <= 0) return 0;
    const int32_t checkLength = checkBytes();
    const int32_t storedLength = kCipherBlockBytes + checkLength;
    stored_.resize(static_cast<size_t>(blocks) * static_cast<size_t>(storedLength));
    // As readBlock: nothing of a block that fails is handed out.
    bytesUsed_ = 0;
    blockLength_ = 0;
    const int32_t got = source_->read(stored_.data(), blocks * storedLength, 0);
    if (got < 0) return got;
    // The blocks before a short or failing one are decrypted and given out;
    // the failure then ends the read, as it would one block later.
    int32_t good = got / storedLength;
    // The division drops a partial block: with 4-byte checks, 50 bytes of an expected 60 give 2
    // good blocks and a failure.
    int32_t failure = good < blocks ? kStreamUnsupported : 0;
    if (checkLength > 0) {
        // Checks are compared before decryption here, so the cipher never advances over the first
        // bad block or those behind it.
        for (int32_t b = 0; b < good; ++b) {
            const uint8_t* block = stored_.data() + static_cast<size_t>(b) * storedLength;
            uint8_t expected[4];
            blockCheck(block, expected);
            if (std::memcmp(expected, block + kCipherBlockBytes, static_cast<size_t>(checkLength)) != 0) {
                good = b;
                failure = kStreamUnsupported;
                break;
            }
        }
        // The cipher blocks side by side for one cipher call.
        for (int32_t b = 1; b < good; ++b)
            std::memmove(stored_.data() + static_cast<size_t>(b) * kCipherBlockBytes,
                         stored_.data() + static_cast<size_t>(b) * storedLength, kCipherBlockBytes);
    }
    if (good > 0) {
        int produced = 0;
        if (EVP_DecryptUpdate(cipher_.get(), dst, &produced, stored_.data(), good * kCipherBlockBytes) != 1 ||
            produced != good * kCipherBlockBytes)
            return kStreamIoFailure;
        nextBlock_ += good;
    }
    if (failure < 0) return failure;
    // availableWhenOpen subtracts bytesUsed_, so it has to be 16 here; a 0 would count the last
    // block given as still unread.
    bytesUsed_ = blockLength_ = kCipherBlockBytes;  // the last block given is used up
    return good * kCipherBlockBytes;
}

int32_t BlockCipherInputStream::read(uint8_t* dst, int32_t length, int32_t offset) {
    if (!opened_) return kStreamNotOpen;
    // This test comes before the null test, so a null dst with no length gives 0 rather than an
    // error.
    if (length < 1) return 0;
    if (!dst) return kStreamNullRegion;
    if (offset < 0) return kStreamOutOfRange;
    uint8_t* out = dst + offset;
    int32_t copied = 0;
    for (;;) {
        // A partly used block is served first. With 10 of its bytes used and enough blocks left, a
        // read of 40 takes 6 bytes here, 32 as two whole blocks, and the last 2 from a newly
        // loaded block.
        const int32_t left = blockLength_ - bytesUsed_;
        const int32_t take = left < length - copied ? left : length - copied;
        if (take > 0) {
            std::memcpy(out + copied, plainBlock_ + bytesUsed_, static_cast<size_t>(take));
            bytesUsed_ += take;
            copied += take;
        }
        if (copied >= length) return copied;
        // Whole blocks the caller takes entirely go straight into its buffer.
        if ((length - copied) / kCipherBlockBytes > 0 && nextBlock_ < lastBlock_) {
            // The condition above leaves at least one block to take, so a success gives at least
            // 16 bytes and the loop moves on.
            const int32_t given = readWholeBlocks(out + copied, (length - copied) / kCipherBlockBytes);
            if (given < 0) return given;
            copied += given;
            continue;
        }
        const int32_t r = readBlock();
        if (r < 0) return r;
        // The end of the data gives a short count, or 0 when nothing was left.
        if (r == 0) return copied;
    }
}

int32_t BlockCipherInputStream::readAll(std::vector<uint8_t>& out) {
    if (!opened_) return kStreamNotOpen;
    // Going through read means the rest of a partly used block is appended first.
    return readRemaining(*this, out);
}

// --- BlockCipherOutputStream --------------------------------------------------

BlockCipherOutputStream::BlockCipherOutputStream(OutputStream* sink) : sink_(sink) {
    if (!sink_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
}

BlockCipherOutputStream::~BlockCipherOutputStream() { OPENSSL_cleanse(plainBlock_, sizeof plainBlock_); }

int32_t BlockCipherOutputStream::seek(int32_t) { return kStreamUnsupported; }

// Bytes waiting in plainBlock_ stay there, because a partial block can go out only with padding,
// which finish adds.
int32_t BlockCipherOutputStream::flush() { return sink_ ? sink_->flush() : kStreamNotOpen; }

// Bytes still pending are not counted until their block is written.
int32_t BlockCipherOutputStream::size() { return sink_ ? sink_->size() : kStreamNotOpen; }

int32_t BlockCipherOutputStream::open() { return sink_ ? sink_->open() : kStreamNotOpen; }

int32_t BlockCipherOutputStream::emitBlock() {
    if (!sink_) return kStreamNotOpen;
    if (!cipher_) return kStreamIoFailure;
    int produced = 0;
    if (EVP_EncryptUpdate(cipher_.get(), cipherBlock_, &produced, plainBlock_, kCipherBlockBytes) != 1 ||
        produced != kCipherBlockBytes)
        return kStreamIoFailure;
    int32_t r = sink_->write(cipherBlock_, kCipherBlockBytes);
    if (r < 0) return r;
    if (r < kCipherBlockBytes) return kStreamUnsupported;
    const int32_t checkLength = checkBytes();
    if (checkLength > 0) {
        uint8_t check[4];
        blockCheck(cipherBlock_, check);
        r = sink_->write(check, checkLength);
        if (r < 0) return r;
        if (r < checkLength) return kStreamUnsupported;
    }
    // Cleared only after the block and its check are both written; on a failure it stays 16, and
    // the next write or finish emits the block again.
    pending_ = 0;
    return 0;
}

int32_t BlockCipherOutputStream::emitBlocks(const uint8_t* data, int32_t blocks) {
    if (!sink_) return kStreamNotOpen;
    if (!cipher_) return kStreamIoFailure;
    const int32_t checkLength = checkBytes();
    const int32_t storedLength = kCipherBlockBytes + checkLength;
    const int32_t bytes = blocks * kCipherBlockBytes;
    stored_.resize(static_cast<size_t>(blocks) * static_cast<size_t>(storedLength));
    int produced = 0;
    if (EVP_EncryptUpdate(cipher_.get(), stored_.data(), &produced, data, bytes) != 1 || produced != bytes)
        return kStreamIoFailure;
    if (checkLength > 0) {
        // Each cipher block moves to its stored place, last first, and gets
        // its check behind it.
        for (int32_t b = blocks - 1; b >= 0; --b) {
            // Going from the last block down keeps unmoved blocks intact. With 4-byte checks,
            // block 1 moves to bytes 20 to 35 with its check up to 39, which would overwrite block
            // 2 at 32 if that had not already moved to 40.
            uint8_t* block = stored_.data() + static_cast<size_t>(b) * storedLength;
            std::memmove(block, stored_.data() + static_cast<size_t>(b) * kCipherBlockBytes, kCipherBlockBytes);
            uint8_t check[4];
            blockCheck(block, check);
            std::memcpy(block + kCipherBlockBytes, check, static_cast<size_t>(checkLength));
        }
    }
    const int32_t total = blocks * storedLength;
    const int32_t r = sink_->write(stored_.data(), total);
    if (r < 0) return r;
    if (r < total) return kStreamUnsupported;
    return 0;
}

int32_t BlockCipherOutputStream::write(const uint8_t* data, int32_t length) {
    // Tested first, so an empty write gives 0 even after finish.
    if (length < 1) return 0;
    // The padded last block is out: later bytes would be lost.
    if (finished_ || closed_) return kStreamUnsupported;
    if (!data) return kStreamNullRegion;
    // With 10 bytes pending, a write of 40 first adds 6 to complete that block, then sends 32 as a
    // run of two, and keeps the last 2 pending.
    int32_t done = 0;
    while (done < length) {
        // Whole blocks with nothing pending go to the cipher in runs.
        if (pending_ == 0 && length - done >= kCipherBlockBytes) {
            const int32_t blocks = std::min((length - done) / kCipherBlockBytes, kCipherBatchBlocks);
            const int32_t r = emitBlocks(data + done, blocks);
            // Blocks sent earlier in the same call are already in the sink when a negative code
            // comes back.
            if (r < 0) return r;
            done += blocks * kCipherBlockBytes;
            continue;
        }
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
    // The whole length counts as taken, although up to 15 bytes may still wait in plainBlock_.
    return length;
}

void BlockCipherOutputStream::finish() {
    if (finished_ || closed_) return;
    // A full block whose emission failed earlier goes out before the padding.
    if (pending_ == kCipherBlockBytes && emitBlock() != 0) return;
    // With 10 bytes pending, six bytes of value 6 are added. With none pending, even for an empty
    // stream, a full block of sixteen 16s goes out, so the reader always finds a count in the last
    // byte.
    const int32_t pending = pending_;
    const int32_t padding = kCipherBlockBytes - pending;
    std::memset(plainBlock_ + pending, padding, static_cast<size_t>(padding));
    pending_ = kCipherBlockBytes;
    if (emitBlock() == 0)
        finished_ = true;
    else
        pending_ = pending;  // a later finish or close pads again
}

void BlockCipherOutputStream::close() {
    if (closed_) return;
    // finish has to come before the sink is closed, since it writes the padded block there. If the
    // caller has already finished, it does nothing.
    finish();
    if (sink_) sink_->close();
    // While the hook gives false, a later close goes through these steps again, and finish adds no
    // second padding block once finished_ is set.
    closed_ = releaseCipherOnClose();
}

}  // namespace kvr
