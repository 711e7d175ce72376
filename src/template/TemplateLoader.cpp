#include "template/TemplateLoader.h"

#include <new>

#include "stream/AESStreams.h"
#include "stream/SecurityKey.h"
#include "template/TemplateIo.h"
#include "template/Template_latest.h"

namespace kvr {
namespace {
constexpr int32_t kProbeLength = 16;
}

std::unique_ptr<TemplateLoader> createLoader(int32_t version) {
    // Only one format generation exists; its codec reads the stored version
    // from the header itself.
    return std::unique_ptr<TemplateLoader>(new (std::nothrow) Template_latest(version));
}

int32_t probeVersion(InputStream& source) {
    if (source.open() != 0) return 0;
    int32_t version = 0;
    uint8_t head[kProbeLength];
    if (readExact(source, head, kProbeLength)) {
        if (hasTemplateMagic(head)) {
            version = versionFromHeader(head);
        } else {
            // A header stored under the default key.
            source.rewind();
            uint8_t key[32];
            uint8_t iv[16];
            SecurityKey().defaultKey(key, iv);
            AESInputStream decrypted(&source, key, iv, kEncryptAES256CBC);
            if (decrypted.open() == 0 && readExact(decrypted, head, kProbeLength) && hasTemplateMagic(head))
                version = versionFromHeader(head);
            decrypted.close();
        }
    }
    source.close();
    return version;
}

}  // namespace kvr
