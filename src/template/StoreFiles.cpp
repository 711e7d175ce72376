#include "template/StoreFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "kvr.h"

namespace kvr {
namespace {

constexpr size_t kCopyChunk = 4096;

// Writes all bytes to a descriptor, resuming after partial writes.
bool writeFully(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void syncDirectory(const std::string& file) {
    std::string directory;
    const char* where = ".";
    if (directoryOf(file, directory)) where = directory.empty() ? "/" : directory.c_str();
    const int fd = ::open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // durability of the rename; its failure does not undo it
    ::close(fd);
}

constexpr int kMaxLinkHops = 40;  // as the kernel allows before ELOOP
constexpr char kTemporaryInfix[] = ".tmp-";
constexpr size_t kTemporaryTail = 6;  // the XXXXXX of mkostemp
constexpr int kMaxDamagedNames = 100;

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOrDot(const std::string& path) {
    std::string directory;
    if (!directoryOf(path, directory)) return ".";
    return directory.empty() ? "/" : directory;
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Creates `copy` (which must not exist) with the bytes of `source`: a hard
// link where the file system has them, else a copy synced to disk.
// 0, EEXIST when `copy` exists, or another errno value.
int keepUnder(const std::string& source, const std::string& copy) {
    if (::link(source.c_str(), copy.c_str()) == 0) return 0;
    if (errno == EEXIST || errno == ENOENT) return errno;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kTemplateFileMode);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    std::vector<uint8_t> chunk(kCopyChunk);
    bool sound = true;
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sound = n == 0;
            break;
        }
        if (!writeFully(out, chunk.data(), static_cast<size_t>(n))) {
            sound = false;
            break;
        }
    }
    sound = ::fsync(out) == 0 && sound;
    ::close(in);
    if (::close(out) != 0) sound = false;
    if (sound) return 0;
    ::unlink(copy.c_str());
    return EIO;
}

// A name "<target>.tmp-XXXXXX" that is free now, for a kept copy; stale
// temporary files are recognised by this pattern.
std::string freeTemporaryName(const std::string& target, uint32_t attempt) {
    static std::atomic<uint32_t> counter{0};
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t v = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(std::time(nullptr)) * 2654435761u ^
                 (counter.fetch_add(1) + attempt * 7919u);
    std::string name = target + kTemporaryInfix;
    for (size_t i = 0; i < kTemporaryTail; ++i, v /= 36) name.push_back(kDigits[v % 36]);
    return name;
}

// Keeps the present file of `target` under a temporary name, so that a
// replacement can be undone. Empty when there is nothing to keep; false when
// it cannot be kept.
bool keepForUndo(const std::string& target, std::string& kept) {
    kept.clear();
    if (!isRegularFile(target)) return true;
    for (uint32_t attempt = 0; attempt < 16; ++attempt) {
        const std::string name = freeTemporaryName(target, attempt);
        const int r = keepUnder(target, name);
        if (r == 0) {
            kept = name;
            return true;
        }
        if (r != EEXIST) return false;
    }
    return false;
}

}  // namespace

std::string resolvedTarget(const std::string& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    char* real = ::realpath(target.c_str(), nullptr);
    if (!real) return target;  // a dangling link is replaced itself
    std::string resolved(real);
    std::free(real);
    return resolved;
}

namespace {

// The '/'-separated parts of a path, without empty and "." parts, appended
// in order.
void appendParts(const std::string& path, std::deque<std::string>& parts, std::deque<std::string>::iterator at) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") found.push_back(std::move(part));
        start = end + 1;
    }
    parts.insert(at, found.begin(), found.end());
}

// The parent of a path that holds no links: its text before the last part
// ("/" stays "/"; a relative path that is empty or ends in ".." gets one more).
std::string parentOf(const std::string& resolved) {
    if (resolved == "/") return resolved;
    const bool upward =
        resolved == ".." || (resolved.size() > 2 && resolved.compare(resolved.size() - 3, 3, "/..") == 0);
    if (resolved.empty()) return "..";
    if (upward) return resolved + "/..";
    const size_t slash = resolved.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : resolved.substr(0, slash);
}

}  // namespace

int32_t checkStorePath(const std::string& path) {
    // Walks the path part by part as the kernel resolves it, so that the
    // owner rule for links holds for every directory on the way as well as
    // for the file itself: a link someone else planted anywhere along the
    // path must not redirect our reads and writes.
    std::deque<std::string> parts;
    appendParts(path, parts, parts.end());
    std::string resolved = !path.empty() && path[0] == '/' ? "/" : "";
    int hops = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == "..") {
            resolved = parentOf(resolved);
            continue;
        }
        const std::string candidate =
            resolved.empty() ? part : (resolved == "/" ? "/" + part : resolved + "/" + part);
        struct stat info {};
        // Nothing there, or nothing reachable: opening or creating it gives
        // the answer.
        if (::lstat(candidate.c_str(), &info) != 0) return 0;
        if (S_ISLNK(info.st_mode)) {
            if (info.st_uid != ::geteuid() && info.st_uid != 0) return KVR_ERR_WRITE;
            if (++hops > kMaxLinkHops) return KVR_ERR_WRITE;  // a loop of links
            std::vector<char> text(PATH_MAX + 1);
            const ssize_t n = ::readlink(candidate.c_str(), text.data(), text.size() - 1);
            if (n <= 0) return KVR_ERR_WRITE;
            const std::string link(text.data(), static_cast<size_t>(n));
            // The link's text takes its place, from the root or from the
            // folder that holds the link.
            if (link[0] == '/') resolved.assign(1, '/');
            appendParts(link, parts, parts.begin());
            continue;
        }
        if (parts.empty()) return S_ISREG(info.st_mode) ? 0 : KVR_ERR_WRITE;
        // Something other than a folder on the way: opening fails by itself.
        if (!S_ISDIR(info.st_mode)) return 0;
        resolved = candidate;
    }
    // The path named a folder (or the root, or nothing at all).
    return path.empty() ? 0 : KVR_ERR_WRITE;
}

void removeStaleTemporaries(const std::string& target) {
    const std::string where = resolvedTarget(target);
    const std::string directory = directoryOrDot(where);
    const std::string prefix = baseName(where) + kTemporaryInfix;
    DIR* folder = ::opendir(directory.c_str());
    if (!folder) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + kTemporaryTail && name.compare(0, prefix.size(), prefix) == 0)
            stale.push_back(directory + "/" + name);
    }
    ::closedir(folder);
    for (const std::string& file : stale)
        if (isRegularFile(file)) ::unlink(file.c_str());
}

int32_t keepDamagedCopy(const std::string& path, std::string& copy) {
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    char stamp[32] = {};
    if (!::gmtime_r(&now, &utc) || std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc) == 0)
        return KVR_ERR_WRITE;
    const std::string source = resolvedTarget(path);
    const std::string base = path + ".damaged-" + stamp;
    for (int n = 1; n <= kMaxDamagedNames; ++n) {
        copy = n == 1 ? base : base + "-" + std::to_string(n);
        const int r = keepUnder(source, copy);
        if (r == 0) {
            syncDirectory(copy);
            return 0;
        }
        if (r != EEXIST) break;
    }
    copy.clear();
    return KVR_ERR_WRITE;
}

int32_t replaceFiles(const std::vector<std::string>& targets, const std::vector<uint8_t>& bytes) {
    std::vector<std::unique_ptr<ReplacementFile>> files;
    for (const std::string& target : targets) {
        auto file = std::make_unique<ReplacementFile>(target);
        if (file->create() != 0 || !writeFully(file->descriptor(), bytes.data(), bytes.size()) || file->sync() != 0)
            return KVR_ERR_WRITE;
        files.push_back(std::move(file));
    }
    // Every target but the last keeps its present file until all are in place.
    std::vector<std::string> kept(files.size());
    const auto dropKept = [&] {
        for (const std::string& k : kept)
            if (!k.empty()) ::unlink(k.c_str());
    };
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        if (!keepForUndo(files[i]->target(), kept[i])) {
            dropKept();
            return KVR_ERR_WRITE;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i]->commit() == 0) continue;
        for (size_t j = i; j-- > 0;) {
            const std::string& target = files[j]->target();
            if (kept[j].empty()) {
                ::unlink(target.c_str());
            } else if (std::rename(kept[j].c_str(), target.c_str()) == 0) {
                kept[j].clear();
            }
        }
        dropKept();
        return KVR_ERR_WRITE;
    }
    dropKept();
    return 0;
}

int32_t makeDirectory(const std::string& path, uint32_t mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return 0;
        errno = ENOTDIR;
        return KVR_ERR_WRITE;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) return 0;
    return KVR_ERR_WRITE;
}

namespace {

// makeDirectory that notes a directory it made itself.
int32_t makeNotedDirectory(const std::string& path, uint32_t mode, std::vector<std::string>* created) {
    if (!created) return makeDirectory(path, mode);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return makeDirectory(path, mode);
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) {
        created->push_back(path);
        return 0;
    }
    return errno == EEXIST ? makeDirectory(path, mode) : KVR_ERR_WRITE;
}

}  // namespace

int32_t makePath(const std::string& path, uint32_t mode, std::vector<std::string>* created) {
    if (path.empty()) return 0;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (prefix.empty() || prefix.back() == ':' || prefix.back() == '/') continue;
        const int32_t r = makeNotedDirectory(prefix, mode, created);
        if (r != 0) return r;
    }
    return makeNotedDirectory(path, mode, created);
}

void removeDirectories(const std::vector<std::string>& created) {
    for (size_t i = created.size(); i-- > 0;) ::rmdir(created[i].c_str());
}

bool directoryOf(const std::string& path, std::string& directory) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    directory = path.substr(0, slash);
    return true;
}

int32_t copyFile(const std::string& source, const std::string& destination) {
    if (source == destination) return 0;
    std::string directory;
    if (directoryOf(destination, directory) && makePath(directory, kStoreDirectoryMode) != 0) return KVR_ERR_WRITE;

    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) return KVR_ERR_NO_TEMPLATE;
    ReplacementFile out(destination);
    if (out.create() != 0) {
        std::fclose(in);
        return KVR_ERR_WRITE;
    }
    std::vector<uint8_t> chunk(kCopyChunk);
    bool sound = true;
    for (;;) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n > 0 && !writeFully(out.descriptor(), chunk.data(), n)) {
            sound = false;
            break;
        }
        if (n < chunk.size()) {
            sound = !std::ferror(in);  // a read error must not pass as a short file
            break;
        }
    }
    std::fclose(in);
    if (!sound) return KVR_ERR_WRITE;
    return out.commit();
}

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {}

ReplacementFile::~ReplacementFile() { discard(); }

int32_t ReplacementFile::create() {
    discard();
    committed_ = false;
    synced_ = false;
    const std::string where = resolvedTarget(target_);
    std::vector<char> name(where.begin(), where.end());
    static constexpr char kSuffix[] = ".tmp-XXXXXX";
    name.insert(name.end(), kSuffix, kSuffix + sizeof kSuffix);  // with the terminator
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return KVR_ERR_WRITE;
    fd_ = fd;
    temporary_.assign(name.data());
    target_ = where;
    if (::fchmod(fd_, static_cast<mode_t>(kTemplateFileMode)) != 0) {
        discard();
        return KVR_ERR_WRITE;
    }
    return 0;
}

int32_t ReplacementFile::sync() {
    if (fd_ < 0) return synced_ ? 0 : KVR_ERR_WRITE;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        discard();
        return KVR_ERR_WRITE;
    }
    synced_ = true;
    return 0;
}

int32_t ReplacementFile::commit() {
    if (sync() != 0 || temporary_.empty()) return KVR_ERR_WRITE;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        discard();
        return KVR_ERR_WRITE;
    }
    committed_ = true;
    temporary_.clear();
    syncDirectory(target_);
    return 0;
}

void ReplacementFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
    temporary_.clear();
}

}  // namespace kvr
