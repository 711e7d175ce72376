/*
 * Builds JSON text by appending to one string and decides on separators just before each key or
 * value is written. Keys, scalars and opening brackets all pass through beforeValue, which looks
 * at the stack of open brackets and at the flag left by the last key. Texts are quoted byte by
 * byte with a UTF-8 check. Callers must balance begin and end calls and write a key before each
 * value of an object.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace kvrtool {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and values beyond U+10FFFF included).
size_t utf8SequenceLength(std::string_view text, size_t i) {
    // Plain char may be signed: byte 0xC3 would then compare as -61 and miss the ranges below.
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t n;
    uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to text[i + n - 1].
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        // Bytes C3 A9: the lead leaves 3, and 3 * 64 + 0x29 gives 233, which is U+00E9.
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string jsonQuote(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8SequenceLength(text, i);
            if (n == 0) {
                // Moves on by one byte only, so a valid character right after a broken sequence is
                // kept.
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

void JsonWriter::beforeValue() {
    // The value after a key belongs to the same member and takes no comma.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!open_.empty()) {
        // For [1, 2] the 1 finds false and sets the flag; the 2 finds true and puts the comma
        // first.
        if (open_.back()) out_ += ", ";
        open_.back() = true;
    }
}

JsonWriter& JsonWriter::raw(std::string_view token) {
    beforeValue();
    out_ += token;
    return *this;
}

JsonWriter& JsonWriter::open(char bracket) {
    raw(std::string_view(&bracket, 1));
    // Pushed only after raw, whose beforeValue must mark the enclosing bracket and not the new
    // one.
    open_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    // Needs an open bracket, as pop_back on an empty vector is undefined.
    open_.pop_back();
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::beginObject() { return open('{'); }
JsonWriter& JsonWriter::endObject() { return close('}'); }
JsonWriter& JsonWriter::beginArray() { return open('['); }
JsonWriter& JsonWriter::endArray() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    out_ += jsonQuote(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) { return raw(jsonQuote(text)); }

JsonWriter& JsonWriter::value(bool truth) { return raw(truth ? "true" : "false"); }

namespace {

// The shortest text that reads back as `number`; empty when it is not finite.
template <typename Float>
std::string shortest(Float number) {
    if (!std::isfinite(number)) return {};
    // The longest double, such as -2.2250738585072014e-308, takes 24 characters, so the buffer
    // always suffices.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, static_cast<size_t>(result.ptr - buffer));
}

}  // namespace

JsonWriter& JsonWriter::value(double number) {
    const std::string text = shortest(number);
    return text.empty() ? null() : raw(text);
}

JsonWriter& JsonWriter::value(float number) {
    const std::string text = shortest(number);
    return text.empty() ? null() : raw(text);
}

JsonWriter& JsonWriter::null() { return raw("null"); }

}  // namespace kvrtool
