/*
 * Turns the library's integer status codes into text for messages, all from one table that pairs a
 * code with its name and meaning. A linear search serves both lookups, and a code the table lacks
 * gets fixed fallback text instead of a null pointer. The longer descriptions are built on those
 * lookups, and the store variant appends a hint that depends on the code and the store's path.
 * Names and meanings are string literals, so callers may keep the pointers and must not free them.
 */
#include "ErrorText.h"

#include "kvr.h"

namespace kvrtool {
namespace {

struct ErrorText {
    int32_t code;
    const char* name;
    const char* meaning;
};

// A code without a row here is reported as "unknown error". If two rows shared a code, the first
// would win.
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
     "an argument value is out of range, or the store is of another sensor model"},
    {KVR_ERR_EMPTY_SAMPLE, "KVR_ERR_EMPTY_SAMPLE", "a stored sample has no keypoints"},
    {KVR_ERR_POOR_TOUCH, "KVR_ERR_POOR_TOUCH", "the touch shows no usable finger: touch again"},
};

// Null means the code has no row; both callers test for it before reading a field.
const ErrorText* find(int32_t code) {
    for (const ErrorText& e : kErrors)
        if (e.code == code) return &e;
    return nullptr;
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

std::string describeStoreError(int32_t code, const std::string& storePath) {
    const std::string store = "'" + storePath + "'";
    // Stays empty for codes without a case below, and the result is then exactly describeError's
    // text, with no "; " after it.
    std::string hint;
    switch (code) {
        case KVR_ERR_NO_TEMPLATE: hint = "there is no store at " + store + " yet (enrol a finger first)"; break;
        case KVR_ERR_BAD_TEMPLATE:
            hint = store + " is not a store this build can read: damaged, not a store, or written with other key "
                           "material";
            break;
        case KVR_ERR_WRITE: hint = "check that the folder of " + store + " can be written"; break;
        case KVR_ERR_NO_DATA: hint = "the store holds no finger"; break;
        default: break;
    }
    return describeError(code) + (hint.empty() ? "" : "; " + hint);
}

}  // namespace kvrtool
