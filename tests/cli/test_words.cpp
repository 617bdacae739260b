// qvt's Japanese and the window's come from one catalogue (po/ja.po): every error code has its
// words in it, and the two front ends word each fault alike, but for the window's own wordings
// listed here, which it has always shown and keeps.

#include <gtest/gtest.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "error_text.h"
#include "i18n.h"
#include "messages.h"
#include "qvt/core/error.h"
#include "qvt/core/error_words.h"

namespace {

using qvt::Error;
using Code = qvt::Error::Code;

// qvt's catalogue under a Japanese locale, as `qvt` has it under LANG=ja_JP.UTF-8.
class JapaneseWords : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::setlocale(LC_ALL, "ja_JP.UTF-8")) GTEST_SKIP() << "no ja_JP.UTF-8 locale";
        unsetenv("LANGUAGE");
        bindtextdomain("qvt", QVT_BUILD_LOCALEDIR);
        bind_textdomain_codeset("qvt", "UTF-8");
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// An error of the code with every fact an error may carry.
Error sample(Code code, int reason) {
    return Error(code)
        .path("/m/a.qvt")
        .song(3)
        .track(2)
        .value(5)
        .limit(4)
        .byte(0x9F)
        .name("x")
        .items({"a", "b"})
        .cause(Error(Code::CannotRead).path("/m/b.mid"))
        .offset(42)
        .systemError(reason);
}

// The window's own wordings, as it says them of a sample, before the reason and the offset.
struct OwnWording {
    Code code;
    bool withReasonToo;  // false: the window words it as qvt does when it has a reason
    std::string text;
};
const OwnWording kWindowsOwn[] = {
    {Code::CannotCreateTemp, false, "一時ファイルを作れません: /m/a.qvt"},
    {Code::SongPastEnd, true, "曲 3 のデータがアーカイブの終わりを越えています"},
    {Code::DeviceNotOpen, true, "MCI デバイスがありません"},
    {Code::SoundFontNotFound, true,
     "SoundFont が見つかりません: a, b (fluid-soundfont-gm を入れるか、QVT_SOUNDFONT で SoundFont "
     "を指定してください)"},
};

const OwnWording* own(Code code, int reason) {
    for (const OwnWording& o : kWindowsOwn)
        if (o.code == code && (reason == 0 || o.withReasonToo)) return &o;
    return nullptr;
}

TEST_F(JapaneseWords, EveryCodeHasItsJapanese) {
    for (const qvt::ErrorCodeInfo& info : qvt::allErrorCodes()) {
        EXPECT_STRNE(qvt::cli::tr(info.text), info.text) << info.name;
        if (info.plural) {
            for (unsigned long n : {1ul, 2ul})
                EXPECT_STRNE(qvt::cli::trn(info.text, info.plural, n),
                             n == 1 ? info.text : info.plural)
                    << info.name;
        }
    }
}

TEST_F(JapaneseWords, TheWindowWordsEachFaultAsQvtDoesButForItsOwnList) {
    for (const qvt::ErrorCodeInfo& info : qvt::allErrorCodes()) {
        for (const int reason : {0, EACCES}) {
            SCOPED_TRACE(std::string(info.name) + (reason ? " with a reason" : ""));
            const Error e = sample(info.code, reason);
            const std::string window = qvt::errorText(e);
            const std::string qvt = qvt::cli::describeBare(e);
            EXPECT_NE(window, "");
            if (const OwnWording* o = own(info.code, reason)) {
                EXPECT_EQ(window, o->text + qvt::systemReason(reason) + " (位置 42)");
                EXPECT_NE(window, qvt) << "on the list, but worded alike";
            } else {
                EXPECT_EQ(window, qvt);
            }
        }
    }
}

// The window's own wording of an archive it cannot open: without the reason qvt gives.
TEST_F(JapaneseWords, AnArchiveThatCannotBeOpened) {
    const Error e = Error(Code::CannotOpen).path("/m/a.qvt").systemError(ENOENT);
    EXPECT_EQ(qvt::archiveOpenErrorText(e), "ファイル /m/a.qvt は開けません");
    EXPECT_EQ(qvt::cli::describeBare(e),
              "ファイル /m/a.qvt は開けません" + qvt::systemReason(ENOENT));
}

}  // namespace
