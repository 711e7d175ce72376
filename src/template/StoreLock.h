// StoreLock: one exported call's hold on a file store, so that two processes
// or threads working on one store never lose each other's updates.
//
// The lock is an advisory flock on "PATH.lock" beside the store's main file
// (beside the file a symbolic link names): shared for calls that only read,
// exclusive for calls that may save, held from before the store is opened
// until after it is saved. Waiting for it is bounded by storeLockWait()
// (10 seconds); a call that cannot get it in time fails with -60003 and
// changes nothing. Acquiring also checks the store's paths (regular file or
// nothing) and, for changing calls, makes the store's missing directories;
// a call that fails takes back what it created here (directories, and a lock
// file beside a store that still does not exist or did not read as a store). Memory stores need none
// of this: every operation is a no-op for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kvr.h"

namespace kvr {

enum class StoreUse { Read, Change };

// The longest a call waits for the lock of its store.
std::chrono::milliseconds storeLockWait();
// Tests shorten the wait to see a timeout quickly.
void setStoreLockWait(std::chrono::milliseconds wait);

class StoreLock {
public:
    StoreLock(const TemplateStoreDesc& store, int32_t backupPolicy, StoreUse use);
    // Releases the lock; a call that never reached finish() counts as failed.
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // 0; -60003 when a path names something other than a regular file, the
    // lock file or a directory cannot be made (changing calls), or the wait
    // ran out. A reading call where no lock file can be made (a read-only
    // place) reads without one: nobody can write there either.
    int32_t acquire();
    // Ends the call with its result, which is returned unchanged: a negative
    // one first takes back what acquire() created.
    int32_t finish(int32_t result);

private:
    int32_t lockOnce(bool& retry);
    void release(bool failed, bool noStoreRead = false);

    bool fileStore_ = false;
    std::string mainPath_;
    std::string backupPath_;
    bool checkBackup_ = false;
    StoreUse use_;
    std::string lockPath_;
    int fd_ = -1;
    bool createdLockFile_ = false;
    bool finished_ = false;
    std::vector<std::string> createdDirectories_;
    std::chrono::steady_clock::time_point deadline_;
};

// Runs `body` (returning an int32 result) while holding the lock of `store`.
template <class Body>
int32_t withStoreLock(const TemplateStoreDesc& store, int32_t backupPolicy, StoreUse use, Body&& body) {
    StoreLock lock(store, backupPolicy, use);
    const int32_t r = lock.acquire();
    if (r != 0) return r;
    return lock.finish(body());
}

}  // namespace kvr
