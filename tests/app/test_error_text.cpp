// The window's words for errors: the synthesizer's failures, the output file's, the archive's and
// the reader's, and those nested in another error. Each text is the one the window has always
// shown, character for character.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "error_text.h"
#include "qvt/core/error.h"

namespace {

using qvt::Error;
using Code = qvt::Error::Code;

std::string reason(int err) {
    return std::string(": ") + std::strerror(err);
}

TEST(ErrorText, TheWindowsTexts) {
    const Error cannotOpenOutput = Error(Code::CannotOpen).path("/m/out.wav").systemError(EACCES);
    struct Case {
        Error error;
        std::string text;
    };
    const Case cases[] = {
        {cannotOpenOutput, "ファイル /m/out.wav は開けません" + reason(EACCES)},
        {Error(Code::CannotWrite).path("/m/out.wav"), "ファイル /m/out.wav に書き込めません"},
        {Error(Code::CannotWrite).path("/m/out.wav").systemError(ENOSPC),
         "ファイル /m/out.wav に書き込めません" + reason(ENOSPC)},
        {Error(Code::CannotSave).path("/m/a_1.mid").systemError(EROFS),
         "ファイル /m/a_1.mid に保存できません" + reason(EROFS)},
        {Error(Code::CannotCreateTemp).path("/tmp"), "一時ファイルを作れません: /tmp"},
        {Error(Code::CannotCreateTemp).path("/tmp/").systemError(ENOENT),
         "フォルダ /tmp/ に一時ファイルを作れません" + reason(ENOENT)},
        {Error(Code::FileShrank).path("/m/s.mid"),
         "ファイル /m/s.mid を読めません: 読み込み中にファイルが短くなりました"},
        {Error(Code::FileTooLarge).value(70000000).limit(67108864),
         "MIDIファイルが大きすぎます: 70000000 バイト (上限 67108864 バイト)"},
        {Error(Code::MidiSongTooLong).value(1234).limit(24),
         "曲が長すぎます: 演奏時間が 24 時間を超えています (約 1234 時間)"},
        {Error(Code::MidiChunkPastEnd).name("XFIH").value(50).limit(0).offset(22),
         "MIDIファイルのチャンク \"XFIH\" が途中で終わっています: チャンクの長さ 50 バイトに対し、"
         "残りは 0 バイトです (位置 22)"},
        {Error(Code::NoSongSelected), "曲が選ばれていません"},
        {Error(Code::DeviceNotOpen), "MCI デバイスがありません"},
        {Error(Code::DeviceFailed), "原因不明のエラー"},
        {Error(Code::DeviceSongUnreadable)
             .cause(Error(Code::MidiTrackEndsEarly).track(2).offset(39)),
         "MIDIファイルとして読めません: トラック 2 のデータが途中で終わっています (位置 39)"},
        {Error(Code::DeviceFileUnreadable).cause(Error(Code::CannotOpen).path("/m/gone.mid")),
         "ファイル /m/gone.mid は開けません"},
        {Error(Code::SynthCreateFailed), "シンセサイザーを作れません"},
        {Error(Code::SynthPrepareFailed).name("std::bad_alloc"),
         "シンセサイザーを準備できません: std::bad_alloc"},
        {Error(Code::NoAudioOutput).items({"pulseaudio", "alsa", "jack"}),
         "サウンド出力を開けません (試した出力: pulseaudio, alsa, jack)"},
        {Error(Code::NoAudioOutput).items({"file"}).cause(cannotOpenOutput).name("file"),
         "サウンド出力を開けません (試した出力: file: ファイル /m/out.wav は開けません" +
             reason(EACCES) + ")"},
        {Error(Code::NoAudioOutput)
             .items({"pulseaudio", "alsa"})
             .cause(Error(Code::SoundServerUnreachable).name("Connection refused"))
             .name("pulseaudio"),
         "サウンド出力を開けません (試した出力: pulseaudio: サウンドサーバーに接続できません: "
         "Connection refused, alsa)"},
        {Error(Code::AudioOutputStopped),
         "サウンド出力が止まりました (サウンドサーバーが終了した可能性があります)"},
        {Error(Code::SoundFontNotFound).items({"/a.sf2", "/b.sf2"}),
         "SoundFont が見つかりません: /a.sf2, /b.sf2 (fluid-soundfont-gm を入れるか、QVT_SOUNDFONT "
         "で SoundFont を指定してください)"},
        {Error(Code::SoundFontLoadFailed).path("/a.sf2"), "SoundFont を読み込めません: /a.sf2"},
        {Error(Code::AudioTypeUnsupported).name("flac"),
         "この FluidSynth は .flac ファイルを書けません"},
        {Error(Code::NotAnArchive), "QVTファイルではありません"},
        {Error(Code::SongPastEnd).song(7), "曲 7 のデータがアーカイブの終わりを越えています"},
        {Error(Code::DeviceFailed).name("MIDIファイルとして読めません: MThd がありません"),
         "MIDIファイルとして読めません: MThd がありません"},
        {Error(Code::MidiNoRunningStatus).track(1).byte(0x3C).offset(23),
         "トラック 1: ステータスバイトのないデータバイト 0x3C があります "
         "(ランニングステータスがありま"
         "せん) (位置 23)"},
        {Error(Code::MidiTrackChunkPastEnd).track(1).value(100).limit(4).offset(14),
         "トラック 1 のデータが途中で終わっています: チャンクの長さ 100 バイトに対し、残りは 4 "
         "バイトです (位置 14)"},
        {Error(Code::MidiTooManyEvents).limit(4000000).offset(8000022),
         "MIDIファイルのイベントが多すぎます: 4000000 個を超えています (位置 8000022)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.what());
        EXPECT_EQ(qvt::errorText(c.error), c.text);
    }
}

// An archive the window cannot open: the file, without the system's reason, as ever.
TEST(ErrorText, AnArchiveThatCannotBeOpened) {
    for (const int reason : {0, ENOENT, EACCES}) {
        const Error e = Error(Code::CannotOpen).path("/m/a.qvt").systemError(reason);
        EXPECT_EQ(qvt::archiveOpenErrorText(e), "ファイル /m/a.qvt は開けません") << reason;
    }
}

}  // namespace
