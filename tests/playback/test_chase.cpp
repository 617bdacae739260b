// The chase: what a synthesizer is sent after a seek so that every channel is as the song left it.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chase.h"
#include "midi_bytes.h"
#include "qvt/core/midi_file.h"
#include "recording_target.h"
#include "song_scheduler.h"
#include "synth_state.h"

namespace {

using namespace qvt::test;

const int kRate = 44100;

std::shared_ptr<const qvt::MidiSong> songOf(std::initializer_list<Bytes> tracks) {
    return std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(smf(1, 100, tracks)));
}

std::shared_ptr<const qvt::MidiSong> songOf(const Bytes& events) {
    return std::make_shared<const qvt::MidiSong>(qvt::parseMidiFile(smf(0, 100, {events})));
}

const int kRamp = int(qvt::kSeekRampSeconds * kRate);

// Each event of a chase as "port status data1 data2", a system exclusive message as its bytes.
std::vector<std::string> eventsOf(const qvt::MidiSong& chase) {
    std::vector<std::string> out;
    for (const qvt::MidiEvent& e : chase.events) {
        EXPECT_EQ(e.timeUs, 0u);
        EXPECT_EQ(e.tick, 0u);
        char text[64];
        if (e.kind == qvt::MidiEvent::Kind::SysEx) {
            std::string bytes = "sysex";
            for (const uint8_t b : chase.payload(e)) {
                snprintf(text, sizeof text, " %02X", b);
                bytes += text;
            }
            out.push_back(bytes);
            continue;
        }
        snprintf(text, sizeof text, "%d %02X %d %d", int(e.port), e.status, e.data1, e.data2);
        out.push_back(text);
    }
    return out;
}

// 10 ms a tick. Every kind of controller on two ports, parameters selected and entered on
// several channels, steps, pedals, mode messages, banks and programs, bend, pressure and
// system exclusive messages, all before the target; notes throughout.
std::shared_ptr<const qvt::MidiSong> busySong() {
    const Bytes gsReset = sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    const Bytes masterVolume = sysex(3, {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x60, 0xF7});
    const Bytes first = cat({tempo(0, 1000000),
                             gsReset,
                             controlChange(0, 0, 0, 8),
                             controlChange(0, 0, 32, 1),
                             programChange(0, 0, 25),
                             noteOn(1, 0, 60, 100),
                             controlChange(0, 0, 101, 0),
                             controlChange(0, 0, 100, 0),
                             controlChange(0, 0, 6, 12),
                             controlChange(0, 0, 38, 3),
                             controlChange(1, 0, 99, 1),
                             controlChange(0, 0, 98, 8),
                             controlChange(0, 0, 6, 70),
                             controlChange(0, 0, 96, 0),
                             controlChange(0, 0, 96, 0),
                             controlChange(0, 0, 97, 0),
                             controlChange(1, 0, 64, 127),
                             controlChange(0, 0, 7, 110),
                             controlChange(0, 0, 7, 100),
                             controlChange(0, 0, 10, 30),
                             controlChange(0, 0, 121, 0),
                             controlChange(0, 0, 11, 90),
                             controlChange(0, 0, 120, 0),
                             controlChange(0, 0, 123, 0),
                             controlChange(0, 0, 126, 1),
                             controlChange(0, 0, 127, 0),
                             noteOff(1, 0, 60),
                             masterVolume,
                             controlChange(1, 0, 0, 0),
                             programChange(0, 0, 4),
                             controlChange(0, 0, 101, 0),
                             controlChange(0, 0, 100, 1),
                             controlChange(0, 0, 6, 66),
                             controlChange(1, 0, 6, 64),
                             event(0, {0xE0, 0, 80}),
                             event(0, {0xD0, 50}),
                             event(0, {0xA0, 60, 20}),
                             controlChange(0, 1, 101, 0),
                             controlChange(0, 1, 100, 0),
                             controlChange(0, 1, 6, 2),
                             controlChange(0, 1, 99, 3),
                             controlChange(0, 1, 98, 4),
                             programChange(0, 1, 81),
                             controlChange(0, 1, 32, 5),
                             noteOn(10, 0, 64, 100),
                             controlChange(0, 0, 7, 20),
                             programChange(0, 1, 9),
                             endOfTrack(10)});
    const Bytes second = cat(
        {meta(0, 0x21, {0x01}), controlChange(0, 2, 0, 0), programChange(0, 2, 40),
         controlChange(1, 2, 1, 50), controlChange(0, 2, 99, 2), controlChange(0, 2, 98, 3),
         controlChange(0, 2, 6, 4), controlChange(0, 2, 97, 0), controlChange(1, 9, 66, 127),
         programChange(0, 9, 16), noteOn(0, 9, 36, 100), noteOn(20, 2, 60, 100), endOfTrack(10)});
    return songOf({first, second});
}

// Held event for event against a recording of what the chase makes of this song: the last value of
// each controller (the parameter selections, CC121 and the mode messages among them, in their
// places), programs after the bank they were chosen from, the last entry of each parameter after
// its selection (an MSB after the LSB it was read with); nothing from before the reset.
TEST(Chase, KeepsWhatTheSongLeavesEventForEvent) {
    struct Case {
        int64_t timeUs;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {0, {}},
        {15000,
         {"sysex 41 10 42 12 40 00 7F 00 41 F7",
          "0 B0 0 8",
          "0 B0 32 1",
          "0 B0 0 8",
          "0 B0 32 1",
          "0 C0 25 0",
          "1 B2 0 0",
          "1 B2 0 0",
          "1 C2 40 0",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 6 12",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 38 3",
          "1 B2 1 50",
          "1 B2 99 2",
          "1 B2 98 3",
          "1 B2 99 2",
          "1 B2 98 3",
          "1 B2 6 4",
          "1 B2 97 0"}},
        {35000,
         {"sysex 41 10 42 12 40 00 7F 00 41 F7",
          "0 B0 0 8",
          "0 B0 32 1",
          "0 B0 0 8",
          "0 B0 32 1",
          "0 C0 25 0",
          "1 B2 0 0",
          "1 B2 0 0",
          "1 C2 40 0",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 6 12",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 38 3",
          "1 B2 1 50",
          "1 B2 99 2",
          "1 B2 98 3",
          "1 B2 99 2",
          "1 B2 98 3",
          "1 B2 6 4",
          "1 B2 97 0",
          "0 B0 99 1",
          "0 B0 98 8",
          "0 B0 99 1",
          "0 B0 98 8",
          "0 B0 38 3",
          "0 B0 6 70",
          "0 B0 96 0",
          "0 B0 97 0",
          "1 B9 66 127",
          "1 C9 16 0",
          "0 B0 64 127",
          "0 B0 7 100",
          "0 B0 10 30",
          "0 B0 121 0",
          "0 B0 11 90",
          "0 B0 120 0",
          "0 B0 123 0",
          "0 B0 127 0"}},
        {95000,
         {"sysex 41 10 42 12 40 00 7F 00 41 F7",
          "0 B0 32 1",
          "1 B2 0 0",
          "1 B2 0 0",
          "1 C2 40 0",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 6 12",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 38 3",
          "1 B2 1 50",
          "1 B2 99 2",
          "1 B2 98 3",
          "1 B2 99 2",
          "1 B2 98 3",
          "1 B2 6 4",
          "1 B2 97 0",
          "0 B0 99 1",
          "0 B0 98 8",
          "0 B0 99 1",
          "0 B0 98 8",
          "0 B0 38 3",
          "0 B0 6 70",
          "0 B0 96 0",
          "0 B0 97 0",
          "1 B9 66 127",
          "1 C9 16 0",
          "0 B0 64 127",
          "0 B0 7 100",
          "0 B0 10 30",
          "0 B0 121 0",
          "0 B0 11 90",
          "0 B0 120 0",
          "0 B0 123 0",
          "0 B0 127 0",
          "sysex 7F 7F 04 01 00 60 F7",
          "0 B0 0 0",
          "0 B0 0 0",
          "0 B0 32 1",
          "0 C0 4 0",
          "0 B0 101 0",
          "0 B0 100 1",
          "0 B0 101 0",
          "0 B0 100 1",
          "0 B0 6 64",
          "0 E0 0 80",
          "0 D0 50 0",
          "0 B1 101 0",
          "0 B1 100 0",
          "0 B1 101 0",
          "0 B1 100 0",
          "0 B1 6 2",
          "0 B1 99 3",
          "0 B1 98 4",
          "0 C1 81 0",
          "0 B1 32 5"}},
        {500000,
         {"sysex 41 10 42 12 40 00 7F 00 41 F7",
          "0 B0 32 1",
          "1 B2 0 0",
          "1 B2 0 0",
          "1 C2 40 0",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 6 12",
          "0 B0 101 0",
          "0 B0 100 0",
          "0 B0 38 3",
          "1 B2 1 50",
          "1 B2 99 2",
          "1 B2 98 3",
          "1 B2 99 2",
          "1 B2 98 3",
          "1 B2 6 4",
          "1 B2 97 0",
          "0 B0 99 1",
          "0 B0 98 8",
          "0 B0 99 1",
          "0 B0 98 8",
          "0 B0 38 3",
          "0 B0 6 70",
          "0 B0 96 0",
          "0 B0 97 0",
          "1 B9 66 127",
          "1 C9 16 0",
          "0 B0 64 127",
          "0 B0 10 30",
          "0 B0 121 0",
          "0 B0 11 90",
          "0 B0 120 0",
          "0 B0 123 0",
          "0 B0 127 0",
          "sysex 7F 7F 04 01 00 60 F7",
          "0 B0 0 0",
          "0 B0 0 0",
          "0 B0 32 1",
          "0 C0 4 0",
          "0 B0 101 0",
          "0 B0 100 1",
          "0 B0 101 0",
          "0 B0 100 1",
          "0 B0 6 64",
          "0 E0 0 80",
          "0 D0 50 0",
          "0 B1 101 0",
          "0 B1 100 0",
          "0 B1 101 0",
          "0 B1 100 0",
          "0 B1 6 2",
          "0 B1 99 3",
          "0 B1 98 4",
          "0 B1 32 5",
          "0 B0 7 20",
          "0 B1 32 5",
          "0 C1 9 0"}},
    };
    const auto song = busySong();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeUs);
        const auto chase = qvt::makeChase(*song, c.timeUs);
        EXPECT_EQ(eventsOf(*chase), c.events);
    }
}

// What a seek to `targetUs`, 10 ms into the song, sends at the frame where the song moves (after
// the ramp down): the state of before, then what falls on the target itself.
std::vector<std::string> chaseOf(const Bytes& events, int64_t targetUs) {
    Recorder target;
    qvt::SongScheduler scheduler(target, kRate);
    std::vector<float> left(441), right(441);
    scheduler.start(songOf(events));
    scheduler.render(left.data(), right.data(), 441);
    EXPECT_TRUE(scheduler.seek(targetUs));
    const size_t before = target.log.size();
    scheduler.render(left.data(), right.data(), kRamp);
    std::vector<std::string> sent;
    for (size_t i = before; i < target.log.size(); ++i) {
        EXPECT_EQ(target.log[i].frame, 441 + kRamp) << target.log[i].what;
        sent.push_back(target.log[i].what);
    }
    return sent;
}

// 10 ms a tick. The song is brought to the target as if it had played there, notes aside.
TEST(Chase, SeekBringsBackTheStateOfTheSong) {
    struct Case {
        const char* what;
        Bytes events;
        int64_t targetUs;
        std::vector<std::string> sent;
    };
    const Bytes gsReset = sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    const Bytes drumPart = sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7});
    const Case cases[] = {
        {"the program with the bank it was chosen from; a later bank select kept too",
         cat({tempo(0, 1000000), controlChange(0, 0, 0, 1), controlChange(0, 0, 32, 2),
              programChange(1, 0, 5), controlChange(1, 0, 0, 3), programChange(0, 1, 7),
              programChange(1, 1, 9), noteOn(50, 0, 60, 100), endOfTrack(10)}),
         100000,
         {"silence", "reset", "B0 32 2", "B0 0 1", "B0 32 2", "C0 5 0", "B0 0 3", "C1 9 0"}},
        {"sustain held across the target, its note not started again",
         cat({tempo(0, 1000000), noteOn(0, 0, 60, 100), controlChange(1, 0, 64, 127),
              controlChange(1, 0, 7, 90), controlChange(1, 0, 7, 80), noteOff(20, 0, 60),
              endOfTrack(10)}),
         100000,
         {"silence", "reset", "B0 64 127", "B0 7 80"}},
        {"the last pitch bend and channel pressure",
         cat({tempo(0, 1000000), event(0, {0xE3, 0, 64}), event(1, {0xE3, 0, 80}),
              event(1, {0xD3, 30}), event(1, {0xD3, 20}), noteOn(20, 3, 60, 100), endOfTrack(10)}),
         100000,
         {"silence", "reset", "E3 0 80", "D3 20 0"}},
        {"data entry with its parameter, then the parameter selected last",
         cat({tempo(0, 1000000), controlChange(0, 2, 101, 0), controlChange(0, 2, 100, 0),
              controlChange(0, 2, 6, 2), controlChange(1, 2, 6, 12), controlChange(1, 2, 101, 127),
              controlChange(0, 2, 100, 127), noteOn(20, 2, 60, 100), endOfTrack(10)}),
         100000,
         {"silence", "reset", "B2 101 0", "B2 100 0", "B2 6 12", "B2 101 127", "B2 100 127"}},
        {"mode resets and rhythm parts in their order, controllers after them",
         cat({tempo(0, 1000000), gsReset, controlChange(1, 15, 7, 100), drumPart,
              programChange(1, 15, 16), noteOn(20, 15, 36, 100), endOfTrack(10)}),
         100000,
         {"silence", "reset", "sysex 10", "BF 7 100", "sysex 10", "CF 16 0"}},
        {"what falls on the target itself plays as the song goes on",
         cat({tempo(0, 1000000), programChange(0, 0, 5), noteOn(10, 0, 60, 100), endOfTrack(10)}),
         100000,
         {"silence", "reset", "C0 5 0", "90 60 100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chaseOf(c.events, c.targetUs), c.sent);
    }
}

Bytes sysexOf(const Bytes& body) {
    return sysex(0, cat({body, {0xF7}}));
}

Bytes rpn(int ch, int msb, int lsb) {
    return cat({controlChange(0, ch, 101, msb), controlChange(0, ch, 100, lsb)});
}

Bytes nrpn(int ch, int msb, int lsb) {
    return cat({controlChange(0, ch, 99, msb), controlChange(0, ch, 98, lsb)});
}

// The synth after a seek is the synth the song left there, value for value: the module layer's
// state and FluidSynth's (controllers, programs, bend, generators, modes, effects), on a song
// built for each rule the chase follows. 10 ms a tick; the seek goes to 500 ms, past them all.
TEST(Chase, SeekLeavesTheSynthAsPlayingThereDoes) {
    struct Case {
        const char* what;
        Bytes events;
    };
    const Bytes gsReset = sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
    const Bytes xgOn = sysexOf({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});
    const Bytes gm2On = sysexOf({0x7E, 0x7F, 0x09, 0x03});
    const Bytes gsVolume = sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x19, 0x30, 0x00});
    const Bytes gsMasterTune =
        sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00});
    const Bytes drumPart = sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x00});
    const Case cases[] = {
        {"bank MSB, a GS reset, then a program",
         cat({controlChange(0, 0, 0, 1), gsReset, programChange(0, 0, 3)})},
        {"a program, then another bank", cat({gsReset, controlChange(0, 0, 0, 8),
                                              programChange(0, 0, 3), controlChange(0, 0, 0, 16)})},
        {"RPN fine tuning selected, CC121, then a data entry",
         cat({rpn(0, 0, 1), controlChange(0, 0, 121, 0), controlChange(0, 0, 6, 96)})},
        {"controllers, then poly on", cat({controlChange(0, 0, 1, 90), controlChange(0, 0, 11, 50),
                                           event(0, {0xE0, 0, 100}), controlChange(0, 0, 127, 0)})},
        {"mono on, then controllers",
         cat({controlChange(0, 1, 126, 1), controlChange(0, 1, 1, 90)})},
        {"data entry LSB, MSB, LSB of fine tuning",
         cat({rpn(0, 0, 1), controlChange(0, 0, 38, 50), controlChange(0, 0, 6, 65),
              controlChange(0, 0, 38, 10)})},
        {"GM2 bend range cents, LSB after MSB",
         cat({gm2On, rpn(0, 0, 0), controlChange(0, 0, 6, 1), controlChange(0, 0, 38, 50)})},
        {"CC84 used by a note", cat({controlChange(0, 0, 65, 127), controlChange(0, 0, 84, 48),
                                     noteOn(1, 0, 60, 100), noteOff(1, 0, 60)})},
        {"CC84 with no note after it", cat({controlChange(0, 0, 84, 48), noteOn(0, 1, 60, 100)})},
        {"data increments and decrements",
         cat({rpn(0, 0, 0), controlChange(0, 0, 6, 2), controlChange(0, 0, 96, 0),
              controlChange(0, 0, 96, 0), controlChange(0, 0, 97, 0)})},
        {"a GS part's volume and CC7 in turn", cat({gsReset, controlChange(0, 1, 7, 20), gsVolume,
                                                    controlChange(0, 1, 7, 30), gsVolume})},
        {"GS master tune, then CC121", cat({gsReset, gsMasterTune, controlChange(0, 3, 121, 0)})},
        {"XG drum bank, a program, then NRPN tone edits",
         cat({xgOn, controlChange(0, 2, 0, 127), programChange(0, 2, 25), nrpn(2, 1, 0x20),
              controlChange(0, 2, 6, 30), nrpn(2, 1, 0x63), controlChange(0, 2, 6, 90)})},
        {"a rhythm part and its key edits",
         cat({gsReset, drumPart, nrpn(1, 0x1A, 38), controlChange(0, 1, 6, 30),
              programChange(0, 1, 8), nrpn(1, 0x1A, 36), controlChange(0, 1, 6, 60)})},
        {"resets over and over, something between them",
         cat({gsReset, controlChange(0, 0, 7, 5), xgOn, gsReset, controlChange(0, 0, 10, 5), gm2On,
              controlChange(0, 0, 11, 5), gsReset, gsReset, controlChange(0, 0, 91, 5)})},
        {"an RPN MSB, an NRPN MSB alone, then a data entry LSB",
         cat({controlChange(0, 1, 101, 21), controlChange(0, 1, 99, 86),
              controlChange(0, 1, 38, 15)})},
        {"mode messages naming groups of channels, a part mono",
         cat({sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x13, 0x00, 0x00}),
              controlChange(0, 0, 124, 32), noteOn(0, 0, 127, 48), controlChange(0, 0, 124, 100),
              controlChange(0, 1, 126, 0), controlChange(0, 1, 127, 0),
              controlChange(0, 1, 126, 3)})},
        {"a program from GM2's rhythm bank, then from another",
         cat({controlChange(0, 1, 0, 120), programChange(0, 1, 3), controlChange(0, 1, 0, 91),
              programChange(0, 1, 5),
              sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x00, 0x78, 0x7C, 0x00}),
              sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x00, 0x5B, 0x7C, 0x00})})},
        {"a bank, then a part made a rhythm part and back",
         cat({controlChange(0, 0, 0, 7),
              sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x01, 0x00}),
              sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x00, 0x00})})},
        {"NRPN selected last, RPN entered before",
         cat({rpn(0, 0, 2), controlChange(0, 0, 6, 66), nrpn(0, 1, 8)})},
        {"mode messages that only end notes",
         cat({noteOn(0, 0, 60, 100), controlChange(0, 0, 64, 127), controlChange(0, 0, 123, 0),
              controlChange(0, 0, 120, 0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto song = songOf(cat({tempo(0, 1000000), c.events, noteOn(50, 0, 72, 90),
                                      noteOff(10, 0, 72), endOfTrack(10)}));
        BareModule played, seeked;
        played.playTo(*song, 500000);
        seeked.seekTo(*song, 500000);
        EXPECT_EQ(differences(seeked.state(), played.state()), std::vector<std::string>{});
    }
    for (const int64_t timeUs : {15000, 35000, 95000, 500000}) {
        SCOPED_TRACE(timeUs);
        BareModule played, seeked;
        played.playTo(*busySong(), timeUs);
        seeked.seekTo(*busySong(), timeUs);
        EXPECT_EQ(differences(seeked.state(), played.state()), std::vector<std::string>{});
    }
}

// What the chase holds is bounded by the synth's state, not by the song: what a reset undoes,
// a value set again and steps that only move one controller leave nothing behind.
TEST(Chase, HoldsNoMoreThanTheState) {
    const Bytes gsReset = sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
    Bytes many;
    for (int i = 0; i < 5000; ++i)
        many = cat({many, gsReset, controlChange(0, i % 16, 96, 0), controlChange(0, 0, 6, i % 128),
                    sysexOf({0x7F, 0x7F, 0x04, 0x01, 0x00, uint8_t(i % 128)})});
    const auto song = songOf(cat({tempo(0, 1000000), many, noteOn(50, 0, 72, 90), endOfTrack(10)}));
    const auto chase = qvt::makeChase(*song, 400000);
    EXPECT_LE(chase->events.size(), 8u);
    EXPECT_LE(chase->payloads.size(), 64u);
    BareModule played, seeked;
    played.playTo(*song, 400000);
    seeked.seekTo(*song, 400000);
    EXPECT_EQ(differences(seeked.state(), played.state()), std::vector<std::string>{});
}

// What the module layer does not decode still counts for a module on a MIDI output: after a seek
// it gets the last message for each address (a Roland data set, a Yamaha parameter change) and
// each other message once, in the song's order; a reset makes them of no account.
TEST(Chase, KeepsTheMessagesOnlyAModuleTakes) {
    const Bytes gsReset = sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
    const Bytes efxA = sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x03, 0x00, 0x01, 0x10, 0x2C});
    const Bytes efxB = sysexOf({0x41, 0x10, 0x42, 0x12, 0x40, 0x03, 0x00, 0x01, 0x20, 0x1C});
    const Bytes variationA = sysexOf({0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x05, 0x00});
    const Bytes variationB = sysexOf({0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x09, 0x00});
    const Bytes other = sysexOf({0x7D, 0x01, 0x02});
    const auto song = songOf(cat({tempo(0, 1000000), efxA, gsReset, variationA, efxA, other, other,
                                  efxB, variationB, noteOn(50, 0, 60, 90), endOfTrack(10)}));
    const auto chase = qvt::makeChase(*song, 400000);
    std::vector<Bytes> messages;
    for (const qvt::MidiEvent& e : chase->events) {
        if (e.kind != qvt::MidiEvent::Kind::SysEx) continue;
        const qvt::ByteView payload = chase->payload(e);
        messages.emplace_back(payload.begin(), payload.end());
    }
    // Each as the song holds it, past the status byte and the length.
    auto body = [](const Bytes& sysex) { return Bytes(sysex.end() - sysex[2], sysex.end()); };
    EXPECT_EQ(messages,
              (std::vector<Bytes>{body(gsReset), body(other), body(efxB), body(variationB)}));
}

}  // namespace
