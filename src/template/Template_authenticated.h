// Template_authenticated: the codec of the authenticated stored format
// (2.0.0), written whenever the host has set a store key.
//
// Stored bytes, integers little-endian:
//   0  magic "KVRF"            4  version 2, 0, 0 (three words, as in 1.1.9)
//  16  dataSize (cipher text)  20  save count (0 in stores of older builds)
//  24  cipher suite, 1: HKDF-SHA256 key, AES-256-GCM
//  28  store identifier (16 random bytes, drawn at the first save and kept)
//  44  sensor model name (8 bytes, lower case, zero padded)
//  52  nonce (12 random bytes, fresh for every save)
//  64  cipher text of the data section's plaintext (dataSize bytes)
//  64 + dataSize: the 16-byte GCM tag
// The store's key is HKDF-SHA256 of the host key with the identifier as
// salt; the 64 header bytes are the associated data, so any change to header,
// nonce, cipher text or tag fails the tag check, which runs before any byte of
// the data section is parsed. A store of another sensor model is refused
// after the check. With a store binding set (StoreKey), the binding enters
// both the key derivation and the associated data (after the header: its
// length in two bytes, big endian, then its bytes), so a store written under
// one binding fails the check under another or none; the stored bytes do not
// show it. The save count is authenticated with the header. Built by
// createLoader; Template uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/AuthenticatedCipher.h"
#include "template/DataSection.h"

namespace kvr {

inline constexpr int32_t kAuthenticatedHeaderSize = 64;
inline constexpr uint32_t kAuthenticatedSuite = 1;

class Template_authenticated : public DataSectionCodec {
public:
    // `identity` (may be null) receives the identifier of a store read and
    // gives the identifier of the store written; a save without one draws it.
    Template_authenticated(const StoreAccess& access, StoreIdentity* identity);
    ~Template_authenticated() override = default;

    // dataSeed is set to -1: this generation has none.
    int32_t load(InputStream& source, FingerMap& fingers, FingerUuidMap& fingerUuids, UuidSet& uuidSet,
                 int32_t& dataSeed) override;
    // dataSeed is not used. 0 or -60003 (also without a key).
    int32_t save(OutputStream& sink, const FingerMap& fingers, const FingerUuidMap& fingerUuids,
                 const UuidSet& uuidSet, int32_t& dataSeed, int32_t& totalSize) override;
    // Checks the layout and the tag; dataMode gets the cipher suite and
    // reserved the save count. 0, -60000, -60001, or -60016 for a store of
    // another sensor model.
    int32_t checkHeader(InputStream& source, uint32_t& dataMode, uint32_t& reserved) override;
    int32_t saveCountOf(InputStream& source, uint32_t& count) override;

protected:
    int32_t openSection(InputStream& source, std::unique_ptr<OpenedSection>& section) override;

private:
    struct PlainSection;

    StoreAccess access_;
    StoreIdentity ownIdentity_;
    StoreIdentity* identity_;
};

// The stored bytes of this format around a data section's plaintext: the
// header (with the identifier and save count of `identity`, the access's
// model and the nonce), the cipher text and the tag, sealed under the
// access's key and binding. Empty without a key, when the length does not fit or the
// cipher fails. save uses it; the fuzz targets seal fuzzed plaintext with it.
std::vector<uint8_t> sealAuthenticatedStore(const StoreAccess& access, const StoreIdentity& identity,
                                            const uint8_t nonce[kGcmNonceSize], const uint8_t* plain,
                                            size_t length);

}  // namespace kvr
