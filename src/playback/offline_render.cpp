#include "qvt/playback/offline_render.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fluid_target.h"
#include "limiter.h"
#include "loop_plan.h"
#include "qvt/core/error.h"
#include "qvt/core/temp_file.h"
#include "qvt/playback/synth_settings.h"

namespace qvt {

namespace {

const int kBlock = 1024;
// Events land on boundaries of this many frames (FluidSynth's own block), as they did when
// FluidSynth's file writer rendered in periods of this size.
const int kPeriod = 64;

// Takes each block rendered; it may change the samples in place.
using BlockSink = std::function<bool(float* left, float* right, int frames)>;

// Shares the song without owning it: the caller's song outlives the render.
std::shared_ptr<const MidiSong> borrowed(const MidiSong& song) {
    return std::shared_ptr<const MidiSong>(&song, [](const MidiSong*) {});
}

// renderSong(), stopping early when `sink` returns false. Returns whether it ran to the end.
bool renderWhile(const MidiSong& song, SynthTarget& target, int sampleRate, const BlockSink& sink,
                 int quantum, double tailSeconds, const PlayOptions& options, PlayEnd& end) {
    SongScheduler scheduler(target, sampleRate, quantum, tailSeconds);
    scheduler.start(
        borrowed(song), [&end](const PlayEnd& e) { end = e; }, options);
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

// 16-bit stereo in the container asked for, in the container's own byte order.
SF_INFO soundFileInfo(AudioFileFormat format, int sampleRate) {
    SF_INFO info{};
    info.format =
        (format == AudioFileFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    info.samplerate = sampleRate;
    info.channels = 2;
    return info;
}

// An audio file written with libsndfile from float frames, scaled and clipped to 16 bits by the
// library. `shownPath` is the file named in errors.
class SoundFileWriter {
public:
    SoundFileWriter(const std::string& path, const std::string& shownPath, AudioFileFormat format,
                    int sampleRate)
        : shownPath_(shownPath), interleaved_(2 * size_t(kBlock)) {
        SF_INFO info = soundFileInfo(format, sampleRate);
        errno = 0;
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file_) throw Error(Error::Code::CannotWrite).path(shownPath_).systemError(errno);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    }
    ~SoundFileWriter() {
        if (file_) sf_close(file_);
    }
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Throws qvt::Error (CannotWrite, with errno when known) when the write fails.
    void write(const float* left, const float* right, int frames) {
        while (frames > 0) {
            const int n = std::min(frames, kBlock);
            for (int i = 0; i < n; ++i) {
                interleaved_[2 * size_t(i)] = left[i];
                interleaved_[2 * size_t(i) + 1] = right[i];
            }
            errno = 0;
            if (sf_writef_float(file_, interleaved_.data(), n) != n) fail();
            left += n;
            right += n;
            frames -= n;
        }
    }

    // Completes the file (header, encoder's last frames) and closes it. Throws as write().
    void close() {
        errno = 0;
        const int result = sf_close(file_);
        file_ = nullptr;
        if (result != 0) throw Error(Error::Code::CannotWrite).path(shownPath_).systemError(errno);
    }

private:
    [[noreturn]] void fail() {
        const int error = errno;
        throw Error(Error::Code::CannotWrite).path(shownPath_).systemError(error);
    }

    std::string shownPath_;
    SNDFILE* file_ = nullptr;
    std::vector<float> interleaved_;
};

}  // namespace

PlayEnd renderSong(const MidiSong& song, SynthTarget& target, int sampleRate, const FrameSink& sink,
                   int quantum, double tailSeconds, const PlayOptions& options) {
    PlayEnd end;
    renderWhile(
        song, target, sampleRate,
        [&sink](float* left, float* right, int frames) {
            if (sink) sink(left, right, frames);
            return true;
        },
        quantum, tailSeconds, options, end);
    return end;
}

class LoadedSoundFont::Synth : public LoadedSynth {
public:
    using LoadedSynth::LoadedSynth;
};

LoadedSoundFont::LoadedSoundFont(const std::vector<std::string>& soundFonts)
    : paths_(findSoundFonts(soundFonts)), synth_(std::make_unique<Synth>(paths_)) {}

LoadedSoundFont::~LoadedSoundFont() = default;

int LoadedSoundFont::sampleRate() const {
    return synth_->sampleRate();
}

bool canWriteAudioFile(AudioFileFormat format) {
    SF_INFO info = soundFileInfo(format, 44100);
    return sf_format_check(&info) == SF_TRUE;
}

int64_t playLengthSamples(const MidiSong& song, const PlayOptions& options, int sampleRate) {
    Timeline timeline(sampleRate);
    const int64_t length = timeline.sampleOf(song.playedLengthUs());
    const int64_t start = std::min(timeline.sampleOf(options.startUs), length);
    LoopPlan loop(options, length, timeline);
    loop.movedTo(start);
    timeline.anchor(0, start);
    return loop.endOn(timeline, length);
}

bool renderSongToFile(const MidiSong& song, const std::string& path, AudioFileFormat format,
                      const std::vector<std::string>& soundFonts, const RenderProgress& progress,
                      const PlayOptions& options) {
    const SoundFontStack soundFontPaths = findSoundFonts(soundFonts);
    const std::string type = fileType(format);
    if (!canWriteAudioFile(format)) throw Error(Error::Code::AudioTypeUnsupported).name(type);

    // Into a fresh file beside the target, which is removed again unless the render completes
    // (after the writer has closed it).
    TempFile temp = TempFile::createBeside(path, ".qvt-render-", "." + type);
    LoadedSynth synth(soundFontPaths);
    const int rate = synth.sampleRate();
    SoundFileWriter file(temp.path(), path, format, rate);
    FluidSynthTarget target(synth.get());

    // The sound goes through the player's limiter. Its delay is taken out here: its first
    // frames (silence) are dropped and as many are drawn out of it at the end, so that the file
    // begins at the song's first frame as it always has and keeps its length.
    Limiter limiter(rate);
    int skip = limiter.delay();
    const int64_t total = playLengthSamples(song, options, rate) + int64_t(kTailSeconds * rate);
    int64_t done = 0;
    PlayEnd end;
    const bool complete = renderWhile(
        song, target, rate,
        [&](float* left, float* right, int frames) {
            limiter.process(left, right, frames);
            const int dropped = std::min(skip, frames);
            skip -= dropped;
            file.write(left + dropped, right + dropped, frames - dropped);
            done += frames;
            return !progress || progress(done, total);
        },
        kPeriod, kTailSeconds, options, end);
    if (!complete) return false;
    std::vector<float> left(size_t(limiter.delay()), 0.0f), right(size_t(limiter.delay()), 0.0f);
    limiter.process(left.data(), right.data(), limiter.delay());
    file.write(left.data() + skip, right.data() + skip, limiter.delay() - skip);
    file.close();
    temp.commitTo(path);
    return true;
}

}  // namespace qvt
