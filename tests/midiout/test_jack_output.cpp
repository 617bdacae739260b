// The MIDI output through a JACK server of the test's own, received by a real JACK client: every
// event at its time, the reset and its pause, paced system exclusive, both ports, the panic on
// stop, switch and seek, the chase after a seek, the volume, and each error.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "jack_server.h"
#include "qvt/core/error.h"
#include "qvt/midiout/midi_out.h"
#include "song_fixtures.h"

namespace {

using namespace qvt;
using namespace qvt::test;

constexpr double kFramesPerMs = JackServer::kRate / 1000.0;

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", v);
        out += b;
    }
    return out;
}

// The panic's 48 messages on one port: sustain off, all notes off, all sound off, per channel.
bool isPanic(const std::vector<Received>& got, size_t from) {
    if (got.size() < from + 48) return false;
    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < 3; ++i) {
            const uint8_t controller = i == 0 ? 64 : i == 1 ? 123 : 120;
            const std::vector<uint8_t> want = {uint8_t(0xB0 | ch), controller, 0};
            if (got[from + size_t(ch * 3 + i)].bytes != want) return false;
        }
    return true;
}

// Where the first panic begins on a port, or -1.
int panicAt(const std::vector<Received>& got) {
    for (size_t i = 0; i + 48 <= got.size(); ++i)
        if (isPanic(got, i)) return int(i);
    return -1;
}

class JackOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveJackd()) GTEST_SKIP() << "jackd is not installed (Debian's jackd2)";
        ASSERT_TRUE(server.start()) << "jackd -d dummy did not come up";
        recorder = std::make_unique<JackRecorder>(server.name());
        ASSERT_TRUE(recorder->ok());
    }

    MidiOutOptions options(bool both = true) const {
        MidiOutOptions o;
        o.serverName = server.name();
        o.portA = recorder->port(0);
        if (both) o.portB = recorder->port(1);
        return o;
    }

    JackServer server;
    std::unique_ptr<JackRecorder> recorder;
};

TEST_F(JackOutput, EveryEventArrivesInOrderAtItsTime) {
    // Times that fall anywhere in JACK's 256-frame cycles, chords, and a GS song's own reset.
    const Bytes events =
        cat({sysex(0, kGsResetPayload), programChange(0, 0, 19), noteOn(0, 0, 60, 100),
             noteOn(0, 0, 64, 90), noteOn(3, 1, 40, 80), controlChange(7, 0, 7, 100),
             noteOff(113, 0, 60), noteOff(1, 0, 64), event(250, {0xE1, 0x00, 0x50}),
             noteOff(333, 1, 40), noteOn(1, 9, 36, 127), noteOff(20, 9, 36), endOfTrack(10)});
    const auto song = songForModule(*songOfTrack(events), MidiReset::Auto);
    MidiOutEngine engine(options());
    engine.waitUntilReady();
    std::atomic<bool> ended{false};
    ASSERT_TRUE(engine.start(song, [&] { ended = true; }));
    std::vector<const MidiEvent*> sent;
    for (const MidiEvent& e : song->events)
        if (e.kind != MidiEvent::Kind::Meta) sent.push_back(&e);
    ASSERT_TRUE(recorder->waitFor(0, sent.size()));
    const std::vector<Received> got = recorder->received(0);
    // The end is told a little ahead, so that the next song can follow without a gap.
    for (int i = 0; i < 300 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended);
    double worstMs = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        const MidiEvent& e = *sent[i];
        std::vector<uint8_t> want;
        if (e.kind == MidiEvent::Kind::SysEx) {
            want.push_back(0xF0);
            const ByteView p = song->payload(e);
            want.insert(want.end(), p.begin(), p.end());
        } else {
            want = {e.status, e.data1};
            if ((e.status & 0xF0) != 0xC0 && (e.status & 0xF0) != 0xD0) want.push_back(e.data2);
        }
        EXPECT_EQ(hex(got[i].bytes), hex(want)) << "event " << i;
        const double songMs = double(e.timeUs) / 1000.0;
        const double heardMs = double(got[i].frame - got[0].frame) / kFramesPerMs;
        worstMs = std::max(worstMs, std::abs(heardMs - songMs));
    }
    EXPECT_LT(worstMs, 1.0);
    std::printf("worst event time against the song's: %.3f ms\n", worstMs);
    // The song's own reset, then nothing for the pause a module needs.
    EXPECT_EQ(got[0].bytes[0], 0xF0);
    EXPECT_GE(double(got[1].frame - got[0].frame), 60 * kFramesPerMs - 1);
}

TEST_F(JackOutput, PacedSysExAndTheSecondPort) {
    Bytes bulk(312, 0x11);
    bulk[0] = 0x41;
    bulk[2] = 0x42;
    bulk.back() = 0xF7;
    const Bytes portA = cat({tempoOneTickPerMs(), sysex(0, bulk), noteOn(10, 0, 60, 100),
                             noteOff(100, 0, 60), endOfTrack()});
    const Bytes portB = cat({tempoOneTickPerMs(), event(0, {0xFF, 0x21, 0x01, 0x01}),
                             noteOn(10, 3, 70, 100), noteOff(100, 3, 70), endOfTrack()});
    const auto song = songForModule(*songOf(smf(1, 1000, {portA, portB})), MidiReset::Gm);
    MidiOutEngine engine(options());
    engine.waitUntilReady();
    std::atomic<bool> ended{false};
    engine.start(song, [&] { ended = true; });
    ASSERT_TRUE(recorder->waitFor(1, 3));
    ASSERT_TRUE(recorder->waitFor(0, 4));
    const std::vector<Received> a = recorder->received(0), b = recorder->received(1);
    // Port A: GM System On, the pause, the bulk dump (313 bytes: 100.16 ms on a cable), then
    // the note, which waited for the cable.
    EXPECT_EQ(hex(a[0].bytes), "F0 7E 7F 09 01 F7");
    EXPECT_EQ(a[1].bytes.size(), 313u);
    EXPECT_NEAR(double(a[1].frame - a[0].frame) / kFramesPerMs, 60.0, 0.05);
    EXPECT_EQ(hex(a[2].bytes), "90 3C 64");
    EXPECT_NEAR(double(a[2].frame - a[1].frame) / kFramesPerMs, 100.16, 0.05);
    // Port B: its own reset at once, and its note moved as much as port A's.
    EXPECT_EQ(hex(b[0].bytes), "F0 7E 7F 09 01 F7");
    EXPECT_EQ(b[0].frame, a[0].frame);
    EXPECT_EQ(hex(b[1].bytes), "93 46 64");
    EXPECT_EQ(b[1].frame, a[2].frame);
}

TEST_F(JackOutput, PanicOnStopSwitchAndSeekWithTheChaseAfterTheSeek) {
    const Bytes events =
        cat({programChange(0, 0, 40), controlChange(0, 0, 7, 77), controlChange(0, 0, 64, 127),
             noteOn(0, 0, 60, 100), controlChange(500, 0, 10, 20), noteOn(500, 0, 62, 100),
             noteOff(2000, 0, 62), noteOff(0, 0, 60), endOfTrack()});
    const auto song = songForModule(*songOfTrack(events), MidiReset::Gm);
    MidiOutEngine engine(options());
    engine.waitUntilReady();
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> after;  // what follows the panic on port A
    };
    const std::vector<Case> cases = {
        {"stop", [&] { engine.stop(); }, {}},
        {"switch", [&] { engine.start(song, {}); }, {"F0 7E 7F 09 01 F7"}},
        // The chase: the reset, the program, the controllers (pedal included) as they stand at
        // 1.2 s of the song; then the song goes on from there.
        {"seek",
         [&] { EXPECT_TRUE(engine.seek(1.2)); },
         {"F0 7E 7F 09 01 F7", "C0 28", "B0 07 4D", "B0 40 7F", "B0 0A 14"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.start(song, {});
        ASSERT_TRUE(recorder->waitFor(0, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recorder->clear();
        c.act();
        ASSERT_TRUE(recorder->waitFor(0, 48 + c.after.size()));
        ASSERT_TRUE(recorder->waitFor(1, 48));
        const std::vector<Received> a = recorder->received(0);
        EXPECT_EQ(panicAt(a), 0);
        EXPECT_EQ(panicAt(recorder->received(1)), 0);
        for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(hex(a[48 + i].bytes), c.after[i]);
        // The chase's reset gets its pause too, though the chase goes out at once.
        if (c.after.size() > 1) {
            EXPECT_NEAR(double(a[49].frame - a[48].frame) / kFramesPerMs, 60.0, 0.05);
        }
        if (std::string(c.name) == "stop") {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(recorder->received(0).size(), 48u) << "nothing after the panic";
        }
    }
    engine.stop();
}

TEST_F(JackOutput, AtTwiceTheRateTheModuleStillHasItsPauseAndTheCablesPace) {
    Bytes bulk(312, 0x11);
    bulk[0] = 0x41;
    bulk[2] = 0x42;
    bulk.back() = 0xF7;
    const auto song = songForModule(*songOfTrack(cat({sysex(0, bulk), noteOn(0, 0, 60, 100),
                                                      noteOff(400, 0, 60), endOfTrack()})),
                                    MidiReset::Gm);
    MidiOutEngine engine(options(false));
    engine.waitUntilReady();
    engine.setRate(2.0);
    engine.start(song, {});
    ASSERT_TRUE(recorder->waitFor(0, 4));
    const std::vector<Received> a = recorder->received(0);
    EXPECT_NEAR(double(a[1].frame - a[0].frame) / kFramesPerMs, 60.0, 0.05) << "after the reset";
    EXPECT_NEAR(double(a[2].frame - a[1].frame) / kFramesPerMs, 100.16, 0.05) << "the bulk dump";
    // What came after the wait keeps its own time at the rate: the note-off, at 560.16 ms of
    // the song, comes 280.08 ms after the reset.
    EXPECT_NEAR(double(a[3].frame - a[0].frame) / kFramesPerMs, 280.08, 0.05);
    engine.stop();
}

TEST_F(JackOutput, ALoopedSongFadesOutByMasterVolume) {
    const auto song = songForModule(
        *songOfTrack(cat({noteOn(0, 0, 60, 100), noteOff(400, 0, 60), noteOn(100, 0, 62, 100),
                          noteOff(400, 0, 62), endOfTrack(100)})),
        MidiReset::None);
    MidiOutEngine engine(options(false));
    engine.waitUntilReady();
    PlayOptions loop;
    loop.loopStartUs = 0;
    loop.loopEndUs = 1000000;
    loop.loops = 1;
    loop.fadeSeconds = 0.5;
    std::atomic<bool> ended{false};
    engine.start(
        song, [&] { ended = true; }, loop);
    for (int i = 0; i < 600 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(recorder->waitFor(0, 48, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<Received> a = recorder->received(0);
    std::vector<int> volumes;
    int64_t first = -1, last = -1;
    for (const Received& r : a) {
        if (r.bytes.size() != 8 || r.bytes[1] != 0x7F || r.bytes[3] != 0x04) continue;
        volumes.push_back(r.bytes[5] | r.bytes[6] << 7);
        if (first < 0) first = r.frame;
        last = r.frame;
    }
    // Step by step to nothing over the half second of the fade, then the panic.
    ASSERT_GE(volumes.size(), 20u);
    EXPECT_TRUE(std::is_sorted(volumes.rbegin(), volumes.rend()));
    EXPECT_EQ(volumes.back(), 0);
    EXPECT_NEAR(double(last - first) / kFramesPerMs, 500.0, 30.0);
    EXPECT_EQ(panicAt(a), int(a.size()) - 48);
    engine.stop();
}

TEST_F(JackOutput, VolumeGoesOutAsUniversalMasterVolumeAgainAfterAReset) {
    const auto song =
        songForModule(*songOfTrack(cat({noteOn(0, 0, 60, 100), noteOff(300, 0, 60), endOfTrack()})),
                      MidiReset::Gs);
    MidiOutEngine engine(options(false));
    engine.waitUntilReady();
    engine.setVolume(0.5);
    ASSERT_TRUE(recorder->waitFor(0, 1));
    EXPECT_EQ(hex(recorder->received(0)[0].bytes), "F0 7F 7F 04 01 00 40 F7");
    recorder->clear();
    engine.start(song, {});
    ASSERT_TRUE(recorder->waitFor(0, 3));
    const std::vector<Received> a = recorder->received(0);
    // The reset takes the module's volume back to full: ours follows once the pause is over.
    EXPECT_EQ(a[0].bytes[0], 0xF0);
    EXPECT_EQ(hex(a[1].bytes), "F0 7F 7F 04 01 00 40 F7");
    EXPECT_NEAR(double(a[1].frame - a[0].frame) / kFramesPerMs, 60.0, 0.05);
    engine.stop();
}

TEST_F(JackOutput, ErrorsSayWhatIsMissingAndLeaveItUsable) {
    auto codeOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const Error& e) {
            return e.code();
        }
        return Error::Code::DeviceFailed;  // nothing thrown
    };
    MidiOutOptions noServer = options();
    noServer.serverName = server.name() + "-none";
    EXPECT_EQ(codeOf([&] { MidiOutEngine(noServer).waitUntilReady(); }),
              Error::Code::JackUnreachable);
    EXPECT_EQ(codeOf([&] { jackMidiInputPorts(noServer.serverName); }),
              Error::Code::JackUnreachable);

    MidiOutOptions missing = options();
    missing.portA = "nobody:in";
    EXPECT_EQ(codeOf([&] { MidiOutEngine(missing).waitUntilReady(); }),
              Error::Code::JackPortMissing);
    const std::vector<std::string> ports = jackMidiInputPorts(server.name());
    EXPECT_EQ(ports, (std::vector<std::string>{recorder->port(0), recorder->port(1)}));

    // The server goes away mid-song: the play ends, and the next one says why.
    MidiOutEngine engine(options());
    engine.waitUntilReady();
    std::atomic<bool> ended{false};
    engine.start(songOfTrack(cat({noteOn(0, 0, 60, 100), noteOff(5000, 0, 60), endOfTrack()})),
                 [&] { ended = true; });
    ASSERT_TRUE(recorder->waitFor(0, 1));
    recorder.reset();
    server.kill();
    for (int i = 0; i < 400 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(engine.serverGone());
    // Said once, for the play it cut short.
    EXPECT_EQ(engine.takeFailure(), Error(Error::Code::JackServerGone));
    EXPECT_EQ(engine.takeFailure(), std::nullopt);
    EXPECT_FALSE(engine.playing());
    EXPECT_EQ(codeOf([&] { engine.start(songOfTrack(endOfTrack()), {}); }),
              Error::Code::JackUnreachable);
    // Back again: the same engine plays once the server is there.
    ASSERT_TRUE(server.start());
    recorder = std::make_unique<JackRecorder>(server.name());
    ASSERT_TRUE(recorder->ok());
    engine.waitUntilReady();
    engine.start(
        songForModule(*songOfTrack(cat({noteOn(0, 0, 60, 100), endOfTrack(100)})), MidiReset::Gm),
        {});
    ASSERT_TRUE(recorder->waitFor(0, 2));
    EXPECT_EQ(hex(recorder->received(0)[1].bytes), "90 3C 64");
}

}  // namespace
