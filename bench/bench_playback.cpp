// Playback speed goals: Play to first sound, the gap between songs in continuous play, and
// offline rendering speed.
//
// The sound card is stood in for by the engine's file output paced in real time (blocks of the
// engine's period, 1024 frames unless QVT_AUDIO_PERIOD says otherwise), so the figures are those
// of our render path; a real output adds its own buffer latency. bench/sound_dropouts.sh measures
// through a sound server.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "fluid_target.h"
#include "limiter.h"
#include "midi_bytes.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/midi_writer.h"
#include "qvt/core/song_archive.h"
#include "qvt/playback/offline_render.h"
#include "qvt/playback/synth_settings.h"
#include "qvt/player/player_core.h"
#include "scratch_dir.h"
#include "song_scheduler.h"
#include "sound_font.h"
#include "synth_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// `notes` notes of `noteMs` each on every channel, one after the other, the first at time 0, the
// end `restMs` after the last. 600 ticks per quarter at 600000 us per quarter: a tick is 1 ms.
std::vector<uint8_t> songBytes(int notes, int noteMs, int restMs, int channels = 1) {
    qvt::TrackBuilder track;
    track.add(0, qvt::WriterEvent::tempo(0, 600000));
    for (int ch = 0; ch < channels; ++ch)
        track.add(0, qvt::WriterEvent::programChange(0, ch, ch * 8));
    for (int i = 0; i < notes; ++i) {
        for (int ch = 0; ch < channels; ++ch)
            track.note(uint64_t(i) * noteMs, uint64_t(noteMs), ch, 48 + (i * 7 + ch * 4) % 36, 100);
    }
    return qvt::writeMidiFile(0, 600, {track.build(uint64_t(notes) * noteMs + restMs)});
}

// Records when the render path first produces sound after being armed.
struct FirstSound {
    void arm() {
        std::lock_guard<std::mutex> lock(mutex);
        armed = true;
        heard.reset();
    }
    void block(const float* left, const float* right, int frames) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!armed) return;
        for (int i = 0; i < frames; ++i) {
            if (std::fabs(left[i]) > 1e-4f || std::fabs(right[i]) > 1e-4f) {
                heard = Clock::now();
                armed = false;
                changed.notify_all();
                return;
            }
        }
    }
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return heard.has_value(); });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    std::optional<Clock::time_point> heard;
};

qvt::EngineOptions realTimeOutput() {
    qvt::EngineOptions options;
    options.driver = "file";  // a scratch file in the temp folder, removed afterwards
    options.fileRealTime = true;
    options.period = qvt::EngineOptions::fromEnvironment().period;
    return options;
}

// Once per process, as in the program: prepare the engine and wait for the SoundFont.
void BM_EngineReady(benchmark::State& state) {
    for (auto _ : state) {
        qvt::SynthEngine engine(realTimeOutput());
        engine.waitUntilReady();
    }
}

// The Play command of the player (extraction, Open and Play) to the first non-silent sample
// coming out of the render path, SoundFont loaded.
void BM_PlayToFirstSound(benchmark::State& state) {
    if (!haveSoundFont()) return state.SkipWithError("no SoundFont");
    FirstSound first;
    qvt::EngineOptions options = realTimeOutput();
    options.monitor = [&](const float* l, const float* r, int n, int64_t) { first.block(l, r, n); };
    qvt::SynthEngine engine(options);
    engine.waitUntilReady();
    qvt::SynthDevice device(engine);
    PlayerCore player(device);
    const ScratchDir scratch;
    const std::string path = scratch.write("play.qvt", archiveOf({songBytes(4, 250, 100)}));
    player.load(QString::fromStdString(path));
    double commandMs = 0;
    for (auto _ : state) {
        first.arm();
        const auto start = Clock::now();
        player.play();
        commandMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!first.wait(std::chrono::seconds(5))) return state.SkipWithError("no sound");
        state.SetIterationTime(std::chrono::duration<double>(*first.heard - start).count());
        state.PauseTiming();
        player.stop();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["command_ms"] = commandMs / double(state.iterations());
    player.release();
}

// Continuous play through the player: the end notification of song A opens and plays song
// B. The figure is how late B's first note (at its time 0) falls after A's end, in ms. The end is
// reported engine.endLead() ahead; `reaction_ms` is how much of that the notification and the
// Open and Play commands used, counted on the output's clock.
void BM_ContinuousPlayGap(benchmark::State& state) {
    if (!haveSoundFont()) return state.SkipWithError("no SoundFont");
    std::atomic<int64_t> clock{0};
    qvt::EngineOptions options = realTimeOutput();
    options.monitor = [&](const float*, const float*, int n, int64_t at) { clock = at + n; };
    qvt::SynthEngine engine(options);
    engine.waitUntilReady();
    qvt::SynthDevice device(engine);
    PlayerCore player(device);
    const ScratchDir scratch;
    const std::string archive =
        scratch.write("gap.qvt", archiveOf({songBytes(2, 60, 30), songBytes(1, 60, 20)}));
    player.load(QString::fromStdString(archive));
    player.setContinuous(true);
    const double rate = engine.sampleRate();
    const double lookaheadMs = engine.endLead() * 1000.0;
    // The monitor's positions are those of the sound going out, which lags the clock by the
    // limiter's look-ahead.
    const int64_t outputLag = qvt::Limiter::lookaheadFrames(engine.sampleRate());

    int step = 0;  // 1: A playing, 2: B playing, 3: B ended
    qvt::PlayEnd endA;
    double reactionMs = 0;
    // The core has already started the next song when it reports the end of one.
    QObject::connect(&player, &PlayerCore::notified, [&](TMediaPlayer::TMPModes mode) {
        if (mode != TMediaPlayer::TMPModes::mpStopped) return;
        if (step == 1) {
            endA = *engine.lastEnd();
            reactionMs = double(clock + outputLag - endA.endSample) * 1000.0 / rate + lookaheadMs;
            step = 2;
        } else if (step == 2) {
            player.stop();
            step = 3;
        }
    });
    double worstGapMs = 0;
    double worstReactionMs = 0;
    double totalReactionMs = 0;
    for (auto _ : state) {
        step = 1;
        player.select(0);
        player.play();
        const QDeadlineTimer guard(10000);
        while (step != 3 && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (step != 3) return state.SkipWithError("continuous play stalled");
        const qvt::PlayEnd b = *engine.lastEnd();
        const double gapMs = double(b.startSample - endA.endSample) * 1000.0 / rate;
        worstGapMs = std::max(worstGapMs, gapMs);
        worstReactionMs = std::max(worstReactionMs, reactionMs);
        totalReactionMs += reactionMs;
        state.SetIterationTime(gapMs / 1000.0);
        QCoreApplication::processEvents();
    }
    state.counters["worst_gap_ms"] = worstGapMs;
    state.counters["reaction_ms"] = totalReactionMs / double(state.iterations());
    state.counters["worst_reaction_ms"] = worstReactionMs;
    player.release();
}

// Offline rendering of a 30-second, four-channel song; the counter is the multiple of real time.
void BM_OfflineRender(benchmark::State& state) {
    if (!haveSoundFont()) return state.SkipWithError("no SoundFont");
    const qvt::LoadedSynth synth(qvt::findSoundFonts({}));
    const qvt::MidiSong song = qvt::parseMidiFile(songBytes(240, 125, 500, 4));
    double renderedSeconds = 0;
    for (auto _ : state) {
        qvt::FluidSynthTarget target(synth.get());
        int64_t frames = 0;
        qvt::renderSong(
            song, target, 44100, [&](const float*, const float*, int n) { frames += n; },
            target.quantum());
        renderedSeconds += double(frames) / 44100;
    }
    state.counters["x_realtime"] = benchmark::Counter(renderedSeconds, benchmark::Counter::kIsRate);
}

// Hostile songs through the scheduler and the real synth, in 1024-frame blocks as the audio
// thread renders them: 0, a loop one sample long with 100 notes inside, played once and faded
// over 10 s; 1, 200000 GS resets at tick 0, then a note; 2, 500000 data increments. Counters:
// the multiple of real time, and the slowest block in microseconds (a block lasts 23220 us).
void BM_HostileRender(benchmark::State& state) {
    using namespace qvt::test;
    if (!haveSoundFont()) return state.SkipWithError("no SoundFont");
    const qvt::LoadedSynth synth(qvt::findSoundFonts({}));
    Bytes events = tempo(0, 750000);
    qvt::PlayOptions options;
    int division = 480;
    if (state.range(0) == 0) {
        // 22.9 us a tick: the loop from tick 100 to tick 101 is one sample.
        division = 0x7FFF;
        events = cat({events, controlChange(100, 0, 111, 0)});
        for (int key = 20; key < 120; ++key) events = cat({events, noteOn(0, 0, key, 100)});
        events =
            cat({events, meta(1, 0x06, {'l', 'o', 'o', 'p', 'E', 'n', 'd'}), endOfTrack(40000)});
        options.loopStartUs = 100 * 750000 / 0x7FFF;
        options.loopEndUs = 101 * 750000 / 0x7FFF + 1;
        options.loops = 1;
        options.fadeSeconds = 10;
    } else {
        const Bytes one =
            state.range(0) == 1
                ? sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})
                : controlChange(0, 0, 96, 0);
        events.reserve(events.size() + one.size() * 500000);
        for (int i = 0; i < (state.range(0) == 1 ? 200000 : 500000); ++i)
            events.insert(events.end(), one.begin(), one.end());
        events = cat({events, noteOn(0, 0, 60, 100), noteOff(480, 0, 60), endOfTrack()});
    }
    const qvt::MidiSong song = qvt::parseMidiFile(smf(0, division, {events}));
    double renderedSeconds = 0, slowestUs = 0;
    std::vector<float> left(1024), right(1024);
    for (auto _ : state) {
        qvt::FluidSynthTarget target(synth.get());
        target.reset();
        qvt::SongScheduler scheduler(target, 44100, target.quantum());
        scheduler.start(std::shared_ptr<const qvt::MidiSong>(&song, [](const qvt::MidiSong*) {}),
                        {}, options);
        while (scheduler.active()) {
            const auto start = std::chrono::steady_clock::now();
            scheduler.render(left.data(), right.data(), 1024);
            const std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - start;
            slowestUs = std::max(slowestUs, took.count());
            renderedSeconds += 1024.0 / 44100;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(renderedSeconds, benchmark::Counter::kIsRate);
    state.counters["slowest_block_us"] = slowestUs;
}

// The limiter on the audio thread: one 1024-frame block (23 ms of sound) at a time of a signal
// that keeps it busy, twice past full scale with a quiet stretch every other block. The counter
// is the multiple of real time; the goal: over 1000, i.e. under 0.1 % of the audio thread's time.
void BM_LimiterBlock(benchmark::State& state) {
    const int frames = 1024;
    std::vector<float> signal(size_t(frames) * 64);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = float((i / frames) % 2 ? 0.1 : 2.0) * std::sin(float(i) * 0.05f);
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    qvt::Limiter limiter(44100);
    size_t at = 0;
    for (auto _ : state) {
        std::copy_n(signal.begin() + long(at), frames, left.begin());
        std::copy_n(signal.begin() + long(at), frames, right.begin());
        limiter.process(left.data(), right.data(), frames);
        benchmark::DoNotOptimize(left.data());
        at = (at + size_t(frames)) % signal.size();
    }
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * frames / 44100,
                                                      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EngineReady)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlayToFirstSound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_ContinuousPlayGap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_OfflineRender)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostileRender)->Unit(benchmark::kMillisecond)->DenseRange(0, 2)->Iterations(1);
BENCHMARK(BM_LimiterBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
