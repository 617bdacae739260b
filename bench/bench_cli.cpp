// Speed goals of the qvt command-line tool, measured on the built executable as a user runs it:
// - render against FluidSynth's own command-line renderer (fluidsynth -ni -F) on the same song
//   and SoundFont, side by side; the goal is at least as fast;
// - extract --all on a 255-song archive against the floor set by the disk: the same files
//   written, synced and renamed by the simplest loop.
// - list and check on a hostile archive: an 8 MB file whose 255 entries all name one song of
//   4,000,000 events (the reader's limit), their sizes one byte apart; the goal is under 2 s
//   each, as for any archive of that size.
// All include process start-up and, for the renderers, loading the SoundFont.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/midi_writer.h"
#include "qvt/core/song_archive.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

const char kSoundFont[] = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Eight instruments and drums, an eighth note each per beat pair, for `seconds` at 120 bpm: a
// busy General MIDI arrangement of 20 to 40 voices.
std::vector<uint8_t> busySong(int seconds) {
    qvt::TrackBuilder track;
    track.add(0, qvt::WriterEvent::tempo(0, 500000));
    const int programs[] = {0, 33, 48, 25, 56, 73, 4, 40};
    for (int ch = 0; ch < 8; ++ch)
        track.add(0, qvt::WriterEvent::programChange(0, ch, programs[ch]));
    const int eighths = seconds * 4;
    for (int i = 0; i < eighths; ++i) {
        const uint64_t tick = uint64_t(i) * 48;
        for (int ch = 0; ch < 8; ++ch) {
            if ((i + ch) % 2 == 0 || ch < 3)
                track.note(tick, ch == 2 ? 192 : 48, ch, 40 + (i * 5 + ch * 7) % 40, 90);
        }
        track.note(tick, 24, 9, i % 4 == 0 ? 36 : i % 4 == 2 ? 38 : 42, 100);
    }
    return qvt::writeMidiFile(0, 96, {track.build(uint64_t(eighths) * 48)});
}

// A song of about `bytes` bytes.
std::vector<uint8_t> songOfSize(size_t bytes, int seed) {
    qvt::TrackBuilder track;
    const int notes = int(bytes / 8);
    for (int i = 0; i < notes; ++i)
        track.note(uint64_t(i) * 10, 10, seed % 16, 30 + (i + seed) % 60, 80);
    return qvt::writeMidiFile(0, 96, {track.build()});
}

// Runs a program with its output discarded; returns its exit status. Adds the CPU time it used
// (user and system) to *cpuSeconds when given: on a busy machine that is steadier than the clock.
int run(const std::vector<std::string>& args, double* cpuSeconds = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 127;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (cpuSeconds)
        *cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool haveFluidsynth() {
    return run({"fluidsynth", "--version"}) == 0;
}

constexpr int kSongSeconds = 180;

struct RenderFixture {
    RenderFixture() {
        const std::vector<uint8_t> song = busySong(kSongSeconds);
        scratch.write("song.mid", song);
        scratch.write("song.qvt", archiveOf({song}));
    }
    ScratchDir scratch;
};

RenderFixture& renderFixture() {
    static RenderFixture fixture;
    return fixture;
}

// x_realtime: seconds of song per second of wall time; cpu_s: the renderer's own CPU time;
// audio_s: how much audio it wrote (WAV only), as the renderers stop at different points after
// the last note.
void reportSpeed(benchmark::State& state, double cpuSeconds, const std::string& out) {
    state.counters["x_realtime"] = benchmark::Counter(
        double(kSongSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpuSeconds / double(state.iterations());
    struct stat st {};
    if (state.range(0) == 0 && stat(out.c_str(), &st) == 0)
        state.counters["audio_s"] = double(st.st_size - 44) / (44100.0 * 4);
}

void BM_RenderQvt(benchmark::State& state) {
    if (access(kSoundFont, R_OK) != 0) return state.SkipWithError("no SoundFont");
    const RenderFixture& f = renderFixture();
    const std::string out = f.scratch.file(state.range(0) ? "qvt.flac" : "qvt.wav");
    setenv("QVT_SOUNDFONT", kSoundFont, 1);
    double cpu = 0;
    for (auto _ : state) {
        const std::vector<std::string> args{
            QVT_CLI_PATH, "render", "-f", f.scratch.file("song.qvt"), "1", "-o", out};
        if (run(args, &cpu) != 0) return state.SkipWithError("qvt render failed");
    }
    reportSpeed(state, cpu, out);
}

void BM_RenderFluidsynthCli(benchmark::State& state) {
    if (access(kSoundFont, R_OK) != 0) return state.SkipWithError("no SoundFont");
    if (!haveFluidsynth()) return state.SkipWithError("no fluidsynth program");
    const RenderFixture& f = renderFixture();
    const std::string out = f.scratch.file(state.range(0) ? "fs.flac" : "fs.wav");
    double cpu = 0;
    for (auto _ : state) {
        const std::vector<std::string> args{
            "fluidsynth", "-ni", "-q", "-F", out, kSoundFont, f.scratch.file("song.mid")};
        if (run(args, &cpu) != 0) return state.SkipWithError("fluidsynth failed");
    }
    reportSpeed(state, cpu, out);
}

// Side by side, WAV (0) then FLAC (1), so that both renderers see the same machine load.
BENCHMARK(BM_RenderQvt)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RenderFluidsynthCli)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_RenderQvt)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RenderFluidsynthCli)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

constexpr int kSongs = 255;

struct ExtractFixture {
    ExtractFixture() {
        for (int i = 0; i < kSongs; ++i) {
            songs.push_back(songOfSize(kSongBytes, i));
            total += songs.back().size();
        }
        scratch.write("many.qvt", archiveOf(songs));
        mkdir(scratch.file("qvt").c_str(), 0755);
        mkdir(scratch.file("floor").c_str(), 0755);
    }
    static constexpr size_t kSongBytes = 40 * 1024;  // a typical song of a few minutes
    ScratchDir scratch;
    std::vector<std::vector<uint8_t>> songs;
    size_t total = 0;
};

ExtractFixture& extractFixture() {
    static ExtractFixture fixture;
    return fixture;
}

void BM_ExtractAllQvt(benchmark::State& state) {
    const ExtractFixture& f = extractFixture();
    for (auto _ : state) {
        if (run({QVT_CLI_PATH, "extract", "--all", "--force", f.scratch.file("many.qvt"), "-o",
                 f.scratch.file("qvt")}) != 0)
            return state.SkipWithError("qvt extract failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.total));
}

// The floor: each file written in one call, synced, renamed into place, the folder synced.
void BM_ExtractAllDiskFloor(benchmark::State& state) {
    const ExtractFixture& f = extractFixture();
    for (auto _ : state) {
        for (int i = 0; i < kSongs; ++i) {
            const std::string target =
                f.scratch.file("floor/many_" + std::to_string(i + 1) + ".mid");
            const std::string temp = target + ".tmp";
            const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const auto& song = f.songs[size_t(i)];
            if (fd < 0 || write(fd, song.data(), song.size()) != ssize_t(song.size()) ||
                fsync(fd) != 0)
                return state.SkipWithError("write failed");
            close(fd);
            rename(temp.c_str(), target.c_str());
            const int dir = open(f.scratch.file("floor").c_str(), O_RDONLY | O_DIRECTORY);
            fsync(dir);
            close(dir);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.total));
}

BENCHMARK(BM_ExtractAllQvt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractAllDiskFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One song of 4,000,000 events, 2 bytes each in running status, and 255 entries naming it with
// sizes that differ only in the trailing bytes after its last track.
struct HostileFixture {
    HostileFixture() {
        std::vector<uint8_t> events = {0x00, 0xD0, 0x00};
        for (size_t i = 2; i < qvt::kMaxMidiEvents; ++i) events.insert(events.end(), {0x00, 0x00});
        events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0,  0,   0,   6,   0,
                                     0,   0,   1,   0,   96, 'M', 'T', 'r', 'k'};
        for (int shift = 24; shift >= 0; shift -= 8)
            song.push_back(uint8_t(events.size() >> shift));
        song.insert(song.end(), events.begin(), events.end());
        std::vector<qvt::SongEntry> table;
        const uint32_t offset = uint32_t(1 + kSongs * qvt::kSongEntrySize);
        for (int i = 0; i < kSongs; ++i) table.push_back({0, offset, uint32_t(song.size() + i)});
        std::vector<uint8_t> archive = qvt::encodeSongTable(table);
        archive.insert(archive.end(), song.begin(), song.end());
        archive.resize(archive.size() + kSongs - 1, 0);
        scratch.write("hostile.qvt", archive);
        bytes = archive.size();
    }
    ScratchDir scratch;
    size_t bytes = 0;
};

HostileFixture& hostileFixture() {
    static HostileFixture fixture;
    return fixture;
}

// cpu_s: qvt's own CPU time per run.
void BM_HostileArchive(benchmark::State& state) {
    const HostileFixture& f = hostileFixture();
    const std::string command = state.range(0) ? "check" : "list";
    double cpu = 0;
    for (auto _ : state) {
        if (run({QVT_CLI_PATH, command, f.scratch.file("hostile.qvt")}, &cpu) != 0)
            return state.SkipWithError(("qvt " + command + " failed").c_str());
    }
    state.SetLabel(command);
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

BENCHMARK(BM_HostileArchive)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
