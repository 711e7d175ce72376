// Feeds every byte an output stream accepts into an MD5Extractor: the template
// writer digests its stored data section this way while writing it.
#pragma once

#include <cstdint>

#include "stream/MD5Extractor.h"
#include "stream/OutputStream.h"

namespace kvr {

class TemplateOSObserver : public OutputStreamObserver {
public:
    // Not owned; null makes the observer ignore writes.
    explicit TemplateOSObserver(MD5Extractor* extractor) : extractor_(extractor) {}

    void onWrite(const uint8_t* data, int32_t count) override {
        if (extractor_) extractor_->update(data, count);
    }

private:
    MD5Extractor* extractor_;
};

}  // namespace kvr
