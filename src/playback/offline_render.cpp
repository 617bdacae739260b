#include "offline_render.h"

#include <fluidsynth.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "error.h"
#include "fluid_target.h"
#include "sequencer_device.h"
#include "temp_file.h"
#include "wav_writer.h"

namespace qvt {

namespace {

const int kBlock = 1024;
const int kFileBlock = 64;  // audio.period-size of the file writer

// Shares the song without owning it: the caller's song outlives the render.
std::shared_ptr<const MidiSong> borrowed(const MidiSong& song) {
    return std::shared_ptr<const MidiSong>(&song, [](const MidiSong*) {});
}

struct Synth {
    explicit Synth(const std::string& soundFont, void (*extra)(fluid_settings_t*) = nullptr) {
        const std::string path = findSoundFont(soundFont);
        settings = new_fluid_settings();
        configureSynthSettings(settings);
        if (extra) extra(settings);
        fluid_settings_getnum(settings, "synth.sample-rate", &sampleRate);
        synth = new_fluid_synth(settings);
        if (!synth) {
            delete_fluid_settings(settings);
            throw EMCIDeviceError("シンセサイザーを作れません");
        }
        try {
            loadSoundFont(synth, path);
        } catch (...) {
            delete_fluid_synth(synth);
            delete_fluid_settings(settings);
            throw;
        }
    }
    ~Synth() {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    double sampleRate = 44100;
};

// Hands FluidSynth's own file writer one block of the synth at a time; the scheduler calls
// render() with whole blocks only, because its chunks follow the synth's block grid.
class FileRendererTarget : public FluidSynthTarget {
public:
    FileRendererTarget(fluid_synth_t* synth, fluid_file_renderer_t* renderer)
        : FluidSynthTarget(synth), renderer_(renderer) {}
    void render(float*, float*, int frames) override {
        for (int done = 0; done < frames; done += kFileBlock) {
            if (fluid_file_renderer_process_block(renderer_) != FLUID_OK) failed_ = true;
        }
    }
    bool failed() const { return failed_; }

private:
    fluid_file_renderer_t* renderer_;
    bool failed_ = false;
};

void renderWav(const MidiSong& song, const std::string& path, const std::string& soundFont) {
    Synth synth(soundFont);
    FluidSynthTarget target(synth.synth);
    std::vector<int16_t> samples;
    std::vector<uint8_t> bytes;
    renderSong(
        song, target, int(synth.sampleRate),
        [&](const float* left, const float* right, int frames) {
            samples.clear();
            appendPcm16(samples, left, right, frames);
            for (int16_t sample : samples) {  // little-endian on any host
                bytes.push_back(uint8_t(uint16_t(sample)));
                bytes.push_back(uint8_t(uint16_t(sample) >> 8));
            }
        },
        target.quantum());
    const std::vector<uint8_t> header = wavHeader(int(synth.sampleRate), int64_t(bytes.size() / 4));
    ReplacingFile file(path);
    file.write(header.data(), header.size());
    file.write(bytes.data(), bytes.size());
    file.commit();
}

void renderFlac(const MidiSong& song, const std::string& path, const std::string& soundFont) {
    // FluidSynth writes the file itself: into a fresh name beside the target, renamed on success.
    std::string temp = folderOf(path) + ".qvt-render-XXXXXX.flac";
    if (folderOf(path).empty()) temp = "./" + temp;
    const int fd = mkstemps(temp.data(), 5);
    if (fd < 0) throw Error(Error::Kind::Open, "ファイル " + path + " は開けません");
    ::close(fd);
    struct Remover {
        std::string path;
        bool keep = false;
        ~Remover() {
            if (!keep) ::unlink(path.c_str());
        }
    } remover{temp};

    Synth synth(soundFont, [](fluid_settings_t* settings) {
        fluid_settings_setstr(settings, "audio.file.type", "flac");
        fluid_settings_setint(settings, "audio.period-size", kFileBlock);
    });
    fluid_settings_setstr(synth.settings, "audio.file.name", temp.c_str());
    fluid_file_renderer_t* renderer = new_fluid_file_renderer(synth.synth);
    if (!renderer) throw Error(Error::Kind::Open, "ファイル " + path + " は開けません");
    FileRendererTarget target(synth.synth, renderer);
    renderSong(song, target, int(synth.sampleRate), FrameSink(), kFileBlock);
    delete_fluid_file_renderer(renderer);  // flushes and closes the file
    if (target.failed() || std::rename(temp.c_str(), path.c_str()) != 0)
        throw Error(Error::Kind::Io, "ファイル " + path + " に書き込めません");
    remover.keep = true;
}

}  // namespace

PlayEnd renderSong(const MidiSong& song, SynthTarget& target, int sampleRate, const FrameSink& sink,
                   int quantum, double tailSeconds) {
    SongScheduler scheduler(target, sampleRate, quantum, tailSeconds);
    PlayEnd end;
    scheduler.start(borrowed(song), [&end](const PlayEnd& e) { end = e; });
    // Whole multiples of the quantum keep every render call on the synth's block grid.
    const int grid = std::max(1, quantum);
    const int block = std::max(grid, kBlock / grid * grid);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    while (scheduler.active()) {
        scheduler.render(left.data(), right.data(), block);
        if (sink) sink(left.data(), right.data(), block);
    }
    return end;
}

void renderSongToFile(const MidiSong& song, const std::string& path, AudioFileFormat format,
                      const std::string& soundFont) {
    if (format == AudioFileFormat::Flac)
        renderFlac(song, path, soundFont);
    else
        renderWav(song, path, soundFont);
}

}  // namespace qvt
