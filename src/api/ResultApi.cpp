// KVR_VerifyWithResult, KVR_VerifyFinger, KVR_EnrolWithResult and
// KVR_SetEnrolReadyCoverage: argument checks, the shared flows with a report,
// and the copy of the report into the host's record.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "api/ApiSupport.h"
#include "api/EnrolmentFlow.h"
#include "api/FlowReports.h"
#include "template/StoreLock.h"

namespace kvr {
namespace {

// The record must hold its size and its outcome.
constexpr uint32_t kLeastRecordSize = 8;

// Copies the library's record into the host's: every whole field that lies
// within the host's size, never the size field itself. Both records consist
// of 4-byte fields only, so a field ends at every multiple of 4.
template <class Record>
void copyRecord(const Record& filled, Record* host) {
    // The byte copy below rests on these three facts: a length that is a multiple of 4, and a
    // 4-byte size field at offset 0. A record type that breaks one of them fails to compile.
    static_assert(sizeof(Record) % 4 == 0 && offsetof(Record, size) == 0 && sizeof(filled.size) == 4);
    // The smaller of the two sizes, rounded down to whole fields: a host size of 30 gives 28, so
    // bytes 4 to 27 are written and the cut field stays as the host left it. A host size above
    // sizeof(Record) is capped, so nothing is read past the library's record.
    const size_t room = std::min<size_t>(host->size, sizeof(Record)) / 4 * 4;
    // Leaves early when only the size field would fit; below 4 the unsigned subtraction in the
    // copy would wrap to a huge length.
    if (room <= sizeof(uint32_t)) return;
    std::memcpy(reinterpret_cast<unsigned char*>(host) + sizeof(uint32_t),
                reinterpret_cast<const unsigned char*>(&filled) + sizeof(uint32_t), room - sizeof(uint32_t));
}

void writeTouch(const TouchReport& touch, int32_t& passed, int32_t& foreground, int32_t& contrast,
                int32_t& ridges) {
    passed = touch.passed ? 1 : 0;
    foreground = touch.measures.foregroundPercent;
    contrast = touch.measures.contrast;
    ridges = touch.measures.ridgePercent;
}

// The size field stays 0 here, which does no harm because copyRecord skips it.
KvrVerifyResult toRecord(const VerifyReport& report) {
    KvrVerifyResult r{};
    r.outcome = report.outcome;
    r.finger = report.finger;
    r.score = report.score;
    r.threshold = report.threshold;
    r.otherScore = report.otherScore;
    r.fingersCompared = report.fingersCompared;
    r.samplesCompared = report.samplesCompared;
    writeTouch(report.touch, r.touchPassed, r.foregroundPercent, r.ridgeContrast, r.ridgePercent);
    return r;
}

KvrEnrolResult toRecord(const EnrolReport& report, int32_t readyCoverage) {
    KvrEnrolResult r{};
    r.outcome = report.outcome;
    r.coverage = report.coverage;
    r.addedPercent = report.addedPercent;
    r.merged = report.merged ? 1 : 0;
    r.nearDuplicate = report.nearDuplicate ? 1 : 0;
    r.readyCoverage = readyCoverage;
    // Ready needs an enrolled touch in this very call: with a limit of 80, coverage 80 after an
    // enrolment gives 1, while coverage 90 with any other outcome gives 0.
    r.ready = report.outcome == KVR_OUTCOME_ENROLLED && report.coverage >= readyCoverage ? 1 : 0;
    writeTouch(report.touch, r.touchPassed, r.foregroundPercent, r.ridgeContrast, r.ridgePercent);
    return r;
}

// The checks every new call makes before it reads the store.
int32_t checkArguments(::SensorContext* context, const uint8_t* capture, int32_t size, const TemplateStoreDesc* store,
                       const void* result, uint32_t resultSize, bool enrolling) {
    // Pointers come before the record size, so a null result is reported as a null pointer
    // although its size was passed as 0.
    if (!context || !store || !capture || !result) return KVR_ERR_NULL_POINTER;
    if (resultSize < kLeastRecordSize) return KVR_ERR_INVALID_PARAMETER;
    const int32_t r = checkStoreRecord(*store, enrolling);
    if (r != 0) return r;
    // The capture must have exactly the context's frame size. A faulty store record is reported
    // first when both are wrong.
    if (size != fromHandle(context)->frameSize()) return KVR_ERR_INVALID_PARAMETER;
    return 0;
}

// Serves both verification exports. With claimed false the finger number is ignored, here and in
// verifyTouch.
int32_t verifyWithRecord(::SensorContext* handle, const uint8_t* capture, int32_t size, TemplateStoreDesc* store,
                         KvrVerifyResult* result, bool claimed, int32_t finger) {
    const int32_t r = checkArguments(handle, capture, size, store, result, result ? result->size : 0, false);
    if (r != 0) return r;
    if (claimed && finger < 0) return KVR_ERR_INVALID_PARAMETER;
    return guarded([&] {
        SensorContext& context = *fromHandle(handle);
        VerifyReport report;
        VerifyRequest request;
        request.checkTouch = true;
        request.claimed = claimed;
        request.claimedFinger = finger;
        request.report = &report;
        // An adaptive verification may merge the touch into the winner's samples and save the
        // store, so it needs the lock for a change; otherwise reading is enough.
        const StoreUse use = context.adaptiveVerify != 0 ? StoreUse::Change : StoreUse::Read;
        const int32_t outcome = withStoreLock(*store, context.backupTemplatePolicy, use,
                                              [&] { return verifyTouch(context, capture, size, *store, request); });
        // An absent claimed finger is an argument error: the record stays.
        if (outcome == KVR_ERR_FINGER_NOT_FOUND && claimed) return outcome;
        // verifyTouch fills in the report's outcome itself before it returns these two codes.
        // Other errors leave it earlier, for example when the store holds no finger, so their code
        // becomes the outcome.
        if (outcome < 0 && outcome != KVR_ERR_NO_MATCH && outcome != KVR_ERR_POOR_TOUCH) report.outcome = outcome;
        // The record is written on failures too, so the host can read the outcome from it as well
        // as from the return value.
        copyRecord(toRecord(report), result);
        return outcome;
    });
}

}  // namespace
}  // namespace kvr

extern "C" {

KVR_API int32_t KVR_VerifyWithResult(SensorContext* context, const uint8_t* capture, int32_t size,
                                     TemplateStoreDesc* store, KvrVerifyResult* result) {
    return kvr::verifyWithRecord(context, capture, size, store, result, false, 0);
}

KVR_API int32_t KVR_VerifyFinger(SensorContext* context, const uint8_t* capture, int32_t size, int32_t finger,
                                 TemplateStoreDesc* store, KvrVerifyResult* result) {
    return kvr::verifyWithRecord(context, capture, size, store, result, true, finger);
}

// Follows the same path as verifyWithRecord: arguments first, then the flow with a report, then
// the copy. The touch check is always on here.
KVR_API int32_t KVR_EnrolWithResult(SensorContext* context, const uint8_t* capture, int32_t size, int32_t finger,
                                    TemplateStoreDesc* store, KvrEnrolResult* result) {
    // Under the right-sized rule the flow checks the room once the store is open.
    const bool chunkRule = context && !kvr::fromHandle(context)->rightSized();
    const int32_t r =
        kvr::checkArguments(context, capture, size, store, result, result ? result->size : 0, chunkRule);
    if (r != 0) return r;
    if (finger < 0) return KVR_ERR_INVALID_PARAMETER;
    return kvr::guarded([&] {
        kvr::SensorContext& ctx = *kvr::fromHandle(context);
        kvr::EnrolReport report;
        kvr::EnrolRequest request;
        request.checkTouch = true;
        request.report = &report;
        const int32_t outcome = kvr::enrolTouch(ctx, capture, size, finger, *store, request);
        // For these two codes the report keeps the outcome that the flow left in it; any other
        // negative code replaces it.
        if (outcome < 0 && outcome != KVR_ERR_POOR_TOUCH && outcome != KVR_ERR_NO_DATA) report.outcome = outcome;
        // The ready limit is taken from the context after the flow, and the record is written
        // whether the touch was enrolled or not.
        kvr::copyRecord(kvr::toRecord(report, ctx.enrolReadyCoverage), result);
        return outcome;
    });
}

KVR_API int32_t KVR_SetEnrolReadyCoverage(SensorContext* context, int32_t percent) {
    if (!context) return KVR_ERR_NULL_POINTER;
    // Both ends, 1 and 10000, are accepted; a refused value leaves the former limit in place.
    if (percent < 1 || percent > 10000) return KVR_ERR_INVALID_PARAMETER;
    kvr::fromHandle(context)->enrolReadyCoverage = percent;
    return 0;
}

}  // extern "C"
