// The rule for track names: UTF-8 when the bytes read as such, else Shift-JIS (code page 932),
// else "?" for each byte beyond ASCII.

#include <gtest/gtest.h>

#include <string>

#include "qvt/core/track_name.h"

namespace {

TEST(TrackName, Decoded) {
    const struct {
        const char* name;
        std::string raw;
        std::string text;
    } cases[] = {
        {"ASCII", "Intro Theme", "Intro Theme"},
        {"empty", "", ""},
        {"UTF-8", "\xE6\x9B\xB2 \xF0\x9F\x8E\xB5", "曲 🎵"},
        {"Shift-JIS", "\x8B\xC8\x96\xBC", "曲名"},
        {"half-width katakana", "\xB1\xB2\xB3", "ｱｲｳ"},
        {"code page 932 beyond Shift-JIS", "\x87\x40", "①"},
        // Reads as UTF-8 and as Shift-JIS alike: UTF-8 wins.
        {"both", "\xE3\x81\x82", "あ"},
        {"overlong UTF-8 is no UTF-8", "\xC0\xAF", "ﾀｯ"},
        {"surrogate is no UTF-8", "\xED\xA0\x80", "???"},
        {"neither",
         "a\x80\xFF"
         "b",
         "a??b"},
        {"Shift-JIS cut short", "\x8B\xC8\x8B", "???"},
        {"control characters stay", "a\tb\x01", "a\tb\x01"},
    };
    for (const auto& c : cases) EXPECT_EQ(qvt::decodeTrackName(c.raw), c.text) << c.name;
}

TEST(TrackName, Utf8Sequences) {
    uint32_t codePoint = 0;
    const struct {
        std::string bytes;
        size_t length;
        uint32_t codePoint;
    } cases[] = {
        {"A", 1, 0x41},
        {"\xC3\xA9", 2, 0xE9},
        {"\xE6\x9B\xB2", 3, 0x66F2},
        {"\xF0\x9F\x8E\xB5", 4, 0x1F3B5},
        {"\xC3", 0, 0},
        {"\xE6\x9B", 0, 0},
        {"\xC0\x80", 0, 0},
        {"\xED\xA0\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\x80", 0, 0},
        {"\xF8\x88\x80\x80\x80", 0, 0},
    };
    for (const auto& c : cases) {
        codePoint = 0;
        EXPECT_EQ(qvt::decodeUtf8(c.bytes, 0, codePoint), c.length) << c.bytes;
        if (c.length) {
            EXPECT_EQ(codePoint, c.codePoint) << c.bytes;
        }
    }
}

}  // namespace
