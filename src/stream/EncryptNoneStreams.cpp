/*
 * Passes calls straight through to a wrapped stream and leaves the bytes unchanged. The reading
 * side sets opened_ only after the source has opened, and that flag guards the calls that follow.
 * The writing side has no such flag: it needs just a non-null sink and leaves it to the sink to
 * judge whether it is open.
 */
#include "stream/EncryptNoneStreams.h"

#include "stream/MessageTable.h"

namespace kvr {
namespace {

constexpr int32_t kLogLevel = 2;

}  // namespace

// --- EncryptNoneInputStream --------------------------------------------------

EncryptNoneInputStream::EncryptNoneInputStream(InputStream* source) : source_(source) {
    if (!source_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
}

// A repeated open does not reach the source again. When the source fails to open, its code is
// returned and opened_ stays false, so open can be tried again.
int32_t EncryptNoneInputStream::open() {
    if (opened_) return 0;
    if (!source_) return kStreamNotOpen;
    const int32_t r = source_->open();
    if (r < 0) return r;
    opened_ = true;
    return 0;
}

// opened_ can be true only with a non-null source_, so testing the flag also serves as the null
// test, here and in the calls below.
void EncryptNoneInputStream::close() {
    if (!opened_) return;
    source_->close();
    opened_ = false;
}

int32_t EncryptNoneInputStream::seek(int32_t position) {
    return opened_ ? source_->seek(position) : kStreamNotOpen;
}

int32_t EncryptNoneInputStream::rewind() { return opened_ ? source_->rewind() : kStreamNotOpen; }

int32_t EncryptNoneInputStream::available() { return opened_ ? source_->available() : kStreamNotOpen; }

int32_t EncryptNoneInputStream::readAll(std::vector<uint8_t>& out) {
    return opened_ ? source_->readAll(out) : kStreamNotOpen;
}

int32_t EncryptNoneInputStream::read(uint8_t* dst, int32_t length, int32_t offset) {
    return opened_ ? source_->read(dst, length, offset) : kStreamNotOpen;
}

bool EncryptNoneInputStream::isValid() { return opened_ && source_->isValid(); }

// --- EncryptNoneOutputStream -------------------------------------------------

EncryptNoneOutputStream::EncryptNoneOutputStream(OutputStream* sink) : sink_(sink) {
    if (!sink_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
}

// A sink that was already closed through this layer gets a second close here, since close keeps no
// record of the first.
EncryptNoneOutputStream::~EncryptNoneOutputStream() { close(); }

int32_t EncryptNoneOutputStream::seek(int32_t position) { return sink_ ? sink_->seek(position) : kStreamNotOpen; }

int32_t EncryptNoneOutputStream::flush() { return sink_ ? sink_->flush() : kStreamNotOpen; }

int32_t EncryptNoneOutputStream::size() { return sink_ ? sink_->size() : kStreamNotOpen; }

int32_t EncryptNoneOutputStream::write(const uint8_t* data, int32_t length) {
    return sink_ ? sink_->write(data, length) : kStreamNotOpen;
}

// Goes to the sink's own writeByte, so a sink that treats single bytes in its own way keeps doing
// so.
int32_t EncryptNoneOutputStream::writeByte(uint8_t value) { return sink_ ? sink_->writeByte(value) : kStreamNotOpen; }

int32_t EncryptNoneOutputStream::open() { return sink_ ? sink_->open() : kStreamNotOpen; }

void EncryptNoneOutputStream::close() {
    if (sink_) sink_->close();
}

// Hands the call down the chain; close above does not call it.
void EncryptNoneOutputStream::finish() {
    if (sink_) sink_->finish();
}

}  // namespace kvr
