#include "template/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "template/StoreFiles.h"

namespace kvr {
namespace {

constexpr std::chrono::milliseconds kDefaultWait{10000};
std::atomic<int64_t> lockWaitMs{kDefaultWait.count()};

// Polling steps while another call holds the lock.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{20};
// Waiting at the turnstile: a writer passes it as soon as the readers
// crossing it have, so those waiting there look again sooner.
constexpr std::chrono::milliseconds kLongestGatePause{4};

bool sameFile(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The writers' turnstile: a write lock on the first byte of the lock file
// (an open-file-description lock, so threads of one process exclude each
// other as processes do; it is independent of the flock on the whole file).
// A waiting writer holds it while it waits for the flock and readers only
// pass through it, so once a writer waits no new reader gets in: the writer
// waits for the readers already inside, not for an endless stream of new ones.
enum class Gate { kTaken, kBusy, kAbsent };

Gate setGate(int fd, short type) {
#ifdef F_OFD_SETLK
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return Gate::kTaken;
        if (errno == EINTR) continue;
        // A file system without such locks has no turnstile: the flock alone
        // still keeps callers apart.
        return errno == EAGAIN || errno == EACCES ? Gate::kBusy : Gate::kAbsent;
    }
#else
    (void)fd;
    (void)type;
    return Gate::kAbsent;
#endif
}

void openGate(int fd) {
#ifdef F_OFD_SETLK
    setGate(fd, F_UNLCK);
#else
    (void)fd;
#endif
}

}  // namespace

std::chrono::milliseconds storeLockWait() { return std::chrono::milliseconds(lockWaitMs.load()); }

void setStoreLockWait(std::chrono::milliseconds wait) { lockWaitMs.store(wait.count()); }

StoreLock::StoreLock(const TemplateStoreDesc& store, int32_t backupPolicy, StoreUse use) : use_(use) {
    if (store.kind != KVR_STORE_FILE || !store.path) return;
    fileStore_ = true;
    mainPath_ = store.path;
    backupPath_ = mainPath_ + ".bak";
    checkBackup_ = (backupPolicy & 1) != 0;  // only bit 0 reads or writes the backup
}

StoreLock::~StoreLock() { release(!finished_); }

int32_t StoreLock::acquire() {
    if (!fileStore_) return 0;
    if (checkStorePath(mainPath_) != 0 || (checkBackup_ && checkStorePath(backupPath_) != 0)) return KVR_ERR_WRITE;
    lockPath_ = resolvedTarget(mainPath_) + ".lock";
    deadline_ = std::chrono::steady_clock::now() + storeLockWait();
    for (;;) {
        bool retry = false;
        const int32_t r = lockOnce(retry);
        if (r != 0) {
            release(true);
            return r;
        }
        if (!retry) return 0;
        if (std::chrono::steady_clock::now() >= deadline_) {
            release(true);
            return KVR_ERR_WRITE;
        }
    }
}

// One attempt: make the directories, open (or create) the lock file, wait for
// it, and check that the file locked is still the one at the lock path (a
// failed call may have removed it meanwhile; then `retry`).
int32_t StoreLock::lockOnce(bool& retry) {
    const bool changing = use_ == StoreUse::Change;
    std::string directory;
    if (changing && directoryOf(lockPath_, directory) &&
        makePath(directory, kStoreDirectoryMode, &createdDirectories_) != 0)
        return KVR_ERR_WRITE;
    // flock needs no write access to the lock file; a writer's turnstile lock
    // does, so writers open it for writing where they may.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int access = changing ? O_RDWR : O_RDONLY;
    fd_ = ::open(lockPath_.c_str(), kFlags | access);
    if (fd_ < 0 && changing && errno == EACCES) fd_ = ::open(lockPath_.c_str(), kFlags | O_RDONLY);
    bool gated = changing && fd_ >= 0 && (::fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDWR;
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = ::open(lockPath_.c_str(), kFlags | access | O_CREAT | O_EXCL, kTemplateFileMode);
        if (fd_ >= 0) {
            createdLockFile_ = true;
            gated = changing;
        } else if (errno == EEXIST) {
            retry = true;  // another call made it just now
            return 0;
        }
    }
    if (fd_ < 0) {
        // A place where no lock file can be made has no writers either; a
        // lock path that is a link or worse is refused.
        const bool readOnlyPlace = errno == EACCES || errno == EROFS || errno == EPERM || errno == ENOENT;
        return changing || !readOnlyPlace ? KVR_ERR_WRITE : 0;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return KVR_ERR_WRITE;

    const int operation = (changing ? LOCK_EX : LOCK_SH) | LOCK_NB;
    std::chrono::milliseconds pause = kFirstPause;
    // A writer takes the turnstile first and keeps it until its call ends
    // (closing the descriptor drops it); a reader takes it for a moment
    // around each try of the flock, so it never holds it while it waits.
    // A writer that may not write the lock file has no turnstile.
    bool passed = changing && !gated;
    for (;;) {
        if (!passed) {
            const Gate gate = setGate(fd_, changing ? F_WRLCK : F_RDLCK);
            passed = gate != Gate::kBusy;
        }
        if (passed) {
            const bool inside = ::flock(fd_, operation) == 0;
            const int error = errno;
            if (!changing) {
                openGate(fd_);
                passed = false;
            }
            if (inside) break;
            if (error == EINTR) continue;
            if (error != EWOULDBLOCK) return changing ? KVR_ERR_WRITE : 0;
        }
        if (std::chrono::steady_clock::now() >= deadline_) return KVR_ERR_WRITE;
        std::this_thread::sleep_for(pause);
        // Readers and writers waiting at the turnstile look again sooner: it
        // opens as soon as one call ends.
        pause = std::min(pause * 2, changing && passed ? kLongestPause : kLongestGatePause);
    }
    if (sameFile(fd_, lockPath_)) return 0;
    ::close(fd_);
    fd_ = -1;
    createdLockFile_ = false;
    retry = true;
    return 0;
}

int32_t StoreLock::finish(int32_t result) {
    finished_ = true;
    release(result < 0);
    return result;
}

void StoreLock::release(bool failed) {
    if (fd_ >= 0) {
        // A lock file this call made beside a store that still does not
        // exist goes again; it is removed only while held exclusively, and
        // waiters check the file they locked is still in place.
        if (failed && createdLockFile_ && !exists(mainPath_) && !exists(backupPath_) &&
            (use_ == StoreUse::Change || ::flock(fd_, LOCK_EX | LOCK_NB) == 0))
            ::unlink(lockPath_.c_str());
        ::close(fd_);
        fd_ = -1;
    }
    createdLockFile_ = false;
    if (failed) removeDirectories(createdDirectories_);
    createdDirectories_.clear();
}

}  // namespace kvr
