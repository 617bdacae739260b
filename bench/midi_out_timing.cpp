// The MIDI output as a module hears it: through a JACK server of its own (the dummy backend at
// 48 kHz and the period given) a recording client receives a dense song and prints, in ms:
//   - each event's time against the song's, from the reset on (median and worst);
//   - Play (the start command) to the recording client's cycle that takes the first event, and
//     Stop to the one that takes the first message of the panic;
//   - the spacing after a reset and after a long system exclusive message (1000 bytes: 320 ms on
//     a MIDI cable), against what they should be.
// Usage: midi_out_timing [PERIOD] [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "jack_server.h"
#include "midi_bytes.h"
#include "qvt/midiout/midi_out.h"

namespace {

using namespace qvt;
using namespace qvt::test;

double msBetween(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 1000 notes and as many controllers over about 10 s, at times that fall anywhere in a cycle, with
// a controller sweep and a bulk dump of 1000 bytes at 5 s; one tick is a millisecond.
std::shared_ptr<const MidiSong> denseSong() {
    std::mt19937 random(7);
    Bytes events = event(0, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});
    uint64_t at = 0, last = 0;
    Bytes bulk(999, 0x10);
    bulk[0] = 0x41;
    bulk[2] = 0x42;
    bulk.back() = 0xF7;
    bool dumped = false;
    for (int i = 0; i < 1000; ++i) {
        at += random() % 19 + 1;
        if (!dumped && at >= 5000) {
            events = cat({events, vlq(at - last), Bytes{0xF0}, vlq(bulk.size()), bulk});
            last = at;
            dumped = true;
        }
        const int ch = int(random() % 9), key = 40 + int(random() % 40);
        events = cat({events, noteOn(at - last, ch, key, 100), controlChange(0, ch, 11, i % 128),
                      noteOff(random() % 3, ch, key)});
        last = at;
    }
    events = cat({events, event(100, {0xFF, 0x2F, 0x00})});
    return std::make_shared<const MidiSong>(parseMidiFile(smf(0, 1000, {events})));
}

}  // namespace

int main(int argc, char** argv) {
    const int period = argc > 1 ? std::atoi(argv[1]) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    JackServer server(period);
    if (!server.start()) {
        std::fprintf(stderr, "jackd -d dummy did not come up (is jackd2 installed?)\n");
        return 2;
    }
    JackRecorder recorder(server.name());
    MidiOutOptions options;
    options.serverName = server.name();
    options.portA = recorder.port(0);
    options.reset = MidiReset::Gs;
    MidiOutEngine engine(options);
    engine.waitUntilReady();
    const std::shared_ptr<const MidiSong> song = songForModule(*denseSong(), MidiReset::Gs);
    size_t sent = 0;
    for (const MidiEvent& e : song->events) sent += e.kind != MidiEvent::Kind::Meta;

    std::printf("period %d frames (%.2f ms) at %d Hz, %zu events a song\n", period,
                period * 1000.0 / JackServer::kRate, JackServer::kRate, sent);
    std::printf("%-4s %10s %10s %10s %12s %12s %12s %6s\n", "run", "median", "worst", "play->1st",
                "stop->panic", "after reset", "after sysex", "xruns");
    for (int run = 1; run <= runs; ++run) {
        recorder.clear();
        const int xruns = recorder.xruns();
        const auto playAt = std::chrono::steady_clock::now();
        engine.start(song, {});
        if (!recorder.waitFor(0, sent, 30)) {
            std::fprintf(stderr, "run %d: only %zu of %zu events arrived\n", run,
                         recorder.received(0).size(), sent);
            return 1;
        }
        const std::vector<Received> got = recorder.received(0);
        std::vector<double> errors;
        size_t i = 0;
        double afterReset = 0, afterSysex = 0;
        for (const MidiEvent& e : song->events) {
            if (e.kind == MidiEvent::Kind::Meta) continue;
            const double heard = double(got[i].frame - got[0].frame) * 1000.0 / JackServer::kRate;
            errors.push_back(std::abs(heard - double(e.timeUs) / 1000.0));
            if (i > 0 && got[i - 1].bytes.size() > 100)
                afterSysex = double(got[i].frame - got[i - 1].frame) * 1000.0 / JackServer::kRate;
            if (i == 1)
                afterReset = double(got[1].frame - got[0].frame) * 1000.0 / JackServer::kRate;
            ++i;
        }
        const double playToFirst = msBetween(playAt, got[0].taken);
        // Stop in the middle of the next play: the panic's first message.
        recorder.clear();
        engine.start(song, {});
        recorder.waitFor(0, 200, 10);
        const size_t before = recorder.received(0).size();
        const auto stopAt = std::chrono::steady_clock::now();
        engine.stop();
        recorder.waitFor(0, before + 48, 5);
        double stopToPanic = -1;
        for (const Received& r : recorder.received(0))
            if (r.bytes.size() == 3 && r.bytes[0] == 0xB0 && r.bytes[1] == 64 &&
                r.taken >= stopAt) {
                stopToPanic = msBetween(stopAt, r.taken);
                break;
            }
        std::printf("%-4d %10.3f %10.3f %10.2f %12.2f %12.2f %12.2f %6d\n", run, median(errors),
                    *std::max_element(errors.begin(), errors.end()), playToFirst, stopToPanic,
                    afterReset, afterSysex, recorder.xruns() - xruns);
    }
    std::printf(
        "(a late cycle of the server, an xrun, moves its clock on: the events after it\n"
        "seem as late as the cycles it skipped)\n");
    std::printf(
        "should be: worst under 1 ms; after reset %.0f ms; after sysex 320.00 ms (1000 "
        "bytes at %d bytes/s)\n",
        kResetPauseUs / 1000.0, kCableBytesPerSecond);
    return 0;
}
