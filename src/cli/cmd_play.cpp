// play: songs of an archive on the player's synthesizer engine, with a status line.

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_io.h"
#include "commands.h"
#include "error.h"
#include "i18n.h"
#include "interrupt.h"
#include "messages.h"
#include "synth_engine.h"
#include "text.h"

namespace qvt::cli {

namespace {

constexpr long kTickNs = 250 * 1000 * 1000;  // the status line is redrawn four times a second
// After its end a song's notes ring out; the engine cuts them after two seconds at most.
constexpr long kTailWaitNs = 2500L * 1000 * 1000;
constexpr long kTailTickNs = 20 * 1000 * 1000;

// The end of the song, reported on the audio thread, wakes the command at once.
class EndSignal {
public:
    EndSignal() { sem_init(&signal_, 0, 0); }
    ~EndSignal() { sem_destroy(&signal_); }
    EndSignal(const EndSignal&) = delete;
    EndSignal& operator=(const EndSignal&) = delete;

    std::atomic<bool> ended{false};

    // Before a song starts.
    void reset() {
        ended = false;
        while (sem_trywait(&signal_) == 0) {
        }
    }

    // On the audio thread, when the song's last event has been played.
    void post() {
        ended = true;
        sem_post(&signal_);
    }

    // Returns after `ns` nanoseconds, or sooner at the song's end or a signal.
    void wait(long ns) {
        timespec due{};
        clock_gettime(CLOCK_REALTIME, &due);
        due.tv_nsec += ns;
        due.tv_sec += due.tv_nsec / 1000000000;
        due.tv_nsec %= 1000000000;
        sem_timedwait(&signal_, &due);
    }

private:
    sem_t signal_;
};

// The engine's threads inherit the signal mask of the thread that makes them: with the signals
// blocked meanwhile, Ctrl+C always reaches the main thread and wakes its sleep.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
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
    void show(int64_t elapsedUs) {
        if (!terminal_) return;
        std::printf("\r%s  %s / %s%s%s\033[K", head_.c_str(), formatDuration(elapsedUs).c_str(),
                    length_.c_str(), name_.empty() ? "" : "  ", name_.c_str());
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
        } catch (const Error& e) {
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
    installInterruptHandler();

    const OpenArchive archive = openArchive(pos[0]);
    const int count = int(archive.table.size());
    songEntry(archive, first);
    // A single song that cannot be read fails before any sound output is opened.
    NextSong current = findPlayable(archive, first, continuous);

    EndSignal end;
    EngineOptions options = EngineOptions::fromEnvironment();
    if (args.has("soundfont")) options.soundFont = args.value("soundfont");
    std::unique_ptr<SynthEngine> engine;
    {
        SignalsBlocked blocked;
        engine = std::make_unique<SynthEngine>(std::move(options));
    }
    // Whatever way this function is left, nothing is left sounding.
    struct Silencer {
        SynthEngine& engine;
        ~Silencer() { engine.stop(); }
    } silencer{*engine};
    engine->waitUntilReady();

    StatusLine status(isatty(STDOUT_FILENO) == 1);
    for (;;) {
        if (!current.skipped.empty()) status.end();
        for (const Error& skipped : current.skipped)
            std::fprintf(stderr, "qvt: %s\n", describe(skipped).c_str());
        // Only broken songs: continuous play would spin without ever sounding.
        if (!current.song) return kExitFailure;

        end.reset();
        if (!engine->start(current.song, [&end] { end.post(); }))
            throw Error(Error::Code::SynthNotReady);
        status.songStarted(current.number, count, *current.song);
        NextSong upcoming;
        bool prepared = false;
        while (!end.ended) {
            throwIfInterrupted();
            status.show(int64_t(engine->position() * 1e6));
            if (continuous && !prepared) {
                // Read while this song plays, so that the next one follows without a gap.
                upcoming = findPlayable(archive, current.number % count + 1, true);
                prepared = true;
                continue;
            }
            end.wait(kTickNs);
        }
        status.show(current.song->lengthUs);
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

}  // namespace

Command playCommand() {
    return {
        "play",
        N_("play songs in the terminal until the end or Ctrl+C"),
        N_("Usage: qvt play [--continuous] [--soundfont FILE] ARCHIVE [N]\n"
           "\n"
           "Plays song N (default 1) of ARCHIVE on the player's synthesizer and sound output, "
           "with\n"
           "a status line (song, time, length) that is redrawn while the song plays when the\n"
           "output is a terminal, and one line per song otherwise. Ctrl+C stops at once, with no\n"
           "note left sounding, and exits with status 130.\n"
           "\n"
           "  -c, --continuous    play every song in turn from N on, the last followed by the\n"
           "                      first, until Ctrl+C; broken songs are reported and skipped\n"
           "  --soundfont FILE    the SoundFont (default: $QVT_SOUNDFONT, else the system's\n"
           "                      General MIDI SoundFont)\n"
           "\n"
           "The sound output is pulseaudio, then alsa, then the others; QVT_AUDIO_DRIVER names\n"
           "one (\"file\" writes a WAV file, QVT_AUDIO_FILE its name).\n"
           "\n"
           "Exit status: 0 at the end of the song, 1 when the song is broken or there is no\n"
           "SoundFont or sound output, 2 for bad usage, 130 for Ctrl+C.\n"),
        {{"continuous", 'c', false}, {"soundfont", '\0', true}},
        1,
        2,
        runPlay};
}

}  // namespace qvt::cli
