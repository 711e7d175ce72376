// The JSON writer behind the tool's --json output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "JsonWriter.h"

namespace {

using kvrtool::JsonWriter;
using kvrtool::jsonQuote;

TEST(JsonWriterTest, QuotesAnyTextAsValidJson) {
    const struct {
        // std::string keeps the embedded NUL, provided the length is passed: 3 letters, the NUL, 3
        // letters and 2 control bytes make 9.
        std::string text, quoted;
    } cases[] = {
        {"plain.png", "\"plain.png\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\dir\\x", "\"C:\\\\dir\\\\x\""},
        {"tab\tnew\nline\rcr\bbs\fff", "\"tab\\tnew\\nline\\rcr\\bbs\\fff\""},
        {std::string("nul\0one\x1f\x7f", 9), "\"nul\\u0000one\\u001f\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x91\x8d", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x91\x8d\""},
        // Bytes that are not UTF-8: a stray continuation, a cut sequence, an
        // overlong form, a surrogate, a value beyond U+10FFFF.
        {"a\x80z", "\"a\\ufffdz\""},
        {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonQuote(c.text), c.quoted) << c.text;
}

TEST(JsonWriterTest, PlacesSeparatorsInNestedDocuments) {
    JsonWriter json;
    json.beginObject().member("name", "a\"b").member("count", 3).member("ok", true);
    json.key("empty").beginArray().endArray();
    json.key("rows").beginArray();
    for (int r = 0; r < 2; ++r) {
        json.beginArray();
        // Gives -1, 0, 1 in the first row and 2, 3, 4 in the second, so a negative number and a
        // zero are covered.
        for (int c = 0; c < 3; ++c) json.value(r * 3 + c - 1);
        json.endArray();
    }
    json.endArray().key("none").null();
    json.key("objects").beginArray().beginObject().endObject().beginObject().member("x", -5).endObject().endArray();
    // The arrays are closed but the outer object is still open, so the document must not count as
    // complete yet.
    EXPECT_FALSE(json.complete());
    json.endObject();
    EXPECT_TRUE(json.complete());
    EXPECT_EQ(json.text(),
              "{\"name\": \"a\\\"b\", \"count\": 3, \"ok\": true, \"empty\": [], \"rows\": [[-1, 0, 1], [2, 3, 4]], "
              "\"none\": null, \"objects\": [{}, {\"x\": -5}]}");
}

// NaN and infinity have no JSON form and become null, and a whole double is written without a
// fraction. The array around each value makes a complete document.
TEST(JsonWriterTest, WritesNumbersJsonCanHold) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "[0.5]"},
        {0.921, "[0.921]"},
        {-2.0, "[-2]"},
        {1e300, "[1e+300]"},
        {std::numeric_limits<double>::quiet_NaN(), "[null]"},
        {std::numeric_limits<double>::infinity(), "[null]"},
    };
    for (const auto& c : cases) {
        JsonWriter json;
        json.beginArray().value(c.value).endArray();
        EXPECT_EQ(json.text(), c.text);
    }
    JsonWriter floats;
    // Widened to double, 0.1f is about 0.10000000149, so the short text shows that a float is
    // written with digits that suffice for a float.
    floats.beginArray().value(0.1f).value(0.921f).value(std::numeric_limits<float>::quiet_NaN()).endArray();
    EXPECT_EQ(floats.text(), "[0.1, 0.921, null]");
    JsonWriter json;
    // The uint8_t must come out as the number 255, not as a character, and INT32_MIN must keep its
    // full range.
    json.beginArray().value(INT32_MIN).value(static_cast<uint8_t>(255)).value(static_cast<size_t>(7)).endArray();
    EXPECT_EQ(json.text(), "[-2147483648, 255, 7]");
}

}  // namespace
