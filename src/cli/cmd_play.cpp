// play: songs of an archive on the player's synthesizer engine, or through its MIDI output, with a
// status line.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive_io.h"
#include "commands.h"
#include "i18n.h"
#include "interrupt.h"
#include "messages.h"
#include "play_options.h"
#include "qvt/core/error.h"
#include "qvt/midiout/midi_out.h"
#include "qvt/playback/synth_engine.h"
#include "sound_fonts.h"
#include "text.h"

namespace qvt::cli {

namespace {

constexpr long kTickNs = 250 * 1000 * 1000;  // the status line is redrawn four times a second
// After its end a song's notes ring out; the engine cuts them after two seconds at most.
constexpr long kTailWaitNs = 2500L * 1000 * 1000;
constexpr long kTailTickNs = 20 * 1000 * 1000;

// How far the arrow keys move within a song.
constexpr double kSeekStepSeconds = 5.0;

// The end of the song, reported on the engine's notifier thread, wakes the command at once, as
// does a key pressed: both are file descriptors it polls.
class EndSignal {
public:
    EndSignal() {
        if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
    }
    ~EndSignal() {
        for (int fd : pipe_)
            if (fd >= 0) close(fd);
    }
    EndSignal(const EndSignal&) = delete;
    EndSignal& operator=(const EndSignal&) = delete;

    std::atomic<bool> ended{false};

    // Before a song starts.
    void reset() {
        ended = false;
        char drained[64];
        while (pipe_[0] >= 0 && read(pipe_[0], drained, sizeof drained) > 0) {
        }
    }

    // On the notifier thread, when the song's end is reported.
    void post() {
        ended = true;
        const char byte = 1;
        if (pipe_[1] >= 0) (void)!write(pipe_[1], &byte, 1);
    }

    // Returns after `ns` nanoseconds, or sooner at the song's end, a signal, or when `keys` (a
    // file descriptor, or -1) has something to read; returns whether it has.
    bool wait(long ns, int keys) {
        pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {keys, POLLIN, 0}};
        const int ready = poll(fds, 2, int(ns / 1000000));
        return ready > 0 && keys >= 0 && (fds[1].revents & POLLIN) != 0;
    }

private:
    int pipe_[2];
};

// The keys that move within the songs while they play, read from a terminal put in raw mode (no
// echo, no line editing; Ctrl+C still interrupts). The terminal is put back as it was whenever
// this goes, on every way out. Nothing is read when the input is not a terminal.
class Keys {
public:
    enum class Key { None, Quit, Next, Previous, Forward, Back };

    Keys() {
        if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~Keys() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // What to poll, or -1.
    int fd() const { return active_ ? STDIN_FILENO : -1; }

    // The last key of those waiting: q, n, p, and the arrows left and right.
    Key read() {
        char bytes[32];
        const ssize_t n = active_ ? ::read(STDIN_FILENO, bytes, sizeof bytes) : 0;
        Key key = Key::None;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == '\033' && i + 2 < n && bytes[i + 1] == '[') {
                if (bytes[i + 2] == 'C') key = Key::Forward;
                if (bytes[i + 2] == 'D') key = Key::Back;
                i += 2;
                continue;
            }
            if (bytes[i] == 'q' || bytes[i] == 'Q') return Key::Quit;
            if (bytes[i] == 'n') key = Key::Next;
            if (bytes[i] == 'p') key = Key::Previous;
        }
        return key;
    }

private:
    termios saved_{};
    bool active_ = false;
};

// A resized terminal wakes the main thread's wait (poll is never restarted), which then draws the
// status line anew; writes that it interrupts go on as if nothing happened.
void onResize(int) {}

void redrawOnResize() {
    struct sigaction action {};
    action.sa_handler = &onResize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

// The engine's threads inherit the signal mask of the thread that makes them: with the signals
// blocked meanwhile, Ctrl+C always reaches the main thread and wakes its sleep.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

class StatusLine {
public:
    explicit StatusLine(bool terminal) : terminal_(terminal) {}
    ~StatusLine() { end(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    void songStarted(int number, int count, const MidiSong& song) {
        end();
        head_ =
            format(tr("Song %s/%s"), std::to_string(number).c_str(), std::to_string(count).c_str());
        name_ = printableName(song.firstTrackName);
        length_ = formatDuration(song.lengthUs);
        if (!terminal_) {
            std::printf("%s  %s%s%s\n", head_.c_str(), length_.c_str(), name_.empty() ? "" : "  ",
                        name_.c_str());
            std::fflush(stdout);
        }
    }
    // Drawn over itself, cut to the terminal's width as it is now: a line that wrapped would
    // leave a line behind at every redraw.
    void show(int64_t elapsedUs) {
        if (!terminal_) return;
        const std::string line = head_ + "  " + formatDuration(elapsedUs) + " / " + length_ +
                                 (name_.empty() ? "" : "  ") + name_;
        std::printf("\r%s\033[K", fittedToColumns(line, terminalColumns(STDOUT_FILENO)).c_str());
        std::fflush(stdout);
        drawn_ = true;
    }
    // Leaves the last state on screen and moves to a new line.
    void end() {
        if (!drawn_) return;
        std::printf("\n");
        std::fflush(stdout);
        drawn_ = false;
    }

private:
    bool terminal_;
    bool drawn_ = false;
    std::string head_;
    std::string name_;
    std::string length_;
};

// What plays the songs: the synthesizer, or the MIDI output. The members are those of the
// engines.
class Player {
public:
    virtual ~Player() = default;
    virtual bool start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
                       const PlayOptions& options) = 0;
    virtual void stop() = 0;
    virtual bool seek(double seconds) = 0;
    virtual double position() const = 0;
    virtual bool sounding() const = 0;
    // Throws when the output has gone away since the song started.
    virtual void check() const {}
    // `song` as this output plays it.
    virtual std::shared_ptr<const MidiSong> prepared(std::shared_ptr<const MidiSong> song) const {
        return song;
    }
};

class SynthPlayer : public Player {
public:
    explicit SynthPlayer(EngineOptions options) : engine_(std::move(options)) {
        engine_.waitUntilReady();
        warnOfMissingGeneralMidi("qvt play", engine_.soundFonts());
    }
    bool start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
               const PlayOptions& options) override {
        return engine_.start(std::move(song), std::move(onEnded), options);
    }
    void stop() override { engine_.stop(); }
    bool seek(double seconds) override { return engine_.seek(seconds); }
    double position() const override { return engine_.position(); }
    bool sounding() const override { return engine_.sounding(); }

private:
    SynthEngine engine_;
};

// Every song goes out as the module is to hear it (prepared()): the reset, its pause, paced system
// exclusive.
class MidiPlayer : public Player {
public:
    explicit MidiPlayer(MidiOutOptions options) : engine_(std::move(options)) {
        engine_.waitUntilReady();
    }
    bool start(std::shared_ptr<const MidiSong> song, std::function<void()> onEnded,
               const PlayOptions& options) override {
        return engine_.start(std::move(song), std::move(onEnded), options);
    }
    std::shared_ptr<const MidiSong> prepared(std::shared_ptr<const MidiSong> song) const override {
        return songForModule(*song, engine_.options().reset);
    }
    void stop() override { engine_.stop(); }
    bool seek(double seconds) override { return engine_.seek(seconds); }
    double position() const override { return engine_.position(); }
    bool sounding() const override { return engine_.sounding(); }
    void check() const override {
        if (engine_.serverGone()) throw Error(Error::Code::JackServerGone);
    }

private:
    MidiOutEngine engine_;
};

// --midi-out and --reset, else QVT_MIDI_OUT and QVT_MIDI_RESET; nullopt for the synthesizer.
std::optional<MidiOutOptions> midiOutChoice(const ParsedArgs& args) {
    std::optional<MidiOutOptions> options = args.has("midi-out")
                                                ? MidiOutOptions::fromTarget(args.value("midi-out"))
                                                : MidiOutOptions::fromEnvironment();
    if (args.has("reset")) {
        const std::optional<MidiReset> reset = parseMidiReset(args.value("reset"));
        if (!reset) throw Error(Error::Code::UnknownMidiReset).name(args.value("reset"));
        if (options) options->reset = *reset;
    }
    return options;
}

// The next song that the reader accepts, from song `from` on; in continuous play the songs it
// had to pass over are kept for the report, otherwise a broken song is an error.
struct NextSong {
    int number = 0;
    std::shared_ptr<const MidiSong> song;  // null when no song of the archive can be read
    std::vector<Error> skipped;
};

NextSong findPlayable(const OpenArchive& archive, int from, bool continuous) {
    NextSong next;
    const int count = int(archive.table.size());
    for (int tries = 0; tries < (continuous ? count : 1); ++tries) {
        const int number = (from - 1 + tries) % count + 1;
        try {
            next.song = readArchivedSong(archive, number);
            next.number = number;
            return next;
        } catch (Error& e) {
            // Named as check names it: the archive, then the song.
            if (e.path().empty()) e.path(archive.path);
            if (!continuous) throw;
            next.skipped.push_back(e);
        }
    }
    return next;
}

int runPlay(const ParsedArgs& args) {
    const std::vector<std::string>& pos = args.positional();
    const int first = pos.size() > 1 ? parseSongNumber(pos[1]) : 1;
    const bool continuous = args.has("continuous");
    int64_t startUs = args.has("start") ? parseTimeUs(args.value("start")) : 0;
    const LoopChoice loops = readLoopChoice(args);
    warnOfFadeWithoutLoops("qvt play", args);
    installInterruptHandler();

    const OpenArchive archive = openArchive(pos[0]);
    const int count = int(archive.table.size());
    songEntry(archive, first);
    // A single song that cannot be read fails before any sound output is opened.
    NextSong current = findPlayable(archive, first, continuous);
    if (current.song && startUs > 0 && startUs >= current.song->lengthUs)
        std::fprintf(stderr, "qvt play: %s\n",
                     format(tr("--start %s is past the end of song %s, which lasts %s: it ends at "
                               "once"),
                            formatDuration(startUs).c_str(), std::to_string(current.number).c_str(),
                            formatDuration(current.song->lengthUs).c_str())
                         .c_str());

    EndSignal end;
    const std::optional<MidiOutOptions> midiOut = midiOutChoice(args);
    std::unique_ptr<Player> engine;
    {
        SignalsBlocked blocked;
        if (midiOut) {
            engine = std::make_unique<MidiPlayer>(*midiOut);
        } else {
            EngineOptions options = EngineOptions::fromEnvironment();
            if (!options.unusablePeriod.empty())
                std::fprintf(
                    stderr, "qvt play: %s\n",
                    format(tr("QVT_AUDIO_PERIOD=%s is not a number of frames from 64 to 65536: "
                              "%s is used"),
                           options.unusablePeriod.c_str(), std::to_string(options.period).c_str())
                        .c_str());
            if (args.has("soundfont")) options.soundFonts = args.values("soundfont");
            engine = std::make_unique<SynthPlayer>(std::move(options));
        }
    }
    // Whatever way this function is left, nothing is left sounding.
    struct Silencer {
        Player& engine;
        ~Silencer() { engine.stop(); }
    } silencer{*engine};

    const bool terminal = isatty(STDOUT_FILENO) == 1;
    if (terminal) redrawOnResize();
    StatusLine status(terminal);
    // Keys only where the status line shows what they do.
    std::optional<Keys> keys;
    if (terminal) keys.emplace();
    const int keysFd = keys ? keys->fd() : -1;
    for (;;) {
        if (!current.skipped.empty()) status.end();
        for (const Error& skipped : current.skipped)
            std::fprintf(stderr, "qvt: %s\n", describe(skipped).c_str());
        // Only broken songs: continuous play would spin without ever sounding.
        if (!current.song) return kExitFailure;

        end.reset();
        bool looped = false;
        const std::shared_ptr<const MidiSong> song = engine->prepared(current.song);
        const PlayOptions options = playOptionsFor(*song, loops, startUs, looped);
        startUs = 0;  // the first song only
        if (loops.loops > 0 && !looped) {
            status.end();
            std::fprintf(stderr, "qvt play: %s\n",
                         format(tr("song %s marks no loop: it is played once"),
                                std::to_string(current.number).c_str())
                             .c_str());
        }
        if (!engine->start(
                song, [&end] { end.post(); }, options))
            throw Error(Error::Code::SynthNotReady);
        status.songStarted(current.number, count, *song);
        NextSong upcoming;
        bool prepared = false;
        int step = 0;  // songs to move by, from a key
        while (!end.ended && step == 0) {
            throwIfInterrupted();
            engine->check();
            status.show(int64_t(engine->position() * 1e6));
            if (continuous && !prepared) {
                // Read while this song plays, so that the next one follows without a gap.
                upcoming = findPlayable(archive, current.number % count + 1, true);
                prepared = true;
                continue;
            }
            if (!end.wait(kTickNs, keysFd)) continue;
            switch (keys->read()) {
                case Keys::Key::Quit:
                    status.show(int64_t(engine->position() * 1e6));
                    return kExitOk;
                case Keys::Key::Next:
                    step = 1;
                    break;
                case Keys::Key::Previous:
                    step = -1;
                    break;
                case Keys::Key::Forward:
                    engine->seek(engine->position() + kSeekStepSeconds);
                    break;
                case Keys::Key::Back:
                    engine->seek(std::max(0.0, engine->position() - kSeekStepSeconds));
                    break;
                case Keys::Key::None:
                    break;
            }
        }
        engine->check();
        if (step != 0) {
            const int target = current.number + step;
            // Without continuous play the songs do not wrap: past the last is the end, and
            // before the first is the first again.
            if (!continuous && target > count) {
                status.show(int64_t(engine->position() * 1e6));
                return kExitOk;
            }
            if (!continuous && target < 1) {
                current = findPlayable(archive, 1, false);
                continue;
            }
            current =
                findPlayable(archive, (current.number - 1 + step + count) % count + 1, continuous);
            continue;
        }
        status.show(song->lengthUs);
        if (!continuous) {
            // Let the last notes ring out, as they would in the window.
            for (long waited = 0; engine->sounding() && waited < kTailWaitNs;
                 waited += kTailTickNs) {
                throwIfInterrupted();
                const timespec tick{0, kTailTickNs};
                nanosleep(&tick, nullptr);  // cut short by a signal
            }
            return kExitOk;
        }
        current = prepared ? std::move(upcoming)
                           : findPlayable(archive, current.number % count + 1, true);
    }
}

int runPorts(const ParsedArgs&) {
    for (const std::string& port : jackMidiInputPorts()) std::printf("%s\n", port.c_str());
    return kExitOk;
}

}  // namespace

Command portsCommand() {
    return {"ports",
            N_("list the JACK MIDI input ports that qvt play --midi-out can send to"),
            N_("Usage: qvt ports\n"
               "\n"
               "Lists the MIDI input ports of the running JACK server, one a line, as\n"
               "qvt play --midi-out jack:PORT and QVT_MIDI_OUT take them.\n"
               "\n"
               "Exit status: 0, or 1 when no JACK server answers.\n"),
            {},
            0,
            0,
            runPorts};
}

Command playCommand() {
    return {
        "play",
        N_("play songs in the terminal until the end or Ctrl+C"),
        N_("Usage: qvt play [--continuous] [--soundfont FILE] [--start TIME]\n"
           "                [--loops N [--fade SECONDS]] [--midi-out TARGET [--reset RESET]]\n"
           "                ARCHIVE [N]\n"
           "\n"
           "Plays song N (default 1) of ARCHIVE on the player's synthesizer and sound output, "
           "with\n"
           "a status line (song, time, length) that is redrawn while the song plays when the\n"
           "output is a terminal, and one line per song otherwise. Ctrl+C stops at once, with no\n"
           "note left sounding, and exits with status 130.\n"
           "\n"
           "On a terminal, keys act while a song plays: the left and right arrows move 5 seconds\n"
           "back and forward within it, n and p go to the next and the previous song, q quits.\n"
           "With --continuous the last song is followed by the first; without it, n on the last\n"
           "song ends as the song's end does, and p on the first starts it again.\n"
           "\n"
           "  -c, --continuous    play every song in turn from N on, the last followed by the\n"
           "                      first, until Ctrl+C; broken songs are reported and skipped\n"
           "  --start TIME        begin the first song there: seconds (90) or minutes and\n"
           "                      seconds (1:30), with every channel as if it had played there\n"
           "  --loops N           play the loop a song marks (controller 111 or \"loopStart\" to\n"
           "                      \"loopEnd\" markers, as game music does; qvt list shows it) N\n"
           "                      more times, then fade out; a song that marks none plays once\n"
           "  --fade SECONDS      with --loops: how long the fade-out lasts, the song looping on\n"
           "                      meanwhile (default: 10; 0: no fade, the song plays on to its\n"
           "                      end after the last loop)\n"
           "  --soundfont FILE    a SoundFont; given again, each later one is stacked over\n"
           "                      the earlier and searched first (default: $QVT_SOUNDFONT, a\n"
           "                      list separated by colons, else the system's General MIDI\n"
           "                      SoundFont with the GS add-on over it when installed)\n"
           "  --midi-out TARGET   send the songs to JACK MIDI ports instead of the synthesizer:\n"
           "                      jack (ports qvtplayer:port-a and port-b, unconnected),\n"
           "                      jack:PORT (port-a connected to PORT, as qvt ports lists\n"
           "                      them) or jack:PORT-A,PORT-B (default: $QVT_MIDI_OUT)\n"
           "  --reset RESET       with --midi-out: the reset before each song, auto (the\n"
           "                      song's own, else GS or XG as its messages are, else GM), gm,\n"
           "                      gs, xg or none (default: $QVT_MIDI_RESET, else auto); the\n"
           "                      module then has 60 ms before the song goes on\n"
           "\n"
           "The sound output is pulseaudio, then alsa, then the others; QVT_AUDIO_DRIVER names\n"
           "one (\"file\" writes a WAV file, QVT_AUDIO_FILE its name).\n"
           "\n"
           "Exit status: 0 at the end of the song, 1 when the song is broken or there is no\n"
           "SoundFont or sound output (or no JACK server or port), 2 for bad usage, 130 for\n"
           "Ctrl+C.\n"),
        {{"continuous", 'c', false},
         {"soundfont", '\0', true},
         {"start", '\0', true},
         {"loops", '\0', true},
         {"fade", '\0', true},
         {"midi-out", '\0', true},
         {"reset", '\0', true}},
        1,
        2,
        runPlay};
}

}  // namespace qvt::cli
