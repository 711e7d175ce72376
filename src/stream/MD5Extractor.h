// Incremental MD5 (RFC 1321) through OpenSSL's EVP interface: the digest of a
// stored template's data section, fed while it is written or read back, and
// the hash behind key derivation.
#pragma once

#include <cstdint>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kvr {

class MD5Extractor {
public:
    MD5Extractor();
    virtual ~MD5Extractor();
    MD5Extractor(const MD5Extractor&) = delete;
    MD5Extractor& operator=(const MD5Extractor&) = delete;

    // A count of 0 or less adds nothing. Not supported after digest().
    void update(const uint8_t* data, int32_t count);
    // Finishes on the first call; later calls copy the same 16 bytes again.
    void digest(uint8_t out[16]);

private:
    bool finished_ = false;
    EVP_MD_CTX* context_ = nullptr;
    uint8_t digest_[16] = {};
};

}  // namespace kvr
