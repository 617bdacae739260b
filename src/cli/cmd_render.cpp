// render: songs rendered offline by the player's scheduler and synthesizer settings into audio
// files, as fast as the machine allows: one song, or every song of an archive on every core.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive_io.h"
#include "commands.h"
#include "i18n.h"
#include "interrupt.h"
#include "messages.h"
#include "play_options.h"
#include "progress.h"
#include "qvt/core/error.h"
#include "qvt/core/naming.h"
#include "qvt/playback/offline_render.h"
#include "qvt/playback/synth_settings.h"
#include "sound_fonts.h"
#include "text.h"

namespace qvt::cli {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lowerCase(path.substr(dot + 1));
}

const char* extensionOf(AudioFileFormat format) {
    return format == AudioFileFormat::Flac ? "flac" : "wav";
}

// The name Save as MIDI proposes for the song, with the audio file's extension instead.
std::string audioFileName(const std::string& archivePath, int number, AudioFileFormat format) {
    const std::string name = proposedMidiName(archivePath, number);
    return name.substr(0, name.size() - 4) + "." + extensionOf(format);
}

// One per core this process may run on.
int coreCount() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return CPU_COUNT(&cores);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int renderOne(const OpenArchive& archive, int number, std::string output,
              std::optional<AudioFileFormat> chosen, const LoopChoice& loops,
              const ParsedArgs& args) {
    if (output.empty())
        output = audioFileName(archive.path, number, chosen.value_or(AudioFileFormat::Wav));
    const std::string type = lowerExtension(output);
    const AudioFileFormat fileFormat =
        type == "flac" ? AudioFileFormat::Flac : AudioFileFormat::Wav;

    const std::shared_ptr<const MidiSong> song = readArchivedSong(archive, number);
    if (!args.has("force") && pathExists(output))
        throw Error(Error::Code::AlreadyExists).path(output);
    bool looped = false;
    const PlayOptions options = playOptionsFor(*song, loops, 0, looped);
    if (loops.loops > 0 && !looped)
        std::fprintf(
            stderr, "qvt render: %s\n",
            format(tr("song %s marks no loop: it is rendered once"), std::to_string(number).c_str())
                .c_str());

    std::optional<Progress> progress;
    const auto onProgress = [&](int64_t done, int64_t total) {
        if (pendingSignal() != 0) return false;
        if (!progress)
            progress.emplace(format(tr("Rendering song %s"), std::to_string(number).c_str()),
                             uint64_t(total));
        progress->update(uint64_t(done));
        return true;
    };
    const SoundFontStack soundFonts = findSoundFonts(soundFontChoice(args));
    warnOfMissingGeneralMidi("qvt render", soundFonts);
    const bool complete =
        renderSongToFile(*song, output, fileFormat, soundFonts, onProgress, options);
    if (!complete) throw Interrupted(pendingSignal());
    if (progress) progress->finish();
    std::printf("%s\n", output.c_str());
    return kExitOk;
}

// ---- every song -------------------------------------------------------------------------------

// What one rendering thread is doing, for the progress lines.
struct Lane {
    std::atomic<int> song{0};  // 0: none
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> total{0};
};

// A song that has left the threads: written, or not written for the reader's reason.
struct Outcome {
    int number = 0;
    std::optional<Error> problem;
};

// The songs of an archive rendered by threads that each take the next song not yet taken, in
// the order given, each song in a synthesizer of its own as a single render makes it, all sharing
// the SoundFont's samples. The thread that made it hears of every song as it leaves the threads.
class SongRenders {
public:
    SongRenders(const OpenArchive& archive, const std::vector<std::string>& targets,
                const std::vector<size_t>& order, AudioFileFormat format,
                const LoadedSoundFont& soundFont, int threads, const LoopChoice& loops)
        : archive_(archive),
          targets_(targets),
          order_(order),
          format_(format),
          loops_(loops),
          soundFont_(soundFont),
          lanes_(size_t(threads)) {
        for (Lane& lane : lanes_) threads_.emplace_back([this, &lane] { run(lane); });
    }
    // Stops the renders still going (their files are removed) and waits for the threads.
    ~SongRenders() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    SongRenders(const SongRenders&) = delete;
    SongRenders& operator=(const SongRenders&) = delete;

    // Waits at most `timeout` for songs to leave the threads and takes them.
    std::vector<Outcome> wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return !outcomes_.empty() || running_ == 0; });
        std::vector<Outcome> taken;
        taken.swap(outcomes_);
        return taken;
    }
    // Whether every thread has ended (then wait() has nothing more to take once it is empty).
    bool ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_ == 0 && outcomes_.empty();
    }
    // The first failure that stopped every thread (a write that failed, memory), or null.
    std::exception_ptr failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

    const std::vector<Lane>& lanes() const { return lanes_; }
    // Frames rendered so far, in every song.
    int64_t frames() const { return frames_; }

private:
    bool stopping() const { return stop_ || pendingSignal() != 0; }

    void run(Lane& lane) {
        while (!stopping()) {
            const size_t taken = next_++;
            if (taken >= order_.size()) break;
            const size_t index = order_[taken];
            const int number = int(index) + 1;
            try {
                std::shared_ptr<const MidiSong> song;
                try {
                    // The archive's stream reads for one thread at a time.
                    const std::lock_guard<std::mutex> lock(readLock_);
                    song = readArchivedSong(archive_, number);
                } catch (const Error& e) {
                    report({number, e});  // a broken song: the others still render
                    continue;
                }
                lane.done = 0;
                lane.total = 0;
                lane.song = number;
                bool looped = false;
                const bool complete = renderSongToFile(
                    *song, targets_[index], format_, soundFont_.paths(),
                    [&](int64_t done, int64_t total) {
                        frames_ += done - lane.done;
                        lane.done = done;
                        lane.total = total;
                        return !stopping();
                    },
                    playOptionsFor(*song, loops_, 0, looped));
                lane.song = 0;
                if (complete) report({number, std::nullopt});
            } catch (...) {
                lane.song = 0;
                fail(std::current_exception());
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        changed_.notify_all();
    }

    void report(Outcome outcome) {
        std::lock_guard<std::mutex> lock(mutex_);
        outcomes_.push_back(std::move(outcome));
        changed_.notify_all();
    }

    void fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::move(error);
        stop_ = true;
        changed_.notify_all();
    }

    const OpenArchive& archive_;
    const std::vector<std::string>& targets_;
    const std::vector<size_t>& order_;  // indexes of targets_
    const AudioFileFormat format_;
    const LoopChoice loops_;
    const LoadedSoundFont& soundFont_;

    std::vector<Lane> lanes_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> frames_{0};
    std::mutex readLock_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
    std::exception_ptr failure_;
    size_t running_ = lanes_.size();

    std::vector<std::thread> threads_;  // last: started once everything above is ready
};

// "12.3": seconds, or a multiple, to one decimal.
std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

int renderAll(const OpenArchive& archive, AudioFileFormat fileFormat, int jobs,
              const LoopChoice& loops, const ParsedArgs& args) {
    const auto start = std::chrono::steady_clock::now();
    const std::string folder = args.value("output", ".");
    if (folder == "-") throw Error(Error::Code::AllNeedsFolder);
    // Every obstacle is found before anything is rendered, so a refused run changes nothing.
    const size_t count = archive.table.size();
    std::vector<Error> refusals;
    const std::vector<std::string> targets = filesForAllSongs(
        archive, folder, args.has("force"),
        [&](int number) { return audioFileName(archive.path, number, fileFormat); }, refusals);
    if (!refusals.empty()) {
        for (const Error& refusal : refusals)
            std::fprintf(stderr, "qvt: %s\n", describe(refusal).c_str());
        return kExitFailure;
    }
    // The longest songs first, so that the threads end close together instead of one of them
    // rendering a long song alone at the end. Broken songs come last; their threads report them.
    std::vector<size_t> order(count);
    std::vector<int64_t> lengths(count);
    SongSurvey survey(*archive.stream);
    for (size_t i = 0; i < count; ++i) {
        order[i] = i;
        lengths[i] = survey.inspect(archive.table[i], int(i) + 1).lengthUs;
        throwIfInterrupted();
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });
    // Loaded once here; every song's synthesizer shares its samples.
    const LoadedSoundFont soundFont(soundFontChoice(args));
    warnOfMissingGeneralMidi("qvt render", soundFont.paths());
    makeFolders(folder);
    throwIfInterrupted();

    const double rate = soundFont.sampleRate();
    std::vector<std::string> failures;
    size_t written = 0;
    size_t left = 0;  // songs that have left the threads, written or not
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::exception_ptr failure;
    int64_t frames = 0;
    {
        SongRenders renders(archive, targets, order, fileFormat, soundFont,
                            int(std::min(size_t(jobs), count)), loops);
        ProgressBoard board;
        while (!renders.ended()) {
            for (const Outcome& outcome : renders.wait(std::chrono::milliseconds(100))) {
                ++left;
                const std::string& target = targets[size_t(outcome.number - 1)];
                if (outcome.problem) {
                    failures.push_back(format(tr("%s not written: %s"), target.c_str(),
                                              describe(*outcome.problem).c_str()));
                    continue;
                }
                ++written;
                board.clear();
                std::printf("%s\n", target.c_str());
                std::fflush(stdout);
            }
            if (!board.enabled()) continue;
            // The songs under way in their order; one still loading its synthesizer at 0%.
            std::vector<std::pair<int, ProgressBoard::Row>> songs;
            for (const Lane& lane : renders.lanes()) {
                const int song = lane.song;
                const int64_t done = lane.done, total = lane.total;
                if (song != 0)
                    songs.push_back({song,
                                     {format(tr("Rendering song %s"), std::to_string(song).c_str()),
                                      uint64_t(std::max<int64_t>(0, done)),
                                      uint64_t(std::max<int64_t>(1, total))}});
            }
            std::sort(songs.begin(), songs.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<ProgressBoard::Row> rows;
            rows.reserve(songs.size());
            for (const auto& song : songs) rows.push_back(song.second);
            const double audio = double(renders.frames()) / rate;
            board.update(rows, format(trn("%s of %s song done, %s of audio, %sx real time",
                                          "%s of %s songs done, %s of audio, %sx real time", count),
                                      std::to_string(left).c_str(), std::to_string(count).c_str(),
                                      formatDuration(int64_t(audio * 1e6)).c_str(),
                                      oneDecimal(audio / std::max(seconds(), 1e-3)).c_str()));
        }
        board.finish();
        failure = renders.failure();
        frames = renders.frames();
    }
    const double audio = double(frames) / rate;
    const double elapsed = seconds();
    std::fprintf(stderr, "%s\n",
                 format(trn("Rendered %s of %s song: %s of audio in %s s, %sx real time",
                            "Rendered %s of %s songs: %s of audio in %s s, %sx real time", count),
                        std::to_string(written).c_str(), std::to_string(count).c_str(),
                        formatDuration(int64_t(audio * 1e6)).c_str(), oneDecimal(elapsed).c_str(),
                        oneDecimal(audio / std::max(elapsed, 1e-3)).c_str())
                     .c_str());
    for (const std::string& line : failures) std::fprintf(stderr, "qvt: %s\n", line.c_str());
    if (failure) std::rethrow_exception(failure);
    throwIfInterrupted();
    return failures.empty() ? kExitOk : kExitFailure;
}

int runRender(const ParsedArgs& args) {
    const std::vector<std::string>& pos = args.positional();
    const bool all = args.has("all");
    const int number = songNumberOrAll(args);
    const std::string output = args.value("output");

    std::optional<AudioFileFormat> chosen;
    if (args.has("format")) {
        const std::string name = lowerCase(args.value("format"));
        if (name == "wav") chosen = AudioFileFormat::Wav;
        if (name == "flac") chosen = AudioFileFormat::Flac;
        if (!chosen) throw Error(Error::Code::UnknownAudioFormat).name(args.value("format"));
    }
    int jobs = coreCount();
    if (args.has("jobs")) {
        // More than an archive's songs could never run at once.
        const std::string text = args.value("jobs");
        const std::optional<uint64_t> count = parseCount(text, uint64_t(kMaxSongs));
        if (!count || *count < 1) throw Error(Error::Code::NotAJobCount).name(text);
        if (*count > uint64_t(kMaxSongs))
            throw Error(Error::Code::JobCountOutOfRange).name(text).limit(uint64_t(kMaxSongs));
        jobs = int(*count);
    }
    // A folder takes the song under the name --all gives it, as extract does.
    const bool intoFolder =
        !all && !output.empty() && (output.back() == '/' || isDirectory(output));
    if (!all && !output.empty() && !intoFolder) {
        const std::string type = lowerExtension(output);
        if (type != "wav" && type != "flac")
            throw Error(Error::Code::BadAudioExtension).path(output);
        if (chosen && type != extensionOf(*chosen))
            throw Error(Error::Code::FormatNotExtension).path(output).name(extensionOf(*chosen));
    }
    const LoopChoice loops = readLoopChoice(args);
    warnOfFadeWithoutLoops("qvt render", args);
    installInterruptHandler();

    const OpenArchive archive = openArchive(pos[0]);
    if (all) return renderAll(archive, chosen.value_or(AudioFileFormat::Wav), jobs, loops, args);
    if (intoFolder) {
        const std::string target = joinPath(
            output, audioFileName(archive.path, number, chosen.value_or(AudioFileFormat::Wav)));
        if (!isDirectory(output)) throw Error(Error::Code::NoSuchFolder).path(target).name(output);
        return renderOne(archive, number, target, chosen, loops, args);
    }
    return renderOne(archive, number, output, chosen, loops, args);
}

}  // namespace

Command renderCommand() {
    return {
        "render",
        N_("render songs to WAV or FLAC files, faster than real time"),
        N_("Usage: qvt render [-f] ARCHIVE N [-o FILE.wav|FILE.flac] [--soundfont FILE]\n"
           "                  [--loops N [--fade SECONDS]]\n"
           "       qvt render [-f] ARCHIVE --all [-o FOLDER] [--format wav|flac] [-j N]\n"
           "                  [--soundfont FILE] [--loops N [--fade SECONDS]]\n"
           "\n"
           "Renders song N of ARCHIVE offline with the player's scheduler, synthesizer settings\n"
           "and SoundFont, into a 44.1 kHz 16-bit stereo WAV or FLAC file (chosen by the file's\n"
           "extension). The song ends at its last event; its notes then ring out for at most two\n"
           "seconds. The file is written beside the target under a temporary name and renamed\n"
           "when complete.\n"
           "\n"
           "With --all, every song goes to a file of its own in FOLDER, named as 'qvt extract\n"
           "--all' names it with the audio file's extension instead of .mid (Music.qvt, song 3:\n"
           "Music_3.wav), and each file is the one that rendering its song alone writes. N songs\n"
           "render at once, in one process that holds the SoundFont once. Nothing is rendered\n"
           "when any of the files exists; broken songs are reported and skipped. Each path is\n"
           "printed as its file is complete; on a terminal, a line per song under way shows how\n"
           "far it is, above a line for the whole: songs done, audio rendered and speed as a\n"
           "multiple of real time. A summary follows at the end. Ctrl+C stops every song,\n"
           "removes the files still being written and keeps the complete ones.\n"
           "\n"
           "  -o, --output PATH   the audio file (default: ARCHIVE_N.wav in the current folder),\n"
           "                      or a folder that takes it under that name; with --all the\n"
           "                      folder, created if missing (default: the current folder)\n"
           "  -a, --all           every song of the archive\n"
           "  --format wav|flac   the type of the files of --all (default: wav), and of the\n"
           "                      default name of one song\n"
           "  -j, --jobs N        songs rendered at once with --all (default: one per core)\n"
           "  --soundfont FILE    a SoundFont; given again, each later one is stacked over\n"
           "                      the earlier and searched first (default: as the player:\n"
           "                      $QVT_SOUNDFONT, a list separated by colons, else the\n"
           "                      system's General MIDI SoundFont with the GS add-on over it\n"
           "                      when installed)\n"
           "  -f, --force         replace files that exist\n"
           "  --loops N           play the loop a song marks (controller 111 or \"loopStart\" to\n"
           "                      \"loopEnd\" markers, as game music does; qvt list shows it) N\n"
           "                      more times, then fade out; a song that marks none is\n"
           "                      rendered once (a note says so)\n"
           "  --fade SECONDS      with --loops: how long the fade-out lasts, the song looping on\n"
           "                      meanwhile (default: 10; 0: no fade, the song plays on to its\n"
           "                      end after the last loop)\n"
           "\n"
           "Exit status: 0 when every file was written, 1 when a song is broken, the SoundFont\n"
           "cannot be loaded, a file exists or a write fails, 2 for bad usage, 130 when "
           "interrupted.\n"),
        {{"output", 'o', true},
         {"all", 'a', false},
         {"format", '\0', true},
         {"jobs", 'j', true},
         {"force", 'f', false},
         {"soundfont", '\0', true},
         {"loops", '\0', true},
         {"fade", '\0', true}},
        1,
        2,
        runRender};
}

}  // namespace qvt::cli
