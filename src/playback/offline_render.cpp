#include "offline_render.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "error.h"
#include "fluid_target.h"
#include "temp_file.h"

namespace qvt {

namespace {

const int kBlock = 1024;
// FluidSynth's file writer works in periods of this many frames; the scheduler's chunks follow
// the same grid so that every event lands on a period boundary.
const int kPeriod = 64;
const double kTailSeconds = 2.0;

using BlockSink = std::function<bool(const float* left, const float* right, int frames)>;

// Shares the song without owning it: the caller's song outlives the render.
std::shared_ptr<const MidiSong> borrowed(const MidiSong& song) {
    return std::shared_ptr<const MidiSong>(&song, [](const MidiSong*) {});
}

// renderSong(), stopping early when `sink` returns false. Returns whether it ran to the end.
bool renderWhile(const MidiSong& song, SynthTarget& target, int sampleRate, const BlockSink& sink,
                 int quantum, double tailSeconds, PlayEnd& end) {
    SongScheduler scheduler(target, sampleRate, quantum, tailSeconds);
    scheduler.start(borrowed(song), [&end](const PlayEnd& e) { end = e; });
    // Whole multiples of the quantum keep every render call on the synth's block grid.
    const int grid = std::max(1, quantum);
    const int block = std::max(grid, kBlock / grid * grid);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    while (scheduler.active()) {
        scheduler.render(left.data(), right.data(), block);
        if (!sink(left.data(), right.data(), block)) return false;
    }
    return true;
}

const char* fileType(AudioFileFormat format) {
    return format == AudioFileFormat::Flac ? "flac" : "wav";
}

// A synthesizer set up as the player's, with FluidSynth's file writer on `path`.
class FileSynth {
public:
    FileSynth(const std::string& soundFont, const std::string& path, const char* type) {
        settings_ = new_fluid_settings();
        configureSynthSettings(settings_);
        fluid_settings_setstr(settings_, "audio.file.name", path.c_str());
        fluid_settings_setstr(settings_, "audio.file.type", type);
        fluid_settings_setint(settings_, "audio.period-size", kPeriod);
        fluid_settings_getnum(settings_, "synth.sample-rate", &sampleRate_);
        try {
            synth_ = new_fluid_synth(settings_);
            if (!synth_) throw Error(Error::Code::SynthCreateFailed);
            loadSoundFont(synth_, soundFont);
            writer_ = new_fluid_file_renderer(synth_);
            if (!writer_) throw Error(Error::Code::CannotWrite).path(path);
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

// The player's synthesizer target whose audio goes to the file writer instead of a buffer; the
// scheduler calls render() with whole periods only, as its chunks follow the period grid.
class FileWriterTarget : public FluidSynthTarget {
public:
    explicit FileWriterTarget(const FileSynth& synth)
        : FluidSynthTarget(synth.synth()), writer_(synth.writer()) {}
    // After a failed write nothing more is written: the render stops at the next block.
    void render(float*, float*, int frames) override {
        for (int done = 0; done < frames && !failed_; done += kPeriod) {
            errno = 0;
            if (fluid_file_renderer_process_block(writer_) != FLUID_OK) {
                failed_ = true;
                error_ = errno;
            }
        }
    }
    bool failed() const { return failed_; }
    int error() const { return error_; }  // errno of the failed write, 0 when unknown

private:
    fluid_file_renderer_t* writer_;
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace

PlayEnd renderSong(const MidiSong& song, SynthTarget& target, int sampleRate, const FrameSink& sink,
                   int quantum, double tailSeconds) {
    PlayEnd end;
    renderWhile(
        song, target, sampleRate,
        [&sink](const float* left, const float* right, int frames) {
            if (sink) sink(left, right, frames);
            return true;
        },
        quantum, tailSeconds, end);
    return end;
}

bool canWriteAudioFile(AudioFileFormat format) {
    // FluidSynth built without libsndfile writes raw samples only.
    std::pair<std::string, bool> search{fileType(format), false};
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_foreach_option(settings, "audio.file.type", &search,
                                  [](void* data, const char*, const char* option) {
                                      auto* s = static_cast<std::pair<std::string, bool>*>(data);
                                      if (s->first == option) s->second = true;
                                  });
    delete_fluid_settings(settings);
    return search.second;
}

bool renderSongToFile(const MidiSong& song, const std::string& path, AudioFileFormat format,
                      const std::string& soundFont, const RenderProgress& progress) {
    const std::string soundFontPath = findSoundFont(soundFont);
    const std::string type = fileType(format);
    if (!canWriteAudioFile(format)) throw Error(Error::Code::AudioTypeUnsupported).name(type);

    // FluidSynth writes the file itself, by name: into a fresh one beside the target, which is
    // removed again unless the render completes.
    TempFile temp = TempFile::create(folderOf(path), ".qvt-render-", "." + type);
    FileSynth synth(soundFontPath, temp.path(), type.c_str());
    FileWriterTarget target(synth);
    const int rate = synth.sampleRate();
    const int64_t total = int64_t((double(song.lengthUs) / 1e6 + kTailSeconds) * rate);
    int64_t done = 0;
    PlayEnd end;
    const bool complete = renderWhile(
        song, target, rate,
        [&](const float*, const float*, int frames) {
            done += frames;
            return !target.failed() && (!progress || progress(done, total));
        },
        kPeriod, kTailSeconds, end);
    if (target.failed())
        throw Error(Error::Code::CannotWrite).path(path).systemError(target.error());
    if (!complete) return false;
    synth.closeFile();
    temp.commitTo(path);
    return true;
}

}  // namespace qvt
