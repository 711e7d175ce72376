#include "template/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

// Where a replacement of `target` must land: the file a symbolic link names.
std::string resolvedTarget(const std::string& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    char* real = ::realpath(target.c_str(), nullptr);
    if (!real) return target;  // a dangling link is replaced itself
    std::string resolved(real);
    std::free(real);
    return resolved;
}

}  // namespace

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

int32_t makePath(const std::string& path, uint32_t mode) {
    if (path.empty()) return 0;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (prefix.empty() || prefix.back() == ':' || prefix.back() == '/') continue;
        const int32_t r = makeDirectory(prefix, mode);
        if (r != 0) return r;
    }
    return makeDirectory(path, mode);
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

int32_t ReplacementFile::commit() {
    if (fd_ < 0) return KVR_ERR_WRITE;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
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
