// render: a song rendered offline by the player's scheduler and synthesizer settings into an
// audio file, as fast as the machine allows.

#include <fcntl.h>
#include <fluidsynth.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "archive_io.h"
#include "commands.h"
#include "error.h"
#include "fluid_target.h"
#include "interrupt.h"
#include "naming.h"
#include "offline_render.h"
#include "progress.h"
#include "synth_engine.h"
#include "temp_file.h"

namespace qvt::cli {

namespace {

// FluidSynth's file writer works in periods of this many frames; the scheduler's chunks follow
// the same grid so that every event lands on a period boundary.
constexpr int kPeriod = 64;
constexpr double kTailSeconds = 2.0;

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A synthesizer set up as the player's, with FluidSynth's file writer on `path`.
class FileSynth {
public:
    FileSynth(const std::string& soundFont, const std::string& path, const std::string& type) {
        settings_ = new_fluid_settings();
        if (!supportsFileType(settings_, type)) {
            release();
            throw Error(Error::Kind::Format, "this FluidSynth cannot write ." + type + " files");
        }
        configureSynthSettings(settings_);
        fluid_settings_setstr(settings_, "audio.file.name", path.c_str());
        fluid_settings_setstr(settings_, "audio.file.type", type.c_str());
        fluid_settings_setint(settings_, "audio.period-size", kPeriod);
        fluid_settings_getnum(settings_, "synth.sample-rate", &sampleRate_);
        try {
            synth_ = new_fluid_synth(settings_);
            if (!synth_) throw Error(Error::Kind::Io, "cannot create the synthesizer");
            loadSoundFont(synth_, soundFont);
            writer_ = new_fluid_file_renderer(synth_);
            if (!writer_) throw Error(Error::Kind::Open, "cannot write " + path);
        } catch (...) {
            release();
            throw;
        }
    }
    ~FileSynth() { release(); }
    FileSynth(const FileSynth&) = delete;
    FileSynth& operator=(const FileSynth&) = delete;

    // Flushes and closes the file.
    void closeFile() {
        if (writer_) delete_fluid_file_renderer(writer_);
        writer_ = nullptr;
    }

    fluid_synth_t* synth() const { return synth_; }
    fluid_file_renderer_t* writer() const { return writer_; }
    int sampleRate() const { return int(sampleRate_); }

private:
    // FluidSynth built without libsndfile writes raw samples only.
    static bool supportsFileType(fluid_settings_t* settings, const std::string& type) {
        std::pair<std::string, bool> search{type, false};
        fluid_settings_foreach_option(
            settings, "audio.file.type", &search, [](void* data, const char*, const char* option) {
                auto* s = static_cast<std::pair<std::string, bool>*>(data);
                if (s->first == option) s->second = true;
            });
        return search.second;
    }

    void release() {
        closeFile();
        if (synth_) delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
        synth_ = nullptr;
        settings_ = nullptr;
    }

    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    fluid_file_renderer_t* writer_ = nullptr;
    double sampleRate_ = 44100;
};

// The player's synthesizer target whose audio goes to the file writer instead of a buffer.
class FileWriterTarget : public FluidSynthTarget {
public:
    explicit FileWriterTarget(const FileSynth& synth)
        : FluidSynthTarget(synth.synth()), writer_(synth.writer()) {}
    void render(float*, float*, int frames) override {
        for (int done = 0; done < frames; done += kPeriod)
            if (fluid_file_renderer_process_block(writer_) != FLUID_OK) failed_ = true;
    }
    bool failed() const { return failed_; }

private:
    fluid_file_renderer_t* writer_;
    bool failed_ = false;
};

// Removes the file unless kept.
struct PendingFile {
    std::string path;
    bool keep = false;
    ~PendingFile() {
        if (!keep) ::unlink(path.c_str());
    }
};

// Gives the finished file the mode the target has (or a new file would get) and syncs it.
void settleFile(const std::string& path, const std::string& target) {
    struct stat st {};
    mode_t mode = 0;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw Error(Error::Kind::Io, "cannot write " + target);
}

int runRender(const ParsedArgs& args) {
    const std::vector<std::string>& pos = args.positional();
    const int number = parseSongNumber(pos[1]);
    std::string output = args.value("output");
    const std::string soundFontOption = args.value("soundfont");
    if (output.empty()) {
        const std::string name = proposedMidiName(pos[0], number);
        output = name.substr(0, name.size() - 4) + ".wav";
    }
    const std::string type = lowerExtension(output);
    if (type != "wav" && type != "flac")
        throw UsageError("the output must end in .wav or .flac: " + output);
    installInterruptHandler();

    const OpenArchive archive = openArchive(pos[0]);

    const std::shared_ptr<const MidiSong> song = readArchivedSong(archive, number);
    if (!args.has("force") && pathExists(output))
        throw Error(Error::Kind::Open, output + " already exists (use --force to replace it)");
    const std::string soundFont = findSoundFont(
        soundFontOption.empty() ? EngineOptions::fromEnvironment().soundFont : soundFontOption);

    // FluidSynth writes the file itself: into a fresh name beside the target, renamed when done.
    PendingFile pending{TempFile::create(folderOf(output), ".qvt-render-", "." + type).finish()};
    FileSynth synth(soundFont, pending.path, type);
    FileWriterTarget target(synth);
    const int rate = synth.sampleRate();
    const uint64_t expected = uint64_t((double(song->lengthUs) / 1e6 + kTailSeconds) * rate);
    Progress progress("Rendering song " + std::to_string(number), expected);
    uint64_t frames = 0;
    renderSong(
        *song, target, rate,
        [&](const float*, const float*, int n) {
            throwIfInterrupted();
            frames += uint64_t(n);
            progress.update(frames);
        },
        kPeriod, kTailSeconds);
    synth.closeFile();
    if (target.failed()) throw Error(Error::Kind::Io, "cannot write " + output);
    settleFile(pending.path, output);
    if (std::rename(pending.path.c_str(), output.c_str()) != 0)
        throw Error(Error::Kind::Io, "cannot write " + output);
    pending.keep = true;
    // Make the rename itself durable; the data is safe already.
    const std::string folder = folderOf(output);
    const int dirfd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    progress.finish();
    std::printf("%s\n", output.c_str());
    return kExitOk;
}

}  // namespace

Command renderCommand() {
    return {
        "render",
        "render a song to a WAV or FLAC file, faster than real time",
        "Usage: qvt render [-f] ARCHIVE N [-o FILE.wav|FILE.flac] [--soundfont FILE]\n"
        "\n"
        "Renders song N of ARCHIVE offline with the player's scheduler, synthesizer settings\n"
        "and SoundFont, into a 44.1 kHz 16-bit stereo WAV or FLAC file (chosen by the file's\n"
        "extension). The song ends at its last event; its notes then ring out for at most two\n"
        "seconds. The file is written beside the target under a temporary name and renamed\n"
        "when complete.\n"
        "\n"
        "  -o, --output FILE   the audio file (default: ARCHIVE_N.wav in the current folder)\n"
        "  --soundfont FILE    the SoundFont (default: $QVT_SOUNDFONT, else the system's\n"
        "                      General MIDI SoundFont, as the player)\n"
        "  -f, --force         replace FILE if it exists\n"
        "\n"
        "Exit status: 0 when the file was written, 1 when the song is broken, the SoundFont\n"
        "cannot be loaded, FILE exists or a write fails, 2 for bad usage, 130 when interrupted.\n",
        {{"output", 'o', true}, {"force", 'f', false}, {"soundfont", '\0', true}},
        2,
        2,
        runRender};
}

}  // namespace qvt::cli
