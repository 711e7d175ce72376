// The writing side of every byte stream, and the observer that sees each byte
// a stream accepts (the template writer digests its data section through it).
#pragma once

#include <cstdint>

#include "stream/StreamCodes.h"

namespace kvr {

class OutputStreamObserver {
public:
    virtual ~OutputStreamObserver() = default;
    // Called after a write was accepted, with that write's whole buffer.
    virtual void onWrite(const uint8_t* data, int32_t count) = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;

    virtual int32_t seek(int32_t position) = 0;
    virtual int32_t flush() = 0;
    virtual int32_t size() = 0;
    // Bytes taken, or a negative stream code.
    virtual int32_t write(const uint8_t* data, int32_t length) = 0;
    virtual int32_t writeByte(uint8_t value) { return write(&value, 1); }
    // Opening an open stream returns 0.
    virtual int32_t open() = 0;
    virtual void close() = 0;
    // Encrypting layers write their padded last block; plain streams do nothing.
    virtual void finish() {}

    // Not owned; null detaches.
    void setObserver(OutputStreamObserver* observer) { observer_ = observer; }
    OutputStreamObserver* observer() const { return observer_; }

protected:
    void notifyObserver(const uint8_t* data, int32_t count) {
        if (observer_) observer_->onWrite(data, count);
    }

private:
    OutputStreamObserver* observer_ = nullptr;
};

}  // namespace kvr
