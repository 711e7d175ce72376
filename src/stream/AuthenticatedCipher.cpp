/*
 * Runs AES-256-GCM over whole buffers through OpenSSL's EVP interface, with a fresh context for
 * each call. startGcm sets the key, nonce and associated data, run then passes the text through,
 * and sealing or opening ends by producing or checking the tag. A failure at any step gives false,
 * and the unique_ptr frees the context on each path.
 */
#include "stream/AuthenticatedCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace kvr {
namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// EVP takes lengths as int: feed long inputs in pieces.
constexpr size_t kPiece = INT_MAX / 2;

CipherContext startGcm(const GcmInput& input, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || !input.key || !input.nonce) return nullptr;
    const int enc = encrypt ? 1 : 0;
    // The nonce length has to be set after the cipher is chosen and before the nonce is given,
    // hence two init calls.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, input.key, input.nonce, enc) != 1)
        return nullptr;
    for (size_t done = 0; done < input.aadLength;) {
        const size_t n = input.aadLength - done < kPiece ? input.aadLength - done : kPiece;
        int ignored = 0;
        // A null output pointer marks these bytes as associated data, which must all go in before
        // the text.
        if (EVP_CipherUpdate(context.get(), nullptr, &ignored, input.aad + done, static_cast<int>(n)) != 1)
            return nullptr;
        done += n;
    }
    return context;
}

bool run(EVP_CIPHER_CTX* context, const uint8_t* in, size_t length, uint8_t* out) {
    for (size_t done = 0; done < length;) {
        const size_t n = length - done < kPiece ? length - done : kPiece;
        int written = 0;
        // GCM gives out as many bytes as it takes in, so a different count is a failure.
        if (EVP_CipherUpdate(context, out + done, &written, in + done, static_cast<int>(n)) != 1 ||
            written != static_cast<int>(n))
            return false;
        done += n;
    }
    return true;
}

}  // namespace

bool sealAes256Gcm(const GcmInput& input, const uint8_t* plain, size_t length, uint8_t* cipher,
                   uint8_t tag[kGcmTagSize]) {
    const CipherContext context = startGcm(input, true);
    if (!context || !run(context.get(), plain, length, cipher)) return false;
    uint8_t rest[16];
    int written = 0;
    // The tag can be fetched only after the final call, which has no bytes left to give in GCM.
    return EVP_EncryptFinal_ex(context.get(), rest, &written) == 1 && written == 0 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) == 1;
}

bool openAes256Gcm(const GcmInput& input, const uint8_t* cipher, size_t length, const uint8_t tag[kGcmTagSize],
                   uint8_t* plain) {
    const CipherContext context = startGcm(input, false);
    uint8_t expected[kGcmTagSize];
    // The EVP control call takes a non-const pointer, so it gets a copy of the tag.
    for (int i = 0; i < kGcmTagSize; ++i) expected[i] = tag[i];
    uint8_t rest[16];
    int written = 0;
    const bool sound = context && run(context.get(), cipher, length, plain) &&
                       EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, expected) == 1 &&
                       EVP_DecryptFinal_ex(context.get(), rest, &written) == 1 && written == 0;
    // run has already written plaintext before the tag is checked, so a failure must wipe it.
    if (!sound && length > 0) OPENSSL_cleanse(plain, length);
    return sound;
}

}  // namespace kvr
