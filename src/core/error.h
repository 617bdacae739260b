#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvt {

// The one exception type of the program's libraries. It says what happened as data: a code and
// the facts that go with it. Each front end turns it into words of its own language; what()
// gives the code's name only, for logs and test failures.
//
// Thrown as `throw Error(Error::Code::X).path(p).offset(n);`: each setter returns the error.
class Error : public std::exception {
public:
    enum class Code {
        // Files
        CannotOpen,          // path; errno when known
        CannotRead,          // path, errno
        FileShrank,          // path: it got shorter while it was read
        FileChanged,         // path: its size changed between check and copy
        CannotWrite,         // path; errno when known
        CannotSave,          // path (the target), errno
        CannotCreateTemp,    // path (the folder); errno when known
        CannotCreateFolder,  // path, errno
        AlreadyExists,       // path: an existing file that is not to be replaced
        IsFolder,            // path: a folder where a file is wanted
        NotAFolder,          // path: a file where a folder is wanted
        StdoutWriteFailed,   // errno
        FileTooLarge,        // value (bytes), limit (bytes)
        // Song archives
        NotAnArchive,
        NoSuchSong,       // song, value (songs in the archive)
        SongPastEnd,      // song: its data runs past the end of the archive
        TooManySongs,     // value (songs given), limit
        ArchiveTooLarge,  // value (bytes), limit (bytes)
        NoSongSelected,
        // Standard MIDI Files, as read
        NotMidi,                // no MThd at the start
        MidiHeaderTruncated,    // offset
        MidiHeaderTooShort,     // value (header length), offset
        MidiBadFormat,          // value (format), offset
        MidiNoTracks,           // offset
        MidiZeroDivision,       // offset
        MidiBadSmpteFrames,     // value (frames), offset
        MidiZeroSmpteTicks,     // offset
        MidiMissingTracks,      // limit (tracks announced), value (tracks found)
        MidiChunkTruncated,     // offset: a chunk header cut short
        MidiTrackChunkPastEnd,  // track, value (chunk length), limit (bytes left), offset
        MidiChunkPastEnd,       // name (chunk type), value (chunk length), limit, offset
        MidiTrackEndsEarly,     // track, offset
        MidiNoRunningStatus,    // track, byte, offset
        MidiBadStatus,          // track, byte, offset
        MidiStatusInData,       // track, byte, offset
        MidiVlqTooLong,         // track, offset
        MidiSysExPastEnd,       // track, value (length), offset
        MidiMetaPastEnd,        // track, value (length), offset
        MidiSongTooLong,        // value (hours), limit (hours)
        MidiTooManyEvents,      // limit (events), offset of the first event too many
        // Standard MIDI Files, as written
        MidiValueOutOfRange,  // name (what), value
        // The synthesizer and the sequencer device
        DeviceNotOpen,         // a command that needs an open device
        DeviceFailed,          // name: the device's own description of the failure, if any
        DeviceSongUnreadable,  // cause: the reader's error for data that is not a MIDI file
        DeviceFileUnreadable,  // cause: the reader's error when the file cannot be read
        SynthCreateFailed,
        SynthPrepareFailed,    // cause, or name (the reason as the system gave it)
        NoAudioOutput,  // items (outputs tried); cause and name: why one of them (name) failed
        SoundFontNotFound,     // items (paths looked at)
        SoundFontLoadFailed,   // path
        AudioTypeUnsupported,  // name (file type)
        SynthNotReady,
        SoundServerSetupFailed,    // the sound server's client library could not be set up
        SoundServerUnreachable,    // name: the server's reason
        SoundServerNoStream,       // name: the server's reason
        AudioOutputNotResponding,  // the output takes no more commands
        AudioOutputStopped,        // the output stopped playing (its server may have quit)
        // The command line
        UnknownCommand,      // name
        UnknownOption,       // name ("--x" or "-x")
        OptionTakesNoValue,  // name
        OptionNeedsValue,    // name
        MissingArguments,
        TooManyArguments,
        NotASongNumber,  // name (what was given)
        NoSongsToPack,
        SongAndAll,         // a song number and --all together
        SongOrAll,          // neither a song number nor --all
        AllNeedsFolder,     // --all with standard output
        BadAudioExtension,  // path
    };
    // What sort of failure the code is, for callers that only need to know that.
    enum class Kind {
        Open,     // a file could not be opened, created or used as asked
        Format,   // the data is not what it claims to be
        Io,       // a read or write failed or came back short
        State,    // the command does not fit the program's state
        Device,   // the synthesizer or the sequencer device failed
        Usage,    // the command line is wrong
        Invalid,  // a caller asked for something that cannot be done
    };

    explicit Error(Code code) : code_(code) {}

    Code code() const noexcept { return code_; }
    Kind kind() const noexcept;
    const char* what() const noexcept override;

    Error& path(std::string value) { return set(path_, std::move(value)); }
    Error& song(int value) { return set(song_, value); }
    Error& track(int value) { return set(track_, value); }
    Error& offset(uint64_t value) { return set(offset_, value); }
    Error& systemError(int value) { return set(errno_, value); }
    Error& value(uint64_t v) { return set(value_, v); }
    Error& limit(uint64_t v) { return set(limit_, v); }
    Error& byte(uint8_t v) { return set(byte_, v); }
    Error& name(std::string v) { return set(name_, std::move(v)); }
    Error& items(std::vector<std::string> v) { return set(items_, std::move(v)); }
    Error& cause(const Error& v) { return set(cause_, std::make_shared<const Error>(v)); }

    const std::string& path() const noexcept { return path_; }
    int song() const noexcept { return song_; }    // 1-based; 0 when not known
    int track() const noexcept { return track_; }  // 1-based; 0 when not known
    std::optional<uint64_t> offset() const noexcept { return offset_; }
    int systemError() const noexcept { return errno_; }  // errno; 0 when none
    uint64_t value() const noexcept { return value_; }
    uint64_t limit() const noexcept { return limit_; }
    uint8_t byte() const noexcept { return byte_; }
    const std::string& name() const noexcept { return name_; }
    const std::vector<std::string>& items() const noexcept { return items_; }
    const Error* cause() const noexcept { return cause_.get(); }

private:
    template <class T, class V>
    Error& set(T& field, V&& value) {
        field = std::forward<V>(value);
        return *this;
    }

    Code code_;
    std::string path_;
    int song_ = 0;
    int track_ = 0;
    std::optional<uint64_t> offset_;
    int errno_ = 0;
    uint64_t value_ = 0;
    uint64_t limit_ = 0;
    uint8_t byte_ = 0;
    std::string name_;
    std::vector<std::string> items_;
    std::shared_ptr<const Error> cause_;
};

}  // namespace qvt
