/*
 * Provides AES-256-GCM contexts for the base stream classes, with the key and IV taken from
 * SecurityKey, not from the caller. Both constructors fetch them into key_ and iv_ and build
 * cipher_ through newGcmContext. On the reading side, releasing drops the context and startCipher
 * builds another from the kept values. On the writing side, closing drops it and nothing here
 * rebuilds it.
 */
#include "stream/EncryptAES256GCMStreams.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "stream/MessageTable.h"
#include "stream/SecurityKey.h"

namespace kvr {
namespace {

constexpr int32_t kLogLevel = 2;
constexpr int kGcmIvBytes = 16;

// Lets the reading constructor log a different message for a context that could not be made and
// for a key setup that was refused.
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
    // The order matters: the IV length can be set only once the cipher is chosen, and must be set
    // before the IV is given, since GCM otherwise takes 12 bytes. Hence one init without key and
    // IV, and a second with them.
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

EncryptAES256GCMInputStream::EncryptAES256GCMInputStream(InputStream* source) : BlockCipherInputStream(source) {
    SecurityKey().gcmKey(key_, iv_);
    GcmSetup setup;
    cipher_.reset(newGcmContext(false, key_, iv_, setup));
    if (setup == GcmSetup::kNoContext) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
    if (setup == GcmSetup::kNoKeySchedule) logMessageText(kLogLevel, decodeMessage(kMessageKeySchedule));
}

// Closing comes first, while this class's overrides can still be reached; the key and IV are wiped
// after their last use.
EncryptAES256GCMInputStream::~EncryptAES256GCMInputStream() {
    close();
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
}

int32_t EncryptAES256GCMInputStream::startCipher() {
    // The context is released by close; a reopened stream starts a fresh one.
    if (!cipher_) {
        // The new context begins again at the initial counter, as the first one did.
        GcmSetup setup;
        cipher_.reset(newGcmContext(false, key_, iv_, setup));
        if (!cipher_) return kStreamIoFailure;
    }
    return 0;
}

void EncryptAES256GCMInputStream::releaseCipher() { cipher_.reset(); }

// source() is used without a null test, so this may be called only when a source exists.
int32_t EncryptAES256GCMInputStream::availableWhenOpen() { return source()->available(); }

// --- EncryptAES256GCMOutputStream --------------------------------------------

EncryptAES256GCMOutputStream::EncryptAES256GCMOutputStream(OutputStream* sink) : BlockCipherOutputStream(sink) {
    SecurityKey().gcmKey(key_, iv_);
    GcmSetup setup;
    cipher_.reset(newGcmContext(true, key_, iv_, setup));
    // Both setup failures share one message here, so setup is not examined as it is on the reading
    // side.
    if (!cipher_) logMessageText(kLogLevel, decodeMessage(kMessageNullStream));
}

EncryptAES256GCMOutputStream::~EncryptAES256GCMOutputStream() {
    close();
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
}

bool EncryptAES256GCMOutputStream::releaseCipherOnClose() {
    cipher_.reset();
    return true;
}

}  // namespace kvr
