/*
 * Recognises image files by their first bytes, reads their size, decodes them to grey through
 * stb_image, and maps model names to frame sizes and back. loadGreyImage starts with
 * readImageHeader, so the signature, the dimensions and, for PNM and BMP, the file length are
 * checked before any pixels are decoded. Failures return false with a message that starts with the
 * quoted path, and the output structures are filled only on success.
 */
#include "ImageFile.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <stb_image.h>

namespace kvrtool {
namespace {

struct ModelSize {
    const char* name;
    int32_t width, height;
};
// Names must be lower case, because modelSize lowers the request before comparing. A new entry
// also needs changes in expectedSizes and in the messages and the 88 pixel limit of chooseSize,
// which spell these values out.
constexpr ModelSize kModels[] = {{"vq20c", 88, 88}, {"vq40c", 160, 160}, {"vq60c", 96, 176}};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct Signature {
    std::string_view bytes;
    const char* format;
};
// The formats stb_image decodes that can be told by their first bytes.
constexpr Signature kSignatures[] = {
    {std::string_view("\x89PNG\r\n\x1a\n", 8), "PNG"},
    {std::string_view("\xff\xd8\xff", 3), "JPEG"},
    {"GIF87a", "GIF"},
    {"GIF89a", "GIF"},
    {"BM", "BMP"},
    {"P5", "PGM"},
    {"P6", "PPM"},
};
// Must be no less than the longest signature, the 8 bytes of PNG; with a shorter read that entry
// could not match.
constexpr size_t kLongestSignature = 8;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Decoder reasons that mean the data stopped early.
bool meansTruncated(const char* reason) {
    if (!reason) return false;
    // Searched as case-sensitive substrings of the decoder's reason, hence both "eof" and "EOF".
    static const char* kWords[] = {"outofdata", "eof", "EOF", "truncated", "premature", "not enough", "short"};
    for (const char* w : kWords)
        if (std::strstr(reason, w)) return true;
    return false;
}

// Opens `path` for reading after checking what it is. Null and a reason in
// words when it cannot be an image file.
FilePtr openImageFile(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = quoted(path) + ": " + (errno == ENOENT ? std::string("no such file") : std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = quoted(path) + " is a directory, not an image file";
        return nullptr;
    }
    // Pipes and devices stop here, before fopen could block on them; the later rewinds and the
    // size taken by seeking also need a regular file.
    if (!S_ISREG(st.st_mode)) {
        error = quoted(path) + " is not a regular file";
        return nullptr;
    }
    if (st.st_size == 0) {
        error = quoted(path) + " is empty";
        return nullptr;
    }
    // stat needs no read permission on the file itself, so a permission error first shows up here.
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) error = quoted(path) + ": " + std::strerror(errno);
    return file;
}

// Bytes of pixel data a binary PNM header announces, or -1 when the header
// cannot be read (the decoder then reports it).
int64_t pnmDataEnd(FILE* file) {
    std::rewind(file);
    // Skips the 'P'; the next byte is the digit that tells colour from grey.
    int c = std::fgetc(file);
    c = std::fgetc(file);
    const int channels = c == '6' ? 3 : 1;
    // Width, height and maximum sample value, in file order.
    int64_t fields[3] = {};
    for (int64_t& field : fields) {
        c = std::fgetc(file);
        while (c == '#' || std::isspace(c)) {
            if (c == '#')
                while (c != '\n' && c != EOF) c = std::fgetc(file);
            c = std::fgetc(file);
        }
        if (!std::isdigit(c)) return -1;
        // Stops growing at 1000000, so a field has at most seven digits and the product below fits
        // in 64 bits. An eighth digit is left in c and fails the whitespace test, giving -1.
        while (std::isdigit(c) && field < 1000000) {
            field = field * 10 + (c - '0');
            c = std::fgetc(file);
        }
        if (!std::isspace(c)) return -1;
    }
    const int64_t start = std::ftell(file);  // one whitespace byte follows the header
    // A file offset, header included. "P5", "88 88" and "255" on three lines take 13 bytes, so the
    // end is 13 + 88 * 88 = 7757. Samples take two bytes when the maximum is above 255.
    return start + fields[0] * fields[1] * channels * (fields[2] > 255 ? 2 : 1);
}

// Reads n bytes, at most 4, lowest byte first: 0x58 0x00 gives 88.
uint32_t little(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// End of the pixel rows of an uncompressed BMP, or -1 when the data is
// compressed or the header cannot be read (the decoder then judges it).
int64_t bmpDataEnd(FILE* file) {
    std::rewind(file);
    // Thirty bytes reach to the end of the bit depth in the longer header; the compression field
    // is the next four, read below. The 12-byte info header has 16-bit sizes and no compression
    // field.
    uint8_t h[30] = {};
    if (std::fread(h, 1, sizeof h, file) != sizeof h) return -1;
    const int64_t offset = little(h + 10, 4);
    const uint32_t infoSize = little(h + 14, 4);
    int64_t width, height, bits;
    if (infoSize == 12) {
        width = little(h + 18, 2);
        height = little(h + 20, 2);
        bits = little(h + 24, 2);
    } else {
        uint8_t more[4] = {};
        if (std::fread(more, 1, sizeof more, file) != sizeof more) return -1;
        const uint32_t compression = little(more, 4);
        // 0 is plain rows and 3 is rows with colour masks; both store uncompressed pixels, so the
        // length can be computed.
        if (compression != 0 && compression != 3) return -1;
        width = static_cast<int32_t>(little(h + 18, 4));
        height = static_cast<int32_t>(little(h + 22, 4));
        bits = little(h + 28, 2);
    }
    // A negative height marks rows stored top-down; only its magnitude matters for the length.
    if (height < 0) height = -height;
    // Rows are padded to four bytes: 89 pixels of 24 bits are 267 bytes, and (2136 + 31) / 32 * 4
    // gives 268.
    const int64_t stride = (width * bits + 31) / 32 * 4;
    return offset + stride * height;
}

// True when the file holds as many bytes as its header announces, for the
// formats whose decoder does not notice a short file.
bool completeFile(FILE* file, const char* format, int64_t fileSize) {
    const std::string_view f(format);
    int64_t end = -1;
    if (f == "PGM" || f == "PPM")
        end = pnmDataEnd(file);
    else if (f == "BMP")
        end = bmpDataEnd(file);
    // -1 passes, which covers the other formats and headers left to the decoder. Extra bytes after
    // the pixels are accepted.
    return end < 0 || fileSize >= end;
}

}  // namespace

const char* readableFormats() { return "PNG, JPEG, BMP, GIF and binary PGM or PPM (P5, P6)"; }

bool readImageHeader(const std::string& path, ImageHeader& header, std::string& error) {
    FilePtr file = openImageFile(path, error);
    if (!file) return false;
    char start[kLongestSignature] = {};
    // A short file gives n < 8, and head covers only the bytes read, so zero padding is not
    // compared with a signature.
    const size_t n = std::fread(start, 1, sizeof start, file.get());
    const std::string_view head(start, n);
    const char* format = nullptr;
    for (const Signature& s : kSignatures)
        if (head.substr(0, s.bytes.size()) == s.bytes) format = s.format;
    if (!format) {
        const bool plainPnm = n >= 2 && head[0] == 'P' && std::strchr("1234", head[1]);
        if (plainPnm)
            error = quoted(path) + " is a text or one-bit PNM file; kvr reads binary PGM (P5) and PPM (P6)";
        else if (n < 4)
            error = quoted(path) + " is too short to be an image (" + std::to_string(n) + " bytes)";
        else
            error = quoted(path) + " is not in a format kvr reads (" + readableFormats() + ")";
        return false;
    }
    // The signature read moved the position, and stb_image parses from wherever the file stands.
    std::rewind(file.get());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_file(file.get(), &w, &h, &channels) || w < 1 || h < 1) {
        error = quoted(path) + ": its " + format + " header is truncated or damaged, or of a kind kvr does not read";
        return false;
    }
    // Seeks to the end so that ftell gives the file size; the PNM and BMP checks rewind for
    // themselves.
    std::fseek(file.get(), 0, SEEK_END);
    if (!completeFile(file.get(), format, std::ftell(file.get()))) {
        error = quoted(path) + ": its " + format + " data is truncated (the file ends early)";
        return false;
    }
    header.format = format;
    header.width = w;
    header.height = h;
    return true;
}

bool loadGreyImage(const std::string& path, GreyImage& image, std::string& error) {
    ImageHeader header;
    if (!readImageHeader(path, header, error)) return false;
    // Judged from the header, so an oversized image is refused before the decoder allocates its
    // pixels.
    if (header.width > kMaxImageSide || header.height > kMaxImageSide) {
        error = quoted(path) + " is " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                ", larger than kvr reads (at most " + std::to_string(kMaxImageSide) + " pixels a side)";
        return false;
    }
    // Opened again because readImageHeader closed its own handle on return.
    FilePtr file = openImageFile(path, error);
    if (!file) return false;
    int w = 0, h = 0, channels = 0;
    // The last argument asks for one grey byte per pixel whatever the file holds; channels
    // receives the file's own count.
    unsigned char* data = stbi_load_from_file(file.get(), &w, &h, &channels, 1);
    if (!data) {
        error = quoted(path) + ": its " + header.format + " data is " +
                (meansTruncated(stbi_failure_reason()) ? "truncated (the file ends early)"
                                                       : "damaged and cannot be decoded");
        return false;
    }
    // Frees the decoder's buffer on both returns below; image.pixels gets its own copy.
    std::unique_ptr<unsigned char, void (*)(void*)> owned(data, stbi_image_free);
    // The file was opened twice and may have changed in between; the size limit was checked only
    // against the first reading.
    if (w != header.width || h != header.height) {
        error = quoted(path) + ": its " + header.format + " data does not match its header";
        return false;
    }
    image.width = w;
    image.height = h;
    image.pixels.assign(data, data + static_cast<size_t>(w) * h);
    return true;
}

// Exact match with no rotation: 96x176 gives vq60c, 176x96 gives null.
const char* modelForSize(int32_t width, int32_t height) {
    for (const ModelSize& m : kModels)
        if (m.width == width && m.height == height) return m.name;
    return nullptr;
}

// Ignores case; width and height are left as they were when the name is unknown.
bool modelSize(const std::string& model, int32_t& width, int32_t& height) {
    std::string lower;
    for (char c : model) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const ModelSize& m : kModels) {
        if (lower == m.name) {
            width = m.width;
            height = m.height;
            return true;
        }
    }
    return false;
}

std::string expectedSizes() { return "88x88 (vq20c), 160x160 (vq40c) or 96x176 (vq60c)"; }

}  // namespace kvrtool
