#include "messages.h"

#include <cstring>

#include "i18n.h"

namespace qvt::cli {

namespace {

using Code = Error::Code;

std::string num(uint64_t value) {
    return std::to_string(value);
}

std::string hexByte(uint8_t b) {
    const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// ": <the system's reason>" when the error has one; glibc words it in the same language.
std::string reason(const Error& e) {
    return e.systemError() != 0 ? std::string(": ") + std::strerror(e.systemError()) : "";
}

// Whether the message names the error's path itself.
bool namesPath(Code code) {
    switch (code) {
        case Code::CannotOpen:
        case Code::CannotRead:
        case Code::FileShrank:
        case Code::FileChanged:
        case Code::CannotWrite:
        case Code::CannotSave:
        case Code::CannotCreateTemp:
        case Code::CannotCreateFolder:
        case Code::AlreadyExists:
        case Code::IsFolder:
        case Code::NotAFolder:
        case Code::SoundFontLoadFailed:
        case Code::BadAudioExtension:
            return true;
        default:
            return false;
    }
}

std::string text(const Error& e) {
    const char* path = e.path().c_str();
    const std::string track = num(uint64_t(e.track()));
    const std::string value = num(e.value());
    const std::string limit = num(e.limit());
    const char* name = e.name().c_str();
    switch (e.code()) {
        case Code::CannotOpen:
            return format(tr("cannot open %s"), path) + reason(e);
        case Code::CannotRead:
            return format(tr("cannot read %s"), path) + reason(e);
        case Code::FileShrank:
            return format(tr("cannot read %s: the file got shorter while it was read"), path);
        case Code::FileChanged:
            return format(tr("%s changed while the archive was being written"), path);
        case Code::CannotWrite:
            return format(tr("cannot write %s"), path) + reason(e);
        case Code::CannotSave:
            return format(tr("cannot save %s"), path) + reason(e);
        case Code::CannotCreateTemp:
            return format(tr("cannot create a temporary file in %s"), path) + reason(e);
        case Code::CannotCreateFolder:
            return format(tr("cannot create the folder %s"), path) + reason(e);
        case Code::AlreadyExists:
            return format(tr("%s already exists (use --force to replace it)"), path);
        case Code::IsFolder:
            return format(tr("%s is a folder"), path);
        case Code::NotAFolder:
            return format(tr("%s is not a folder"), path);
        case Code::StdoutWriteFailed:
            return tr("cannot write to standard output") + reason(e);
        case Code::FileTooLarge:
            return format(tr("the MIDI file is too large: %s bytes (at most %s)"), value.c_str(),
                          limit.c_str());
        case Code::NotAnArchive:
            return tr("not a QVT song archive");
        case Code::NoSuchSong:
            return format(trn("there is no song %s (the archive has %s song)",
                              "there is no song %s (the archive has %s songs)", e.value()),
                          num(uint64_t(e.song())).c_str(), value.c_str());
        case Code::SongPastEnd:
            return tr("the song's data runs past the end of the archive");
        case Code::TooManySongs:
            return format(tr("an archive holds at most %s songs; %s were given"), limit.c_str(),
                          value.c_str());
        case Code::ArchiveTooLarge:
            return format(tr("the songs add up to %s bytes; an archive holds at most %s bytes"),
                          value.c_str(), limit.c_str());
        case Code::NoSongSelected:
            return tr("no song is selected");
        case Code::NotMidi:
            return tr("not a MIDI file: it does not start with MThd");
        case Code::MidiHeaderTruncated:
            return tr("the MIDI file's header is cut short");
        case Code::MidiHeaderTooShort:
            return format(tr("the MIDI file's header is too short: %s bytes (6 or more needed)"),
                          value.c_str());
        case Code::MidiBadFormat:
            return format(tr("unsupported MIDI file format %s (only 0, 1 and 2)"), value.c_str());
        case Code::MidiNoTracks:
            return tr("the MIDI file has no tracks: its track count is 0");
        case Code::MidiZeroDivision:
            return tr("the MIDI file's division (ticks per quarter note) is 0");
        case Code::MidiBadSmpteFrames:
            return format(tr("the MIDI file's SMPTE frame rate %s cannot be used (24, 25, 29 or "
                             "30)"),
                          value.c_str());
        case Code::MidiZeroSmpteTicks:
            return tr("the MIDI file's ticks per SMPTE frame are 0");
        case Code::MidiMissingTracks:
            return format(tr("the MIDI file is missing tracks: the header announces %s, there "
                             "are only %s"),
                          limit.c_str(), value.c_str());
        case Code::MidiChunkTruncated:
            return tr("the MIDI file ends inside a chunk header");
        case Code::MidiTrackChunkPastEnd:
            return format(tr("track %s is cut short: its chunk is %s bytes long, only %s remain"),
                          track.c_str(), value.c_str(), limit.c_str());
        case Code::MidiChunkPastEnd:
            return format(tr("the MIDI file's chunk \"%s\" is cut short: it is %s bytes long, "
                             "only %s remain"),
                          name, value.c_str(), limit.c_str());
        case Code::MidiTrackEndsEarly:
            return format(tr("track %s ends in the middle of an event"), track.c_str());
        case Code::MidiNoRunningStatus:
            return format(tr("track %s: data byte %s without a status byte (no running status)"),
                          track.c_str(), hexByte(e.byte()).c_str());
        case Code::MidiBadStatus:
            return format(tr("track %s: status byte %s cannot be used in a MIDI file"),
                          track.c_str(), hexByte(e.byte()).c_str());
        case Code::MidiStatusInData:
            return format(tr("track %s: status byte %s where a data byte belongs"), track.c_str(),
                          hexByte(e.byte()).c_str());
        case Code::MidiVlqTooLong:
            return format(tr("track %s: a variable-length number runs over 4 bytes"),
                          track.c_str());
        case Code::MidiSysExPastEnd:
            return format(tr("track %s: a system exclusive message of %s bytes runs past the "
                             "end of the track"),
                          track.c_str(), value.c_str());
        case Code::MidiMetaPastEnd:
            return format(tr("track %s: a meta event of %s bytes runs past the end of the track"),
                          track.c_str(), value.c_str());
        case Code::MidiSongTooLong:
            return format(tr("the song is too long: it plays for more than %s hours (about %s "
                             "hours)"),
                          limit.c_str(), value.c_str());
        case Code::MidiTooManyEvents:
            return format(tr("the MIDI file holds too many events: more than %s"), limit.c_str());
        case Code::MidiValueOutOfRange:
            return format(tr("a value that cannot be written to a MIDI file: %s %s"), name,
                          value.c_str());
        case Code::DeviceNotOpen:
            return tr("the sequencer has no song open");
        case Code::DeviceFailed:
            return e.name().empty() ? tr("the sequencer failed for an unknown reason") : e.name();
        case Code::DeviceSongUnreadable:
            return format(tr("cannot read the song as a MIDI file: %s"),
                          e.cause() ? describe(*e.cause()).c_str() : "");
        case Code::DeviceFileUnreadable:
            return e.cause() ? describe(*e.cause()) : std::string();
        case Code::SynthCreateFailed:
            return tr("cannot create the synthesizer");
        case Code::SynthPrepareFailed:
            return format(tr("cannot prepare the synthesizer: %s"),
                          e.cause() ? describe(*e.cause()).c_str() : name);
        case Code::NoAudioOutput: {
            // Each output tried, the one that said why it failed followed by its reason.
            std::vector<std::string> tried = e.items();
            for (std::string& item : tried)
                if (e.cause() && item == e.name()) item += ": " + describe(*e.cause());
            return format(tr("cannot open a sound output (tried: %s)"), joined(tried).c_str());
        }
        case Code::SoundFontNotFound:
            return format(tr("no SoundFont found (looked for: %s)"), joined(e.items()).c_str());
        case Code::SoundFontLoadFailed:
            return format(tr("cannot load the SoundFont %s"), path);
        case Code::AudioTypeUnsupported:
            return format(tr("this FluidSynth cannot write .%s files"), name);
        case Code::SynthNotReady:
            return tr("the synthesizer is not ready");
        case Code::SoundServerSetupFailed:
            return tr("cannot set up the sound server's client");
        case Code::SoundServerUnreachable:
            return format(tr("cannot connect to the sound server: %s"), name);
        case Code::SoundServerNoStream:
            return format(tr("the sound server cannot make a playback stream: %s"), name);
        case Code::AudioOutputNotResponding:
            return tr("the sound output does not respond");
        case Code::AudioOutputStopped:
            return tr("the sound output has stopped (the sound server may have quit)");
        case Code::UnknownCommand:
            return format(tr("unknown command '%s'"), name);
        case Code::UnknownOption:
            return format(tr("unknown option %s"), name);
        case Code::OptionTakesNoValue:
            return format(tr("option %s takes no value"), name);
        case Code::OptionNeedsValue:
            return format(tr("option %s needs a value"), name);
        case Code::MissingArguments:
            return tr("missing arguments");
        case Code::TooManyArguments:
            return tr("too many arguments");
        case Code::NotASongNumber:
            return format(tr("'%s' is not a song number (1, 2, ...)"), name);
        case Code::NoSongsToPack:
            return tr("name at least one MIDI file to pack");
        case Code::SongAndAll:
            return tr("give either a song number or --all, not both");
        case Code::SongOrAll:
            return tr("give a song number or --all");
        case Code::AllNeedsFolder:
            return tr("--all needs a folder, not -");
        case Code::BadAudioExtension:
            return format(tr("the output must end in .wav or .flac: %s"), path);
    }
    return e.what();
}

}  // namespace

std::string describeBare(const Error& error) {
    std::string message = text(error);
    if (error.offset()) message += format(tr(" (at byte %s)"), num(*error.offset()).c_str());
    return message;
}

std::string describe(const Error& error) {
    std::string where;
    if (!error.path().empty() && !namesPath(error.code())) where = error.path() + ": ";
    if (error.song() > 0 && error.code() != Code::NoSuchSong)
        where += format(tr("song %s"), num(uint64_t(error.song())).c_str()) + ": ";
    return where + describeBare(error);
}

}  // namespace qvt::cli
