#include "ErrorText.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "kvr.h"
#include "stream/FileStreams.h"
#include "template/TemplateLoader.h"

namespace kvrtool {
namespace {

struct ErrorText {
    int32_t code;
    const char* name;
    const char* meaning;
};

constexpr ErrorText kErrors[] = {
    {KVR_ERR_NO_TEMPLATE, "KVR_ERR_NO_TEMPLATE", "nothing is stored that can be opened"},
    {KVR_ERR_BAD_TEMPLATE, "KVR_ERR_BAD_TEMPLATE",
     "the stored template data is malformed, or refused under the store key settings"},
    {KVR_ERR_NULL_POINTER, "KVR_ERR_NULL_POINTER", "a required pointer is null"},
    {KVR_ERR_WRITE, "KVR_ERR_WRITE", "a directory, file or stream cannot be written"},
    {KVR_ERR_NO_MEMORY, "KVR_ERR_NO_MEMORY", "out of memory, or the memory store lacks free room"},
    {KVR_ERR_FINGER_NOT_FOUND, "KVR_ERR_FINGER_NOT_FOUND", "the finger is not in the store"},
    {KVR_ERR_NO_MATCH, "KVR_ERR_NO_MATCH", "no enrolled finger matched the touch"},
    {KVR_ERR_NO_DATA, "KVR_ERR_NO_DATA", "no keypoints in the frame, or no finger in the store"},
    {KVR_ERR_NO_IMAGE, "KVR_ERR_NO_IMAGE", "the capture holds no frame"},
    {KVR_ERR_BLOCK_MAPS, "KVR_ERR_BLOCK_MAPS", "the quality block maps could not be computed"},
    {KVR_ERR_INVALID_PARAMETER, "KVR_ERR_INVALID_PARAMETER",
     "an argument value is out of range, the store is of another sensor model, or a compact store was opened "
     "outside matching profile 1"},
    {KVR_ERR_EMPTY_SAMPLE, "KVR_ERR_EMPTY_SAMPLE", "a stored sample has no keypoints"},
    {KVR_ERR_POOR_TOUCH, "KVR_ERR_POOR_TOUCH", "the touch shows no usable finger: touch again"},
};

const ErrorText* find(int32_t code) {
    for (const ErrorText& e : kErrors)
        if (e.code == code) return &e;
    return nullptr;
}

// The authenticated header keeps the model name at byte 44, 8 bytes, zero
// padded, outside the encrypted part.
constexpr size_t kModelOffset = 44;
constexpr size_t kModelBytes = 8;

std::string recordedModel(const std::string& path) {
    kvr::FileInputStream in(path);
    if (in.open() != 0) return {};
    uint8_t name[kModelBytes] = {};
    const bool read = in.seek(static_cast<int32_t>(kModelOffset)) == 0 &&
                      in.read(name, static_cast<int32_t>(kModelBytes), 0) == static_cast<int32_t>(kModelBytes);
    in.close();
    if (!read) return {};
    std::string model(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), kModelBytes));
    const bool printable = std::all_of(model.begin(), model.end(), [](char c) { return c > ' ' && c < 127; });
    return printable ? model : std::string();
}

// The meaning of a code in the call it came from: KVR_ERR_NO_DATA means the
// frame in enrolment and the store in verification.
std::string describeIn(int32_t code, StoreCall call) {
    if (code == KVR_ERR_NO_DATA && call == StoreCall::Enrol)
        return std::string(errorName(code)) + " (" + std::to_string(code) +
               "): the frame gave no keypoints (no finger on the sensor, or too little ridge detail); give another "
               "touch";
    if (code == KVR_ERR_NO_DATA && call == StoreCall::Verify)
        return std::string(errorName(code)) + " (" + std::to_string(code) + "): the store holds no finger";
    return describeError(code);
}

}  // namespace

const char* errorName(int32_t code) {
    const ErrorText* e = find(code);
    return e ? e->name : "unknown error";
}

const char* errorMeaning(int32_t code) {
    const ErrorText* e = find(code);
    return e ? e->meaning : "the library returned a code it does not document";
}

std::string describeError(int32_t code) {
    return std::string(errorName(code)) + " (" + std::to_string(code) + "): " + errorMeaning(code);
}

bool StoreFileFacts::authenticated() const { return version == kvr::kAuthenticatedTemplateVersion; }

StoreFileFacts probeStoreFile(const std::string& path) {
    StoreFileFacts facts;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return facts;
    facts.exists = true;
    facts.empty = std::filesystem::file_size(path, ec) == 0 || ec;
    if (facts.empty) return facts;
    kvr::FileInputStream in(path);
    facts.version = kvr::probeVersion(in);
    if (facts.authenticated()) facts.model = recordedModel(path);
    return facts;
}

std::string describeStoreError(int32_t code, const std::string& storePath, const StoreSituation& situation) {
    const std::string store = "'" + storePath + "'";
    std::string hint;
    const auto facts = [&] { return probeStoreFile(storePath); };
    switch (code) {
        case KVR_ERR_NO_TEMPLATE: {
            const StoreFileFacts f = facts();
            if (!f.exists || f.empty)
                hint = "there is no store at " + store + " yet (enrol a finger first)";
            else if (f.version == 0)
                hint = store + " exists but is not a store (or was written by a build with other key material)";
            else
                hint = store + " exists but does not read as a store: damaged, or written by a build with other "
                               "key material";
            break;
        }
        case KVR_ERR_BAD_TEMPLATE: {
            const StoreFileFacts f = facts();
            if (f.exists && !f.empty && f.version == 0)
                hint = store + " is not a store (or was written by a build with other key material)";
            else if (f.authenticated() && !situation.keyGiven)
                hint = store + " is an authenticated store: it needs --key-file with the key it was written under";
            else if (f.authenticated())
                hint = store + " is damaged or was written under another key (the two cannot be told apart)";
            else if (situation.keyGiven && !situation.acceptOld)
                hint = store + " was written without a key: --accept-old-stores reads it and migrates it to the key "
                               "at its next save";
            else if (situation.keyGiven)
                hint = store + " was written without a key in a form that is never migrated (its data section is "
                               "not encrypted the way this library writes it), or it is damaged";
            else
                hint = store + " is damaged, or was written by a build with other key material";
            break;
        }
        case KVR_ERR_INVALID_PARAMETER: {
            const StoreFileFacts f = facts();
            if (f.authenticated() && !f.model.empty())
                hint = store + " holds " + f.model + " fingers (its header records the model)";
            break;
        }
        case KVR_ERR_WRITE: hint = "check that the folder of " + store + " can be written"; break;
        case KVR_ERR_NO_DATA:
            if (situation.call == StoreCall::Query) hint = "the store holds no finger";
            break;
        default: break;
    }
    return describeIn(code, situation.call) + (hint.empty() ? "" : "; " + hint);
}

}  // namespace kvrtool
