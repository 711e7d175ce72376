// A small JSON writer for the tool's --json output. It places the commas and
// colons itself and escapes every text, so output stays valid for any file
// name: quotes, backslashes and control characters are escaped, and bytes that
// are not valid UTF-8 become U+FFFD.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace kvrtool {

// `text` as a quoted JSON string.
std::string jsonQuote(std::string_view text);

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The name of the next member of the enclosing object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool truth);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JsonWriter& value(T number) {
        return raw(std::to_string(number));
    }
    // Non-finite numbers have no JSON form and are written as null.
    JsonWriter& value(double number);
    // The shortest text that reads back as this float (0.1f gives 0.1).
    JsonWriter& value(float number);
    JsonWriter& null();

    template <typename T>
    JsonWriter& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // The document so far; complete once every object and array is closed.
    const std::string& text() const { return out_; }
    bool complete() const { return open_.empty() && !out_.empty(); }

private:
    JsonWriter& raw(std::string_view token);
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void beforeValue();

    std::string out_;
    std::vector<bool> open_;  // per open object or array: has it a member yet
    bool afterKey_ = false;
};

}  // namespace kvrtool
