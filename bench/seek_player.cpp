// The player's side of bench/seek.sh, and its analysis.
//
//   seek_player play SONG.mid FROM TARGET AFTER
//     plays SONG on the engine's default output (the bench's private PulseAudio server), and once
//     the song has played FROM seconds seeks to TARGET seconds; AFTER seconds later it stops.
//     Prints the wall-clock time (seconds since the epoch, as the recorder logs it) of the seek
//     command as JSON.
//   seek_player analyse SONG.mid REC.raw REC.log RENDER.wav SEEK_WALL TARGET OLD_HZ
//     REC.raw is the sink's monitor (s16le stereo 44.1 kHz), REC.log the recorder's log of when
//     each chunk arrived; RENDER.wav qvt render's render of SONG from its start. Prints as JSON:
//     the seek's latency (the command to the first note past the target heard, less the song
//     time between the target and that note), the correlation of the recording with the render
//     from that note on, and how loud the note at OLD_HZ that sounded before the seek is after it
//     (dB against before the seek).
//   seek_player chase SONG.mid TARGET
//     times makeChase() on SONG at TARGET seconds.

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chase.h"
#include "fluid_target.h"
#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/playback/offline_render.h"
#include "qvt/playback/synth_engine.h"
#include "qvt/playback/synth_settings.h"

namespace {

const int kRate = 44100;

double wallNow() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

int play(const std::string& path, double from, double target, double after) {
    const auto song = std::make_shared<const qvt::MidiSong>(qvt::readMidiFile(path));
    qvt::SynthEngine engine;
    engine.waitUntilReady();
    // A new stream needs a moment before it flows steadily.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!engine.start(song, {})) return 1;
    while (engine.position() < from) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double at = wallNow();
    const bool moved = engine.seek(target);
    const double returned = wallNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const double position = engine.position();
    engine.stop();
    std::printf("{\"seek_wall\": %.6f, \"returned_ms\": %.2f, \"moved\": %s, \"position\": %.3f}\n",
                at, (returned - at) * 1000, moved ? "true" : "false", position);
    return moved ? 0 : 1;
}

std::vector<float> readRawMono(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        int16_t l = 0, r = 0;
        std::memcpy(&l, &bytes[4 * i], 2);
        std::memcpy(&r, &bytes[4 * i + 2], 2);
        out[i] = (float(l) + float(r)) / 65536.0f;
    }
    return out;
}

// A 16-bit stereo WAV file, as qvt render writes it, mixed to mono.
std::vector<float> readWavMono(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::string(&bytes[at], 4) == "data") {
            std::vector<char> data(bytes.begin() + long(at + 8),
                                   bytes.begin() + long(std::min(bytes.size(), at + 8 + size)));
            std::vector<float> out(data.size() / 4);
            for (size_t i = 0; i < out.size(); ++i) {
                int16_t l = 0, r = 0;
                std::memcpy(&l, &data[4 * i], 2);
                std::memcpy(&r, &data[4 * i + 2], 2);
                out[i] = (float(l) + float(r)) / 65536.0f;
            }
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The recorder's log: when (wall clock) the frames up to a count had arrived.
std::vector<std::pair<double, int64_t>> readLog(const std::string& path) {
    std::vector<std::pair<double, int64_t>> rows;
    std::ifstream in(path);
    double t = 0;
    int64_t bytes = 0;
    while (in >> t >> bytes) rows.emplace_back(t, bytes / 4);
    return rows;
}

// When frame `frame` left the server: the arrival of its chunk, less what followed it.
double wallTimeOf(const std::vector<std::pair<double, int64_t>>& log, int64_t frame) {
    for (const auto& [t, frames] : log)
        if (frames > frame) return t - double(frames - 1 - frame) / kRate;
    return -1;
}

int64_t frameAtWall(const std::vector<std::pair<double, int64_t>>& log, double wall) {
    for (const auto& [t, frames] : log)
        if (t >= wall) return frames;
    return -1;
}

// The first frame from `from` where the level rises past `threshold` after `quietFrames` below
// a tenth of it.
int64_t onsetAfter(const std::vector<float>& s, int64_t from, float threshold, int quietFrames) {
    int quiet = 0;
    for (int64_t i = std::max<int64_t>(0, from); i < int64_t(s.size()); ++i) {
        const float v = std::fabs(s[size_t(i)]);
        if (v < threshold / 10) {
            ++quiet;
        } else if (v >= threshold && quiet >= quietFrames) {
            return i;
        } else if (v >= threshold / 10) {
            quiet = 0;
        }
    }
    return -1;
}

float peakOf(const std::vector<float>& s, int64_t from, int64_t to) {
    float peak = 0;
    for (int64_t i = std::max<int64_t>(0, from); i < std::min<int64_t>(to, int64_t(s.size())); ++i)
        peak = std::max(peak, std::fabs(s[size_t(i)]));
    return peak;
}

double correlation(const std::vector<float>& a, int64_t at, const std::vector<float>& b, int64_t bt,
                   int64_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double x = a[size_t(at + i)], y = b[size_t(bt + i)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// In place, radix 2: `re` and `im` hold a power of two of values.
void fft(std::vector<double>& re, std::vector<double>& im) {
    const size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / double(len);
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const double wr = std::cos(angle * double(k)), wi = std::sin(angle * double(k));
                const double xr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
                const double xi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
                re[i + k + len / 2] = re[i + k] - xr;
                im[i + k + len / 2] = im[i + k] - xi;
                re[i + k] += xr;
                im[i + k] += xi;
            }
        }
    }
}

// The magnitudes of the spectrum of `n` frames from `at`, in Hann-windowed frames of 2048 with
// a hop of 1024, one after the other.
std::vector<double> spectrogram(const std::vector<float>& s, int64_t at, int64_t n) {
    const size_t size = 2048;
    std::vector<double> out;
    for (int64_t from = at; from + int64_t(size) <= at + n; from += int64_t(size / 2)) {
        std::vector<double> re(size), im(size, 0.0);
        for (size_t i = 0; i < size; ++i)
            re[i] = s[size_t(from) + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / size));
        fft(re, im);
        for (size_t k = 0; k < size / 2; ++k) out.push_back(std::hypot(re[k], im[k]));
    }
    return out;
}

// The correlation of the two spectrograms: the same notes with the same instruments at the same
// levels, whatever the phase of the effects' modulation.
double spectralCorrelation(const std::vector<float>& a, int64_t at, const std::vector<float>& b,
                           int64_t bt, int64_t n) {
    const std::vector<double> x = spectrogram(a, at, n), y = spectrogram(b, bt, n);
    double mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
    mx /= double(x.size());
    my /= double(y.size());
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        xy += (x[i] - mx) * (y[i] - my);
        xx += (x[i] - mx) * (x[i] - mx);
        yy += (y[i] - my) * (y[i] - my);
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The power at `hz` over [from, from + n) (Goertzel), per sample.
double powerAt(const std::vector<float>& s, int64_t from, int64_t n, double hz) {
    const double w = 2 * M_PI * hz / kRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int64_t i = 0; i < n && from + i < int64_t(s.size()); ++i) {
        const double s0 = s[size_t(from + i)] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(n * n);
}

int analyse(const std::string& songPath, const std::string& rawPath, const std::string& logPath,
            const std::string& renderPath, double seekWall, double target, double oldHz) {
    const qvt::MidiSong song = qvt::readMidiFile(songPath);
    // The first note past the target, in song time.
    double noteAt = -1;
    for (const qvt::MidiEvent& e : song.events)
        if (e.kind == qvt::MidiEvent::Kind::Channel && (e.status & 0xF0) == 0x90 && e.data2 > 0 &&
            e.timeUs >= int64_t(target * 1e6)) {
            noteAt = double(e.timeUs) / 1e6;
            break;
        }
    const std::vector<float> rec = readRawMono(rawPath);
    const std::vector<float> ref = readWavMono(renderPath);
    const auto log = readLog(logPath);
    const int64_t seekFrame = frameAtWall(log, seekWall);
    if (noteAt < 0 || seekFrame < 0 || ref.empty()) {
        std::printf("{\"error\": \"nothing to compare\"}\n");
        return 1;
    }
    // The note in the render: where the song puts it, on the synthesizer's block grid.
    const int64_t refGuess = int64_t(noteAt * kRate);
    const float refPeak = peakOf(ref, refGuess, refGuess + 2 * kRate);
    const int64_t refOnset = onsetAfter(ref, refGuess - 64, refPeak * 0.05f, 0);
    if (refOnset < 0) {
        std::printf("{\"error\": \"no note in the render\"}\n");
        return 1;
    }
    // In the recording: where the render's sound from the note on fits best, searched from the
    // seek command to 300 ms after the note was due, with 100 ms of it (the first chord alone),
    // then within a block of that with 2 s.
    const int64_t n = 2 * kRate;
    if (refOnset + n > int64_t(ref.size())) {
        std::printf("{\"error\": \"the render is too short\"}\n");
        return 1;
    }
    const int64_t last = seekFrame + int64_t((noteAt - target + 0.3) * kRate);
    double best = -1;
    int64_t recOnset = -1;
    for (int64_t at = seekFrame; at <= last && at + n <= int64_t(rec.size()); ++at) {
        const double r = correlation(rec, at, ref, refOnset, kRate / 10);
        if (r > best) best = r, recOnset = at;
    }
    if (recOnset < 0) {
        std::printf("{\"error\": \"the recording is too short\"}\n");
        return 1;
    }
    const int64_t coarse = recOnset;
    best = -1;
    for (int64_t at = coarse - 64; at <= coarse + 64; ++at) {
        if (at < 0 || at + n > int64_t(rec.size())) continue;
        const double r = correlation(rec, at, ref, refOnset, n);
        if (r > best) best = r, recOnset = at;
    }
    const double heard = wallTimeOf(log, recOnset);
    const double latencyMs = (heard - seekWall - (double(refOnset) / kRate - target)) * 1000;
    const int64_t bestLag = recOnset - coarse;
    const double spectral = spectralCorrelation(rec, recOnset, ref, refOnset, n);
    // The same seek made offline, with no sound output: the scheduler starting at the target.
    double offline = -1, offlineSpectral = -1;
    {
        qvt::LoadedSynth synth(qvt::findSoundFonts(qvt::soundFontSetting()));
        qvt::FluidSynthTarget fluid(synth.get());
        std::vector<float> out;
        qvt::PlayOptions options;
        options.startUs = int64_t(target * 1e6);
        qvt::renderSong(
            song, fluid, kRate,
            [&](const float* l, const float* r, int frames) {
                for (int i = 0; i < frames; ++i) out.push_back((l[i] + r[i]) / 2);
            },
            64, qvt::kTailSeconds, options);
        const int64_t guess = refOnset - int64_t(std::llround(target * kRate));
        int64_t aligned = -1;
        for (int64_t at = std::max<int64_t>(0, guess - 128); at <= guess + 128; ++at) {
            if (at + n > int64_t(out.size())) continue;
            const double r = correlation(out, at, ref, refOnset, kRate / 10);
            if (r > offline) offline = r, aligned = at;
        }
        if (aligned >= 0) {
            offline = correlation(out, aligned, ref, refOnset, n);
            offlineSpectral = spectralCorrelation(out, aligned, ref, refOnset, n);
        }
    }
    // The old note: over 200 ms before the seek command, against 1 s from the new note on.
    const double before = powerAt(rec, seekFrame - kRate / 5, kRate / 5, oldHz);
    const double after = powerAt(rec, recOnset, kRate, oldHz);
    const double inRender = powerAt(ref, refOnset, kRate, oldHz);
    const auto db = [](double p, double q) { return 10 * std::log10(std::max(p, 1e-30) / q); };
    std::printf(
        "{\"latency_ms\": %.1f, \"correlation\": %.3f, \"spectral_correlation\": %.3f, "
        "\"offline_correlation\": %.3f, \"offline_spectral_correlation\": %.3f, \"lag\": %lld, "
        "\"old_note_after_db\": %.1f, \"old_note_in_render_db\": %.1f, \"note_at\": %.3f}\n",
        latencyMs, best, spectral, offline, offlineSpectral, (long long)bestLag, db(after, before),
        db(inRender, before), noteAt);
    return 0;
}

int chase(const std::string& path, double target) {
    const qvt::MidiSong song = qvt::readMidiFile(path);
    const auto start = std::chrono::steady_clock::now();
    const int runs = 5;
    size_t sent = 0;
    for (int i = 0; i < runs; ++i)
        sent = qvt::makeChase(song, int64_t(target * 1e6))->events.size();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        runs;
    std::printf("{\"events\": %zu, \"chase_events\": %zu, \"chase_ms\": %.2f}\n",
                song.events.size(), sent, ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    try {
        if (a.size() == 5 && a[0] == "play")
            return play(a[1], std::atof(a[2].c_str()), std::atof(a[3].c_str()),
                        std::atof(a[4].c_str()));
        if (a.size() == 8 && a[0] == "analyse")
            return analyse(a[1], a[2], a[3], a[4], std::atof(a[5].c_str()), std::atof(a[6].c_str()),
                           std::atof(a[7].c_str()));
        if (a.size() == 3 && a[0] == "chase") return chase(a[1], std::atof(a[2].c_str()));
    } catch (const qvt::Error& e) {
        std::fprintf(stderr, "seek_player: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: seek_player play SONG FROM TARGET AFTER | analyse SONG REC.raw REC.log "
                 "RENDER.wav SEEK_WALL TARGET OLD_HZ | chase SONG TARGET\n");
    return 2;
}
