// File-level mechanics of file template stores: creating missing directories
// of a store path, copying a template file over another (backup and restore),
// and replacing a file without ever leaving a half-written one behind.
// Template::open and Template::save call them.
//
// Every file written here goes to a temporary file beside its target (mode
// 0600: templates hold biometric data), is flushed and synced, and is then
// renamed over the target, so a failure keeps what was stored before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

inline constexpr uint32_t kStoreDirectoryMode = 0755;
inline constexpr uint32_t kTemplateFileMode = 0600;

// 0 when `path` is a directory or was created (also when another process made
// it in between); -60003 when it cannot be made or exists as something else
// (errno is then ENOTDIR).
int32_t makeDirectory(const std::string& path, uint32_t mode);

// Creates every missing directory along `path` ('/'-separated; empty parts
// and drive designators such as "C:" are skipped), then `path` itself.
// 0 or -60003. An empty path has nothing to make. With `created`, the
// directories this call made are appended in the order they were made, also
// when it fails, so that the caller can take them back.
int32_t makePath(const std::string& path, uint32_t mode, std::vector<std::string>* created = nullptr);

// Removes directories recorded by makePath, last made first; a directory that
// is no longer empty stays.
void removeDirectories(const std::vector<std::string>& created);

// Whether a store file may be read or replaced at `path`: 0 when it names a
// regular file or nothing; -60003 for a directory, a device, a FIFO or a
// socket, without opening it. A symbolic link is followed only when the
// calling user or root owns it, else -60003: the link the path ends in, each
// link of a chain, and every link among the folders on the way.
int32_t checkStorePath(const std::string& path);

// The file a replacement of `target` must land on: the regular file a
// symbolic link names, else `target` itself.
std::string resolvedTarget(const std::string& target);

// Removes temporary files that replacements of `target` left behind when a
// process died mid-save ("<target>.tmp-XXXXXX"). Callers hold the store lock.
void removeStaleTemporaries(const std::string& target);

// Keeps the bytes of `path` under a new name "<path>.damaged-YYYYMMDDTHHMMSSZ"
// (UTC; "-2", "-3", ... follow when that name is taken, so an earlier one is
// never overwritten). `path` itself stays in place. 0 or -60003.
int32_t keepDamagedCopy(const std::string& path, std::string& copy);

// Writes `bytes` to every target as one change: all of them are written to
// temporary files and synced first, then renamed over their targets in
// order; when a rename fails, the targets renamed before it get their earlier
// files back. So either every target holds `bytes` (0) or every target holds
// what it held before (-60003).
int32_t replaceFiles(const std::vector<std::string>& targets, const std::vector<uint8_t>& bytes);

// The directory part of a store path (text before the last '/'), and whether
// there is one.
bool directoryOf(const std::string& path, std::string& directory);

// Replaces `destination` by a copy of `source`. 0; -60000 when the source
// cannot be opened; -60003 when a directory or the copy cannot be written.
// Equal path texts are a no-op.
int32_t copyFile(const std::string& source, const std::string& destination);

// A temporary file beside a target, renamed over the target by commit().
// Destroying an uncommitted one removes the temporary file. A target that is
// a symbolic link is replaced where the link points, as writing through the
// link would.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the empty temporary file (mode 0600). 0 or -60003.
    int32_t create();
    const std::string& temporaryPath() const { return temporary_; }
    // Descriptor of the temporary file, open for writing; -1 before create().
    int descriptor() const { return fd_; }
    // The file the rename will replace (a symbolic link's target).
    const std::string& target() const { return target_; }
    // Syncs and closes the temporary file. 0 or -60003.
    int32_t sync();
    // Syncs the temporary file, renames it over the target and syncs the
    // folder. 0 or -60003 (the target then stays as it was).
    int32_t commit();

private:
    void discard();

    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
    bool synced_ = false;
};

}  // namespace kvr
