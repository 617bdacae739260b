// What a song becomes on its way to a module: the reset the policy asks for, the pause after a
// reset, and system exclusive messages at the speed of a MIDI cable.

#include <gtest/gtest.h>

#include <string>

#include "qvt/midiout/midi_out.h"
#include "song_fixtures.h"

namespace {

using namespace qvt;
using namespace qvt::test;

// The song's sounding events: "time kind" with sysex as their first payload bytes.
std::vector<std::string> timeline(const MidiSong& song) {
    std::vector<std::string> out;
    for (const MidiEvent& e : song.events) {
        if (e.kind == MidiEvent::Kind::Meta) continue;
        char text[64];
        if (e.kind == MidiEvent::Kind::SysEx) {
            const ByteView p = song.payload(e);
            snprintf(text, sizeof text, "%lld sysex %02X %02X %zu", (long long)e.timeUs, p[0], p[2],
                     p.size());
        } else {
            snprintf(text, sizeof text, "%lld %02X %d", (long long)e.timeUs, e.status, e.data1);
        }
        out.push_back(text);
    }
    return out;
}

const Bytes kNotes = cat({noteOn(0, 0, 60, 100), noteOff(500, 0, 60), endOfTrack()});

TEST(SongForModule, ResetByPolicyThenThePauseBeforeTheSong) {
    struct Case {
        const char* name;
        MidiReset policy;
        Bytes events;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"auto, nothing of a family: GM System On",
         MidiReset::Auto,
         kNotes,
         {"0 sysex 7E 09 5", "60000 90 60", "560000 80 60"}},
        {"auto, a GS message later on: GS Reset",
         MidiReset::Auto,
         cat({noteOn(0, 0, 60, 100), sysex(100, kGsReverbSend), noteOff(400, 0, 60), endOfTrack()}),
         {"0 sysex 41 42 10", "60000 90 60", "160000 sysex 41 42 10", "560000 80 60"}},
        {"auto, an XG message: XG System On",
         MidiReset::Auto,
         cat({sysex(0, kXgReverbReturn), noteOn(0, 0, 60, 100), endOfTrack()}),
         {"0 sysex 43 4C 8", "60000 sysex 43 4C 8", "62880 90 60"}},
        {"auto, the song's own reset: kept, and the pause after it",
         MidiReset::Auto,
         cat({sysex(0, kGsResetPayload), noteOn(10, 0, 60, 100), noteOff(500, 0, 60),
              endOfTrack()}),
         {"0 sysex 41 42 10", "60000 90 60", "560000 80 60"}},
        {"gm asked for over the song's own GS reset",
         MidiReset::Gm,
         cat({sysex(0, kGsResetPayload), noteOn(100, 0, 60, 100), endOfTrack()}),
         {"0 sysex 7E 09 5", "60000 sysex 41 42 10", "160000 90 60"}},
        {"none: the song as it is", MidiReset::None, kNotes, {"0 90 60", "500000 80 60"}},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<const MidiSong> song =
            songForModule(*songOfTrack(c.events), c.policy);
        EXPECT_EQ(timeline(*song), c.expected) << c.name;
    }
}

TEST(SongForModule, LongSysExTakesTheCablesTimeAndMovesEverythingAfterIt) {
    // 312 bytes after F0: 313 on the cable, 100.16 ms at 3125 bytes a second.
    Bytes bulk(312, 0x11);
    bulk[0] = 0x41;
    bulk[2] = 0x42;
    bulk.back() = 0xF7;
    const auto original =
        songOfTrack(cat({noteOn(0, 0, 60, 100), sysex(1000, bulk), noteOn(50, 0, 62, 100),
                         noteOff(950, 0, 62), noteOff(0, 0, 60), endOfTrack(1000)}));
    const auto song = songForModule(*original, MidiReset::None);
    EXPECT_EQ(timeline(*song),
              (std::vector<std::string>{"0 90 60", "1000000 sysex 41 42 312", "1100160 90 62",
                                        "2050160 80 62", "2050160 80 60"}));
    // The song is as much longer: its end moved too, not squeezed.
    EXPECT_EQ(song->lengthUs, original->lengthUs + 50160);
}

TEST(SongForModule, TwoPortsAreResetTogether) {
    const Bytes portB = cat({tempoOneTickPerMs(), event(0, {0xFF, 0x21, 0x01, 0x01}),
                             noteOn(0, 0, 64, 100), endOfTrack(100)});
    const auto original = songOf(smf(1, 1000, {cat({tempoOneTickPerMs(), kNotes}), portB}));
    const auto song = songForModule(*original, MidiReset::Auto);
    ASSERT_GE(song->events.size(), 2u);
    for (int port = 0; port < 2; ++port) {
        EXPECT_EQ(song->events[size_t(port)].kind, MidiEvent::Kind::SysEx);
        EXPECT_EQ(song->events[size_t(port)].timeUs, 0);
        EXPECT_EQ(int(song->events[size_t(port)].port), port);
    }
    for (size_t i = 2; i < song->events.size(); ++i) {
        if (song->events[i].kind == MidiEvent::Kind::Channel) {
            EXPECT_GE(song->events[i].timeUs, 60000);
        }
    }
}

TEST(MidiOutOptions, TargetsAndResets) {
    const MidiOutOptions both = MidiOutOptions::fromTarget("jack:synth:in-1,synth:in-2");
    EXPECT_EQ(both.portA, "synth:in-1");
    EXPECT_EQ(both.portB, "synth:in-2");
    const MidiOutOptions one = MidiOutOptions::fromTarget("jack:synth:in");
    EXPECT_EQ(one.portA, "synth:in");
    EXPECT_EQ(one.portB, "");
    EXPECT_EQ(MidiOutOptions::fromTarget("jack").portA, "");
    for (const char* bad : {"", "alsa", "jack:", "jack:a,", "jack:,b", "jack:a,b,c", "jacks"}) {
        try {
            MidiOutOptions::fromTarget(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::UnknownMidiOut) << bad;
        }
    }
    EXPECT_EQ(parseMidiReset("xg"), MidiReset::Xg);
    EXPECT_EQ(parseMidiReset("GS"), std::nullopt);
}

}  // namespace
