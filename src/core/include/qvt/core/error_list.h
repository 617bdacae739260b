// The error codes of qvt::Error, one line each. error.h and error.cpp include this file with
// QVT_ERROR and QVT_ERROR_N defined to take from each line what they need; it has no include
// guard on purpose. How to add a code is said at the top of error.h.
//
//   QVT_ERROR(Code, Kind, "English text", facts...)
//   QVT_ERROR_N(Code, Kind, "English text for one", "English text for any other count", facts...)
//
// Kind is one of Error::Kind. The English text is what qvt says under an English locale and the
// msgid of the message catalogues (po/*.po), where each front end finds its language. Its "%s"
// marks are filled, in order, by the facts named after it:
//   Path, Song, Track, Value, Limit, Name  the error's own facts, numbers in decimal
//   Byte                                   as 0xNN
//   Items                                  joined by ", "; the item equal to Name is followed by
//                                          ": " and the cause's words
//   Cause                                  the nested error's words
//   CauseOrName                            the cause's words, else the name
// Told fills no mark: when the error carries a cause, or else a name, its words stand instead
// of the text. QVT_ERROR_N chooses its text by value(). A text that names Path or Song is how
// qvt knows not to put them in front of it again.
//
// Every message then gets ": " and the system's reason when the error has an errno, and
// " (at byte N)" when it has an offset.

// Files
QVT_ERROR(CannotOpen, Open, "cannot open %s", Path)  // errno when known
QVT_ERROR(CannotRead, Io, "cannot read %s", Path)
QVT_ERROR(FileShrank, Io, "cannot read %s: the file got shorter while it was read", Path)
// its size changed between check and copy
QVT_ERROR(FileChanged, Io, "%s changed while the archive was being written", Path)
QVT_ERROR(CannotWrite, Io, "cannot write %s", Path)
QVT_ERROR(CannotSave, Io, "cannot save %s", Path)
QVT_ERROR(CannotCreateTemp, Open, "cannot create a temporary file in %s", Path)
QVT_ERROR(CannotCreateFolder, Open, "cannot create the folder %s", Path)
QVT_ERROR(AlreadyExists, Open, "%s already exists (use --force to replace it)", Path)
QVT_ERROR(IsFolder, Open, "%s is a folder", Path)
QVT_ERROR(NotAFolder, Open, "%s is not a folder", Path)
// name: the folder that is not there
QVT_ERROR(NoSuchFolder, Open,
          "cannot write %s: there is no folder %s (make it first, or name another)", Path, Name)
QVT_ERROR(StdoutWriteFailed, Io, "cannot write to standard output")
QVT_ERROR(FileTooLarge, Format, "the MIDI file is too large: %s bytes (at most %s)", Value, Limit)

// Song archives
QVT_ERROR(NotAnArchive, Format, "not a QVT song archive")
QVT_ERROR_N(NoSuchSong, Format, "there is no song %s (the archive has %s song)",
            "there is no song %s (the archive has %s songs)", Song, Value)
QVT_ERROR(SongPastEnd, Io, "the song's data runs past the end of the archive")  // song
QVT_ERROR(TooManySongs, Format, "an archive holds at most %s songs; %s were given", Limit, Value)
QVT_ERROR(ArchiveTooLarge, Format,
          "the songs add up to %s bytes; an archive holds at most %s bytes", Value, Limit)
QVT_ERROR(NoSongSelected, State, "no song is selected")

// Standard MIDI Files, as read
QVT_ERROR(NotMidi, Format, "not a MIDI file: it does not start with MThd")
QVT_ERROR(MidiHeaderTruncated, Format, "the MIDI file's header is cut short")
QVT_ERROR(MidiHeaderTooShort, Format,
          "the MIDI file's header is too short: %s bytes (6 or more needed)", Value)
QVT_ERROR(MidiBadFormat, Format, "unsupported MIDI file format %s (only 0, 1 and 2)", Value)
QVT_ERROR(MidiNoTracks, Format, "the MIDI file has no tracks: its track count is 0")
QVT_ERROR(MidiZeroDivision, Format, "the MIDI file's division (ticks per quarter note) is 0")
QVT_ERROR(MidiBadSmpteFrames, Format,
          "the MIDI file's SMPTE frame rate %s cannot be used (24, 25, 29 or 30)", Value)
QVT_ERROR(MidiZeroSmpteTicks, Format, "the MIDI file's ticks per SMPTE frame are 0")
QVT_ERROR(MidiMissingTracks, Format,
          "the MIDI file is missing tracks: the header announces %s, there are only %s", Limit,
          Value)
QVT_ERROR(MidiChunkTruncated, Format, "the MIDI file ends inside a chunk header")
QVT_ERROR(MidiTrackChunkPastEnd, Format,
          "track %s is cut short: its chunk is %s bytes long, only %s remain", Track, Value, Limit)
QVT_ERROR(MidiChunkPastEnd, Format,
          "the MIDI file's chunk \"%s\" is cut short: it is %s bytes long, only %s remain", Name,
          Value, Limit)
QVT_ERROR(MidiTrackEndsEarly, Format, "track %s ends in the middle of an event", Track)
QVT_ERROR(MidiNoRunningStatus, Format,
          "track %s: data byte %s without a status byte (no running status)", Track, Byte)
QVT_ERROR(MidiBadStatus, Format, "track %s: status byte %s cannot be used in a MIDI file", Track,
          Byte)
QVT_ERROR(MidiStatusInData, Format, "track %s: status byte %s where a data byte belongs", Track,
          Byte)
QVT_ERROR(MidiVlqTooLong, Format, "track %s: a variable-length number runs over 4 bytes", Track)
QVT_ERROR(MidiSysExPastEnd, Format,
          "track %s: a system exclusive message of %s bytes runs past the end of the track", Track,
          Value)
QVT_ERROR(MidiMetaPastEnd, Format,
          "track %s: a meta event of %s bytes runs past the end of the track", Track, Value)
QVT_ERROR(MidiSongTooLong, Format,
          "the song is too long: it plays for more than %s hours (about %s hours)", Limit, Value)
QVT_ERROR(MidiTooManyEvents, Format, "the MIDI file holds too many events: more than %s", Limit)
// not thrown: the song plays, but the file ends inside its last track (value: bytes missing)
QVT_ERROR_N(MidiLastTrackCutShort, Format, "cut short: the last %s byte of track %s is missing",
            "cut short: the last %s bytes of track %s are missing", Value, Track)

// Standard MIDI Files, as written
QVT_ERROR(MidiValueOutOfRange, Invalid, "a value that cannot be written to a MIDI file: %s %s",
          Name, Value)

// The synthesizer and the sequencer device
QVT_ERROR(DeviceNotOpen, Device, "the sequencer has no song open")
// name: the device's own words for the failure, if any
QVT_ERROR(DeviceFailed, Device, "the sequencer failed for an unknown reason", Told)
// cause: the reader's error for data that is not a MIDI file
QVT_ERROR(DeviceSongUnreadable, Device, "cannot read the song as a MIDI file: %s", Cause)
// cause: the reader's error when the file cannot be read
QVT_ERROR(DeviceFileUnreadable, Device, "cannot read the song's file", Told)
QVT_ERROR(SynthCreateFailed, Device, "cannot create the synthesizer")
QVT_ERROR(SynthPrepareFailed, Device, "cannot prepare the synthesizer: %s", CauseOrName)
// items: the outputs tried; name and cause: the one that said why it failed, and why
QVT_ERROR(NoAudioOutput, Device, "cannot open a sound output (tried: %s)", Items)
QVT_ERROR(SoundFontNotFound, Device,
          "no SoundFont found (looked for: %s); install fluid-soundfont-gm, or name a SoundFont "
          "with --soundfont or QVT_SOUNDFONT",
          Items)
QVT_ERROR(SoundFontLoadFailed, Device, "cannot load the SoundFont %s", Path)
QVT_ERROR(NotASoundFont, Device,
          "cannot load the SoundFont %s: it is not a SoundFont (an SF2 or SF3 file)", Path)
// name: the output asked for; items: the outputs there are
QVT_ERROR(UnknownAudioOutput, Device,
          "there is no sound output %s (QVT_AUDIO_DRIVER); there are: %s", Name, Items)
QVT_ERROR(AudioTypeUnsupported, Device, "this FluidSynth cannot write .%s files", Name)
QVT_ERROR(SynthNotReady, Device, "the synthesizer is not ready")
QVT_ERROR(SoundServerSetupFailed, Device, "cannot set up the sound server's client")
QVT_ERROR(SoundServerUnreachable, Device, "cannot connect to the sound server: %s", Name)
QVT_ERROR(SoundServerNoStream, Device, "the sound server cannot make a playback stream: %s", Name)
QVT_ERROR(AudioOutputNotResponding, Device, "the sound output does not respond")
QVT_ERROR(AudioOutputStopped, Device,
          "the sound output has stopped (the sound server may have quit)")

// The MIDI output through JACK
QVT_ERROR(JackUnreachable, Device, "cannot reach the JACK server (is it running?)")
// name: the client whose ports could not be made
QVT_ERROR(JackClientFailed, Device, "cannot make the JACK MIDI ports of %s", Name)
QVT_ERROR(JackPortMissing, Device, "there is no JACK MIDI input port %s", Name)
QVT_ERROR(JackConnectFailed, Device, "cannot connect to the JACK port %s", Name)
QVT_ERROR(JackServerGone, Device, "the JACK server has gone away")

// The command line
QVT_ERROR(UnknownCommand, Usage, "unknown command '%s'", Name)
QVT_ERROR(UnknownOption, Usage, "unknown option %s", Name)
QVT_ERROR(OptionTakesNoValue, Usage, "option %s takes no value", Name)
QVT_ERROR(OptionNeedsValue, Usage, "option %s needs a value", Name)
QVT_ERROR(MissingArguments, Usage, "missing arguments")
QVT_ERROR(TooManyArguments, Usage, "too many arguments")
QVT_ERROR(NotASongNumber, Usage, "'%s' is not a song number (1, 2, ...)", Name)
QVT_ERROR(NoSongsToPack, Usage, "name at least one MIDI file to pack")
// path: the archive to write
QVT_ERROR(OutputIsInput, Usage,
          "%s is one of the songs to pack: name the archive to write first, then the songs", Path)
QVT_ERROR(OutputNotQvt, Usage,
          "%s does not end in .qvt (use --force to write the archive under that name)", Path)
QVT_ERROR(SongAndAll, Usage, "give either a song number or --all, not both")
QVT_ERROR(SongOrAll, Usage, "give a song number or --all")
QVT_ERROR(AllNeedsFolder, Usage, "--all needs a folder, not -")
QVT_ERROR(BadAudioExtension, Usage, "the output must end in .wav or .flac: %s", Path)
QVT_ERROR(UnknownAudioFormat, Usage, "unknown audio format '%s' (wav or flac)", Name)
// path: the output; name: the extension --format asks for
QVT_ERROR(FormatNotExtension, Usage, "%s does not end in .%s, as --format asks", Path, Name)
QVT_ERROR(NotAJobCount, Usage, "'%s' is not a number of songs to render at once (1, 2, ...)", Name)
QVT_ERROR(NotALoopCount, Usage, "'%s' is not a number of loops (0 to 999)", Name)
QVT_ERROR(NotAFade, Usage, "'%s' is not a fade in seconds (0 to 600)", Name)
QVT_ERROR(UnknownMidiOut, Usage, "unknown MIDI output '%s' (jack, jack:PORT or jack:PORT-A,PORT-B)",
          Name)
QVT_ERROR(UnknownMidiReset, Usage, "unknown reset '%s' (auto, gm, gs, xg or none)", Name)
QVT_ERROR(NotATime, Usage, "'%s' is not a time (seconds, or minutes:seconds)", Name)
// name: the value as given; limit: the largest the option takes
QVT_ERROR(SongNumberOutOfRange, Usage, "'%s' is out of range: an archive holds at most %s songs",
          Name, Limit)
QVT_ERROR(JobCountOutOfRange, Usage, "'%s' is out of range: at most %s songs are rendered at once",
          Name, Limit)
QVT_ERROR(LoopCountOutOfRange, Usage, "'%s' is out of range: at most %s loops", Name, Limit)
QVT_ERROR(FadeOutOfRange, Usage, "'%s' is out of range: a fade lasts at most %s seconds", Name,
          Limit)
QVT_ERROR(TimeOutOfRange, Usage, "'%s' is out of range: a time is at most %s seconds", Name, Limit)
