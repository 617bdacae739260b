// The MIDI reader on large songs: time per song, and the memory the parsed song keeps.
//
// Songs are 16 tracks of running-status notes, one tick apart and interleaved, so the tracks'
// merge does its full work; the largest is at the reader's limit of events.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midi_bytes.h"
#include "qvt/core/midi_file.h"

namespace {

// `events` events in all (End of Track included), over 16 tracks.
std::vector<uint8_t> bigSong(size_t events) {
    constexpr int kTracks = 16;
    using namespace qvt::test;
    Bytes out = header(1, kTracks, 480);
    for (int t = 0; t < kTracks; ++t) {
        const size_t count = events / kTracks;
        Bytes body = noteOn(0, t, 60, 100);
        for (size_t i = 2; i < count; ++i) body.insert(body.end(), {1, 60, uint8_t(i % 2 * 100)});
        const Bytes end = endOfTrack();
        body.insert(body.end(), end.begin(), end.end());
        const Bytes chunkBytes = track(body);
        out.insert(out.end(), chunkBytes.begin(), chunkBytes.end());
    }
    return out;
}

void BM_ReadSong(benchmark::State& state) {
    const std::vector<uint8_t> bytes = bigSong(size_t(state.range(0)));
    size_t kept = 0;
    for (auto _ : state) {
        const qvt::MidiSong song = qvt::parseMidiFile(bytes);
        kept = song.events.capacity() * sizeof(qvt::MidiEvent) + song.payloads.capacity();
        benchmark::DoNotOptimize(song.events.data());
    }
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
    state.counters["kept_MB"] = double(kept) / 1e6;
    state.counters["events_per_s"] = benchmark::Counter(
        double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadSong)->Arg(100000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

// A 64 MiB file of 22 million events, refused for its events before they are stored.
void BM_RefuseTooManyEvents(benchmark::State& state) {
    const std::vector<uint8_t> bytes = bigSong(qvt::kMaxMidiFileSize / 3 - 100);
    for (auto _ : state) {
        try {
            qvt::parseMidiFile(bytes);
            state.SkipWithError("accepted");
        } catch (const std::exception&) {
        }
    }
}
BENCHMARK(BM_RefuseTooManyEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
