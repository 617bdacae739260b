/*
 * Turns an Error into one Japanese message. errorText() has text() pick a sentence by the error's
 * code and fill in the path, name, numbers or byte kept with it, then adds the offset when there
 * is one. An error that wraps another comes back into errorText() through causeText(), so the
 * inner message arrives complete, with its own offset, inside the outer one. The small helpers
 * build the repeated fragments, and no state is kept between calls.
 */
#include "error_text.h"

#include <cstring>

namespace qvt {

namespace {

using Code = Error::Code;

// Takes an unsigned value: a negative number converted on the way in would show as a huge one, -1
// as 18446744073709551615.
std::string num(uint64_t value) {
    return std::to_string(value);
}

// The high four bits give the first digit and the low four the second, so there are two digits
// even for small values: 10 gives "0x0A", 248 gives "0xF8".
std::string hexByte(uint8_t b) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// The separator goes in front of an item once something has been written, so {"a", "b"} gives "a,
// b" and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// ": <the system's reason>" when the error has one.
std::string reason(const Error& e) {
    // Zero stands for no system error and adds nothing, so callers append this without a check.
    // strerror() words the reason by the process's locale, so this part need not be Japanese.
    return e.systemError() != 0 ? std::string(": ") + std::strerror(e.systemError()) : "";
}

// The number is printed as stored, with nothing added, so the code that raises the error settles
// where counting starts.
std::string track(const Error& e) {
    return "トラック " + num(uint64_t(e.track()));
}

// Continues a finished sentence, hence the leading colon. value() is the length the chunk declares
// and limit() the bytes that are left, as in 500 declared with 120 remaining.
std::string chunkLengths(const Error& e) {
    return ": チャンクの長さ " + num(e.value()) + " バイトに対し、残りは " + num(e.limit()) +
           " バイトです";
}

// Recurses through errorText() until an error has no cause. With no cause it gives an empty string
// instead of dereferencing nothing.
std::string causeText(const Error& e) {
    return e.cause() ? errorText(*e.cause()) : std::string();
}

// The fields that mean something depend on the code, so a new code needs a case here that reads
// just what its error is given.
std::string text(const Error& e) {
    const std::string& path = e.path();
    switch (e.code()) {
        case Code::CannotOpen:
            return "ファイル " + path + " は開けません" + reason(e);
        case Code::CannotRead:
            return "ファイル " + path + " を読めません" + reason(e);
        case Code::FileShrank:
            return "ファイル " + path + " を読めません: 読み込み中にファイルが短くなりました";
        case Code::FileChanged:
            return "ファイル " + path + " は書き込みの途中で変わりました";
        case Code::CannotWrite:
            return "ファイル " + path + " に書き込めません" + reason(e);
        case Code::CannotSave:
            return "ファイル " + path + " に保存できません" + reason(e);
        case Code::CannotCreateTemp:
            // Without a system error the path simply closes the sentence; with one it is named as
            // the folder, and the reason follows.
            if (e.systemError() == 0) return "一時ファイルを作れません: " + path;
            return "フォルダ " + path + " に一時ファイルを作れません" + reason(e);
        case Code::CannotCreateFolder:
            return "フォルダ " + path + " を作れません" + reason(e);
        case Code::AlreadyExists:
            return "ファイル " + path + " はすでにあります";
        case Code::IsFolder:
            return path + " はフォルダです";
        case Code::NotAFolder:
            return path + " はフォルダではありません";
        case Code::StdoutWriteFailed:
            return "標準出力に書き込めません" + reason(e);
        case Code::FileTooLarge:
            // value() is the size found and limit() the largest accepted. Other codes use the pair
            // differently, so check each case before reusing it.
            return "MIDIファイルが大きすぎます: " + num(e.value()) + " バイト (上限 " +
                   num(e.limit()) + " バイト)";
        case Code::NotAnArchive:
            return "QVTファイルではありません";
        case Code::NoSuchSong:
            // song() is the number asked for and value() how many songs there are: 12 and 10 say
            // that song 12 does not exist among 10.
            return "曲 " + num(uint64_t(e.song())) + " はありません (曲数 " + num(e.value()) + ")";
        case Code::SongPastEnd:
            return "曲 " + num(uint64_t(e.song())) + " のデータがアーカイブの終わりを越えています";
        case Code::TooManySongs:
            return "曲が多すぎます: " + num(e.value()) + " 曲 (上限 " + num(e.limit()) + " 曲)";
        case Code::ArchiveTooLarge:
            return "アーカイブが大きすぎます: " + num(e.value()) + " バイト (上限 " +
                   num(e.limit()) + " バイト)";
        case Code::NoSongSelected:
            return "曲が選ばれていません";
        case Code::NotMidi:
            return "MIDIファイルではありません: 先頭に MThd がありません";
        case Code::MidiHeaderTruncated:
            return "MIDIファイルのヘッダーが途中で終わっています";
        case Code::MidiHeaderTooShort:
            return "MIDIファイルのヘッダーが短すぎます: 長さ " + num(e.value()) +
                   " バイト (6 バイト以上が必要です)";
        case Code::MidiBadFormat:
            return "対応していない MIDI ファイルの形式です: 形式 " + num(e.value()) +
                   " (0, 1, 2 のみ)";
        case Code::MidiNoTracks:
            return "MIDIファイルにトラックがありません: トラック数が 0 です";
        case Code::MidiZeroDivision:
            return "MIDIファイルの分解能 (四分音符あたりのティック数) が 0 です";
        case Code::MidiBadSmpteFrames:
            return "MIDIファイルの SMPTE フレーム数 " + num(e.value()) +
                   " は使えません (24, 25, 29, 30 のいずれか)";
        case Code::MidiZeroSmpteTicks:
            return "MIDIファイルの SMPTE フレームあたりのティック数が 0 です";
        case Code::MidiMissingTracks:
            // Here limit() is the count the header promises and value() the count found, so a
            // header of 4 with 3 tracks present has limit 4 and value 3.
            return "MIDIファイルのトラックが足りません: ヘッダーでは " + num(e.limit()) +
                   " 個ですが、" + num(e.value()) + " 個しかありません";
        case Code::MidiChunkTruncated:
            return "MIDIファイルがチャンクの途中で終わっています";
        case Code::MidiTrackChunkPastEnd:
            return track(e) + " のデータが途中で終わっています" + chunkLengths(e);
        case Code::MidiChunkPastEnd:
            return "MIDIファイルのチャンク \"" + e.name() + "\" が途中で終わっています" +
                   chunkLengths(e);
        case Code::MidiTrackEndsEarly:
            return track(e) + " のデータが途中で終わっています";
        case Code::MidiNoRunningStatus:
            return track(e) + ": ステータスバイトのないデータバイト " + hexByte(e.byte()) +
                   " があります (ランニングステータスがありません)";
        case Code::MidiBadStatus:
            return track(e) + ": MIDIファイルに使えないステータスバイト " + hexByte(e.byte()) +
                   " です";
        case Code::MidiStatusInData:
            return track(e) + ": データバイトの位置にステータスバイト " + hexByte(e.byte()) +
                   " があります";
        case Code::MidiVlqTooLong:
            // Each byte of such a number carries seven bits, so four bytes hold at most 28 bits.
            return track(e) + ": 可変長の数値が 4 バイトを超えています";
        case Code::MidiSysExPastEnd:
            return track(e) + ": システムエクスクルーシブの長さ " + num(e.value()) +
                   " バイトがトラックの終わりを越えています";
        case Code::MidiMetaPastEnd:
            return track(e) + ": メタイベントの長さ " + num(e.value()) +
                   " バイトがトラックの終わりを越えています";
        case Code::MidiSongTooLong:
            return "曲が長すぎます: 演奏時間が " + num(e.limit()) + " 時間を超えています (約 " +
                   num(e.value()) + " 時間)";
        case Code::MidiTooManyEvents:
            return "MIDIファイルのイベントが多すぎます: " + num(e.limit()) + " 個を超えています";
        case Code::MidiValueOutOfRange:
            return "MIDIファイルに書けない値です: " + e.name() + " " + num(e.value());
        case Code::DeviceNotOpen:
            return "MCI デバイスがありません";
        case Code::DeviceFailed:
            // The name is the whole message here. TMediaPlayer throws this code without a name for
            // failures it cannot explain, while PlayerCore's attempt() puts an exception's what()
            // there.
            return e.name().empty() ? "原因不明のエラー" : e.name();
        case Code::DeviceSongUnreadable:
            return "MIDIファイルとして読めません: " + causeText(e);
        case Code::DeviceFileUnreadable:
            // The cause's message stands alone, with no words of its own around it, so this code
            // relies on a cause being set.
            return causeText(e);
        case Code::SynthCreateFailed:
            return "シンセサイザーを作れません";
        case Code::SynthPrepareFailed:
            // A cause is preferred because it is worded in full; the name is used only when there
            // is none.
            return "シンセサイザーを準備できません: " + (e.cause() ? causeText(e) : e.name());
        case Code::NoAudioOutput: {
            // Each output tried, the one that said why it failed followed by its reason.
            std::vector<std::string> tried = e.items();
            // Works on a copy of the list. With outputs {"A", "B"}, name "B" and a cause, the
            // result reads "A, B: <cause>"; without a cause the names are listed bare.
            for (std::string& item : tried)
                if (e.cause() && item == e.name()) item += ": " + causeText(e);
            return "サウンド出力を開けません (試した出力: " + joined(tried) + ")";
        }
        case Code::SoundFontNotFound:
            return "SoundFont が見つかりません: " + joined(e.items());
        case Code::SoundFontLoadFailed:
            return "SoundFont を読み込めません: " + path;
        case Code::AudioTypeUnsupported:
            // The dot is added here, so the name has to be the bare extension, such as "flac".
            return "この FluidSynth は ." + e.name() + " ファイルを書けません";
        case Code::SynthNotReady:
            return "シンセサイザーの準備ができていません";
        case Code::SoundServerSetupFailed:
            return "PulseAudio の準備ができません";
        case Code::SoundServerUnreachable:
            return "サウンドサーバーに接続できません: " + e.name();
        case Code::SoundServerNoStream:
            return "サウンドサーバーに再生ストリームを作れません: " + e.name();
        case Code::AudioOutputNotResponding:
            return "サウンド出力が応答しません";
        case Code::AudioOutputStopped:
            return "サウンド出力が止まりました (サウンドサーバーが終了した可能性があります)";
        case Code::UnknownCommand:
            return "知らないコマンドです: " + e.name();
        case Code::UnknownOption:
            return "知らないオプションです: " + e.name();
        case Code::OptionTakesNoValue:
            return "オプション " + e.name() + " は値を取りません";
        case Code::OptionNeedsValue:
            return "オプション " + e.name() + " には値が必要です";
        case Code::MissingArguments:
            return "引数が足りません";
        case Code::TooManyArguments:
            return "引数が多すぎます";
        case Code::NotASongNumber:
            return "'" + e.name() + "' は曲の番号 (1, 2, ...) ではありません";
        case Code::NoSongsToPack:
            return "まとめる MIDI ファイルを 1 つ以上指定してください";
        case Code::SongAndAll:
            return "曲の番号と --all のどちらか一方だけを指定してください";
        case Code::SongOrAll:
            return "曲の番号か --all を指定してください";
        case Code::AllNeedsFolder:
            return "--all にはフォルダが必要です (- は使えません)";
        case Code::BadAudioExtension:
            return "出力ファイルの名前は .wav か .flac で終わる必要があります: " + path;
    }
    // Every case above returns, so only a code without a case gets here and shows the error's own
    // text.
    return e.what();
}

}  // namespace

// The test is for an offset being present, not for its value, so offset 0 is still shown.
std::string errorText(const Error& error) {
    std::string message = text(error);
    if (error.offset()) message += " (位置 " + num(*error.offset()) + ")";
    return message;
}

}  // namespace qvt
