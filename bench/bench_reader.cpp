// The MIDI reader on large songs: time per song, and the memory the parsed song keeps.
//
// Songs are 16 tracks of running-status notes, one tick apart and interleaved, so the tracks'
// merge does its full work; the largest is at the reader's limit of events.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "midi_file.h"

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// `events` events in all (End of Track included), over 16 tracks.
std::vector<uint8_t> bigSong(size_t events) {
    constexpr int kTracks = 16;
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, kTracks, 0x01, 0xE0};
    for (int t = 0; t < kTracks; ++t) {
        const size_t count = events / kTracks;
        std::vector<uint8_t> body = {0x00, uint8_t(0x90 | t), 60, 100};
        for (size_t i = 2; i < count; ++i) body.insert(body.end(), {1, 60, uint8_t(i % 2 * 100)});
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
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
