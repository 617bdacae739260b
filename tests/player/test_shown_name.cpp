// The one rule for the bytes of a track name: UTF-8 when they read as such, else Shift-JIS,
// else "?" for every byte that is not ASCII; white space evened out.

#include <gtest/gtest.h>

#include <string>

#include "shown_name.h"

TEST(TrackName, DecodesUtf8ThenShiftJisThenMarksWhatNeitherReads) {
    struct Case {
        const char* name;
        std::string raw;
        QString shown;
    };
    const Case cases[] = {
        {"ASCII", "First song", QStringLiteral("First song")},
        {"UTF-8", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", QStringLiteral("テスト")},
        {"Shift-JIS", "\x83\x65\x83\x58\x83\x67", QStringLiteral("テスト")},
        // One byte that UTF-8 refuses and Shift-JIS reads as a half-width katakana.
        {"Shift-JIS half-width", "\xb1", QStringLiteral("ｱ")},
        {"neither", "\x80\xff name", QStringLiteral("?? name")},
        {"white space", "  Two\t words \n", QStringLiteral("Two words")},
        {"empty", "", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownTrackName(c.raw), c.shown);
    }
}
