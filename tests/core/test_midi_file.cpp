#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "memory_budget.h"
#include "midi_bytes.h"
#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/midi_writer.h"

namespace qvt {
namespace {

using namespace qvt::test;

// One line per event: "track:tick@us status data", meta as "FFtt", " p1" after events on port 1.
std::string summary(const MidiSong& song) {
    std::string out;
    char buffer[80];
    for (const MidiEvent& e : song.events) {
        if (!out.empty()) out += "; ";
        std::snprintf(buffer, sizeof buffer, "%u:%llu@%lld ", unsigned(e.track),
                      static_cast<unsigned long long>(e.tick), static_cast<long long>(e.timeUs));
        out += buffer;
        if (e.kind == MidiEvent::Kind::Meta) {
            std::snprintf(buffer, sizeof buffer, "FF%02X", e.data1);
        } else if (e.kind == MidiEvent::Kind::SysEx) {
            std::snprintf(buffer, sizeof buffer, "%02X", e.status);
        } else if ((e.status & 0xE0) == 0xC0) {
            std::snprintf(buffer, sizeof buffer, "%02X %02X", e.status, e.data1);
        } else {
            std::snprintf(buffer, sizeof buffer, "%02X %02X %02X", e.status, e.data1, e.data2);
        }
        out += buffer;
        if (e.port) out += " p1";
    }
    return out;
}

struct ValidCase {
    const char* name;
    Bytes bytes;
    std::string events;
    uint64_t lengthTicks;
    int64_t lengthUs;
};

void PrintTo(const ValidCase& c, std::ostream* os) {
    *os << c.name;
}

class ValidFiles : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidFiles, EventsTimesAndLength) {
    const ValidCase& c = GetParam();
    const MidiSong song = parseMidiFile(c.bytes);
    EXPECT_EQ(summary(song), c.events);
    EXPECT_EQ(song.lengthTicks, c.lengthTicks);
    EXPECT_EQ(song.lengthUs, c.lengthUs);
}

TEST_P(ValidFiles, NoPrefixIsRefused) {
    const Bytes& bytes = GetParam().bytes;
    for (size_t n = 0; n <= bytes.size(); ++n)
        EXPECT_NO_THROW(checkMidiPrefix(bytes.data(), n, bytes.size())) << n;
}

// Where the last track ends: the same song whatever the size from there on, and each first part
// of the file shows that place or nothing.
TEST_P(ValidFiles, ReadAlikeWithAnySizeFromTheirExtentOn) {
    const Bytes& bytes = GetParam().bytes;
    const std::optional<size_t> extent = midiFileExtent(bytes.data(), bytes.size(), bytes.size());
    ASSERT_TRUE(extent);
    const std::string whole = summary(parseMidiFile(bytes));
    const Bytes more = cat({bytes, Bytes{0x90, 0xF4, 0x00}});
    for (size_t size = *extent; size <= more.size(); ++size)
        EXPECT_EQ(summary(parseMidiFile(more.data(), size)), whole) << size;
    for (size_t n = 0; n < bytes.size(); ++n) {
        const std::optional<size_t> seen = midiFileExtent(bytes.data(), n, bytes.size());
        if (seen) {
            EXPECT_EQ(*seen, *extent) << n;
        }
    }
    EXPECT_FALSE(midiFileExtent(bytes.data(), *extent - 1, *extent - 1)) << "a track cut short";
}

const Bytes kGmOn = {0x7E, 0x7F, 0x09, 0x01, 0xF7};

INSTANTIATE_TEST_SUITE_P(
    Reader, ValidFiles,
    testing::Values(
        ValidCase{"Format0",
                  smf(0, 96,
                      {cat({trackName(0, "Demo"), programChange(0, 0, 5), noteOn(0, 0, 60, 100),
                            noteOff(96, 0, 60), endOfTrack()})}),
                  "0:0@0 FF03; 0:0@0 C0 05; 0:0@0 90 3C 64; 0:96@500000 80 3C 40; "
                  "0:96@500000 FF2F",
                  96, 500000},
        // Events on one tick: by track, then in track order.
        ValidCase{"Format1TempoTrack",
                  smf(1, 480,
                      {cat({tempo(0, 1000000), endOfTrack()}),
                       cat({noteOn(0, 0, 60, 100), noteOff(480, 0, 60), endOfTrack()}),
                       cat({noteOn(240, 1, 64, 90), noteOff(240, 1, 64), endOfTrack(480)})}),
                  "0:0@0 FF51; 0:0@0 FF2F; 1:0@0 90 3C 64; 2:240@500000 91 40 5A; "
                  "1:480@1000000 80 3C 40; 1:480@1000000 FF2F; 2:480@1000000 81 40 40; "
                  "2:960@2000000 FF2F",
                  960, 2000000},
        ValidCase{"RunningStatusAcrossMeta",
                  smf(0, 96,
                      {cat({noteOn(0, 0, 60, 100), running(0, 64, 100), meta(0, 0x01, {'x'}),
                            running(96, 60, 0), running(0, 64, 0), endOfTrack()})}),
                  "0:0@0 90 3C 64; 0:0@0 90 40 64; 0:0@0 FF01; 0:96@500000 90 3C 00; "
                  "0:96@500000 90 40 00; 0:96@500000 FF2F",
                  96, 500000},
        ValidCase{"RunningStatusAcrossSysex",
                  smf(0, 96,
                      {cat({controlChange(0, 3, 7, 100), sysex(48, kGmOn), running(0, 10, 64),
                            endOfTrack(48)})}),
                  "0:0@0 B3 07 64; 0:48@250000 F0; 0:48@250000 B3 0A 40; 0:96@500000 FF2F", 96,
                  500000},
        // 96 ticks at 0.5 s, 96 at 0.25 s, 96 at 1 s; the tempo set in track 0 rules track 1.
        ValidCase{"TempoChanges",
                  smf(1, 96,
                      {cat({tempo(192, 250000), tempo(96, 1000000), endOfTrack(96)}),
                       cat({noteOn(0, 0, 60, 100), noteOff(96, 0, 60), noteOn(96, 0, 62, 100),
                            noteOff(96, 0, 62), endOfTrack(96)})}),
                  "1:0@0 90 3C 64; 1:96@500000 80 3C 40; 0:192@1000000 FF51; "
                  "1:192@1000000 90 3E 64; 0:288@1250000 FF51; 1:288@1250000 80 3E 40; "
                  "0:384@2250000 FF2F; 1:384@2250000 FF2F",
                  384, 2250000},
        ValidCase{"TempoZeroIgnored",
                  smf(0, 96, {cat({tempo(0, 250000), tempo(96, 0), endOfTrack(96)})}),
                  "0:0@0 FF51; 0:96@250000 FF51; 0:192@500000 FF2F", 192, 500000},
        // 25 frames of 40 ticks: 1 ms per tick whatever the tempo says.
        ValidCase{"SmpteDivision",
                  smf(0, 0xE728,
                      {cat({tempo(0, 1000000), noteOn(0, 0, 60, 100), noteOff(1000, 0, 60),
                            endOfTrack(500)})}),
                  "0:0@0 FF51; 0:0@0 90 3C 64; 0:1000@1000000 80 3C 40; 0:1500@1500000 FF2F", 1500,
                  1500000},
        // 29 means drop-frame 29.97 frames per second.
        ValidCase{"SmpteDropFrame", smf(0, 0xE364, {endOfTrack(2997)}), "0:2997@1000000 FF2F", 2997,
                  1000000},
        ValidCase{"UnknownChunkAndTrailingGarbageSkipped",
                  cat({header(0, 1, 96), chunk("XFIH", {1, 2, 3}), track(endOfTrack(96)),
                       Bytes(20, 0xAA)}),
                  "0:96@500000 FF2F", 96, 500000},
        ValidCase{"LongerHeaderSkipped",
                  cat({chunk("MThd", {0, 0, 0, 1, 0, 96, 0xEE, 0xEE}), track(endOfTrack(96))}),
                  "0:96@500000 FF2F", 96, 500000},
        ValidCase{"Format2TracksInSequence",
                  smf(2, 96,
                      {cat({noteOn(0, 0, 60, 100), noteOff(96, 0, 60), endOfTrack()}),
                       cat({noteOn(0, 0, 62, 100), noteOff(96, 0, 62), endOfTrack()})}),
                  "0:0@0 90 3C 64; 0:96@500000 80 3C 40; 0:96@500000 FF2F; "
                  "1:96@500000 90 3E 64; 1:192@1000000 80 3E 40; 1:192@1000000 FF2F",
                  192, 1000000},
        // Track 0 ends with its last event; track 1 ignores what follows its End of Track.
        ValidCase{"MissingEndOfTrackAndEventsAfterIt",
                  smf(1, 96,
                      {cat({noteOn(0, 0, 60, 100), noteOff(96, 0, 60)}),
                       cat({endOfTrack(48), noteOn(0, 0, 62, 100), Bytes{0xFF, 0xFF}})}),
                  "0:0@0 90 3C 64; 1:48@250000 FF2F; 0:96@500000 80 3C 40", 96, 500000}),
    [](const testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

TEST(Reader, HeaderFieldsTempoMapAndName) {
    const MidiSong song =
        parseMidiFile(smf(1, 96,
                          {cat({trackName(0, std::string("Demo\0pad", 8)), tempo(0, 400000),
                                tempo(96, 600000), tempo(0, 300000), endOfTrack(96)}),
                           cat({trackName(0, "Second"), endOfTrack()})}));
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.trackCount, 2);
    EXPECT_EQ(song.division, 96);
    EXPECT_EQ(song.firstTrackName, "Demo");
    // The later of two tempo events on one tick wins.
    ASSERT_EQ(song.tempoMap.size(), 2u);
    EXPECT_EQ(song.tempoMap[0].tick, 0u);
    EXPECT_EQ(song.tempoMap[0].usPerQuarter, 400000u);
    EXPECT_EQ(song.tempoMap[1].tick, 96u);
    EXPECT_EQ(song.tempoMap[1].timeUs, 400000);
    EXPECT_EQ(song.tempoMap[1].usPerQuarter, 300000u);
    EXPECT_EQ(song.lengthUs, 700000);
}

TEST(Reader, PayloadsAreKept) {
    const MidiSong song = parseMidiFile(smf(0, 96, {cat({sysex(0, kGmOn), endOfTrack()})}));
    ASSERT_EQ(song.events.size(), 2u);
    const ByteView sysex = song.payload(song.events[0]);
    EXPECT_EQ(Bytes(sysex.begin(), sysex.end()), kGmOn);
    EXPECT_TRUE(song.payload(song.events[1]).empty());
}

// Twenty deltas of 0x0FFFFFFF pass 2^32 ticks; a tempo of 1 us per quarter keeps it short.
TEST(Reader, HugeDeltasDoNotOverflow) {
    Bytes events = tempo(0, 1);
    for (int i = 0; i < 20; ++i) events = cat({events, controlChange(0x0FFFFFFF, 0, 1, i)});
    const MidiSong song = parseMidiFile(smf(0, 100, {cat({events, endOfTrack()})}));
    EXPECT_EQ(song.lengthTicks, 20ull * 0x0FFFFFFF);
    EXPECT_EQ(song.lengthUs, 53687091);
    EXPECT_EQ(song.events.back().timeUs, 53687091);
}

TEST(Reader, ExtentIsWhereTheLastTrackEnds) {
    const Bytes song = smf(1, 96, {endOfTrack(), cat({noteOn(0, 0, 60, 100), endOfTrack(96)})});
    const size_t secondTrack = 14 + 12;  // the first track: its chunk header and End of Track
    struct Case {
        const char* name;
        Bytes bytes;
        size_t available;
        std::optional<size_t> extent;
    };
    const Case cases[] = {
        {"a whole file", song, song.size(), song.size()},
        {"trailing bytes", cat({song, Bytes(20, 0xAA)}), song.size() + 20, song.size()},
        {"a chunk after the last track", cat({song, chunk("XFIH", {1, 2})}), song.size() + 10,
         song.size()},
        {"a chunk before it", cat({header(0, 1, 96), chunk("XFIH", {1}), track(endOfTrack())}), 35,
         35},
        {"the second track's header not yet read", song, secondTrack + 7, std::nullopt},
        {"the second track's header read", song, secondTrack + 8, song.size()},
        {"the header not yet read", song, 13, std::nullopt},
        {"the last track cut short", Bytes(song.begin(), song.end() - 1), song.size() - 1,
         std::nullopt},
        {"a track missing", cat({header(1, 2, 96), track(endOfTrack())}), 26, std::nullopt},
        {"not a MIDI file", Bytes(40, 0), 40, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(midiFileExtent(c.bytes.data(), c.available, c.bytes.size()), c.extent) << c.name;
    }
}

struct BadCase {
    const char* name;
    Bytes bytes;
    Error error;  // what the reader says: code and facts
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedFiles : public testing::TestWithParam<BadCase> {};

TEST_P(MalformedFiles, RejectedWithMessage) {
    const BadCase& c = GetParam();
    try {
        parseMidiFile(c.bytes);
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Format);
        EXPECT_EQ(e, c.error) << e.what();
    }
}

// Any first part of a broken file gives the whole file's error or none at all.
TEST_P(MalformedFiles, PrefixCheckAgreesWithTheWholeFile) {
    const Bytes& bytes = GetParam().bytes;
    for (size_t n = 0; n <= bytes.size(); ++n) {
        try {
            checkMidiPrefix(bytes.data(), n, bytes.size());
        } catch (const Error& e) {
            EXPECT_EQ(e, GetParam().error) << "first " << n << " bytes: " << e.what();
        }
    }
}

// A file whose tracks all lie inside it fails alike whatever its size from their end on.
TEST_P(MalformedFiles, FailAlikeWithAnySizeFromTheirExtentOn) {
    const Bytes& bytes = GetParam().bytes;
    const std::optional<size_t> extent = midiFileExtent(bytes.data(), bytes.size(), bytes.size());
    if (!extent) return;  // refused before its tracks were found: its size counts
    const Bytes more = cat({bytes, Bytes{'M', 'T', 'r', 'k'}});
    for (size_t size = *extent; size <= more.size(); ++size) {
        try {
            parseMidiFile(more.data(), size);
            ADD_FAILURE() << "accepted with " << size << " bytes";
        } catch (const Error& e) {
            EXPECT_EQ(e, GetParam().error) << size << " bytes: " << e.what();
        }
    }
}

// Positions: the header takes 14 bytes, so a first track's events start at 22.
using E = Error;
using Code = Error::Code;
INSTANTIATE_TEST_SUITE_P(
    Reader, MalformedFiles,
    testing::Values(
        BadCase{"Empty", {}, E(Code::NotMidi)},
        BadCase{"NoMThd", cat({chunk("RIFF", {0, 0, 0, 1, 0, 96}), track(endOfTrack())}),
                E(Code::NotMidi)},
        BadCase{"ShortHeader", cat({chunk("MThd", {0, 0, 0, 1}), track(endOfTrack())}),
                E(Code::MidiHeaderTooShort).value(4).offset(4)},
        BadCase{"HeaderCut", cat({Bytes{'M', 'T', 'h', 'd'}, be32(6), Bytes{0, 0}}),
                E(Code::MidiHeaderTruncated).offset(10)},
        BadCase{"UnknownFormat", smf(3, 96, {endOfTrack()}),
                E(Code::MidiBadFormat).value(3).offset(8)},
        BadCase{"NoTracks", header(0, 0, 96), E(Code::MidiNoTracks).offset(10)},
        BadCase{"ZeroDivision", smf(0, 0, {endOfTrack()}), E(Code::MidiZeroDivision).offset(12)},
        BadCase{"BadSmpteFrames", smf(0, 0xE928, {endOfTrack()}),
                E(Code::MidiBadSmpteFrames).value(23).offset(12)},
        BadCase{"ZeroTicksPerFrame", smf(0, 0xE700, {endOfTrack()}),
                E(Code::MidiZeroSmpteTicks).offset(13)},
        // Only the last track may run past the end of the file.
        BadCase{"TrackLengthPastEnd", cat({header(1, 2, 96), track(endOfTrack(), 100)}),
                E(Code::MidiTrackChunkPastEnd).track(1).value(100).limit(4).offset(14)},
        BadCase{"UnknownChunkPastEnd", cat({header(0, 1, 96), chunk("XFIH", {}, 50)}),
                E(Code::MidiChunkPastEnd).name("XFIH").value(50).limit(0).offset(14)},
        BadCase{"TooFewTracks", cat({header(1, 3, 96), track(endOfTrack()), track(endOfTrack())}),
                E(Code::MidiMissingTracks).limit(3).value(2)},
        BadCase{"EndsInsideChunkHeader", cat({header(0, 1, 96), Bytes{'M', 'T', 'r'}}),
                E(Code::MidiChunkTruncated).offset(14)},
        BadCase{"VlqOfFiveBytes", smf(0, 96, {cat({vlq(1ull << 28), Bytes{0xFF, 0x2F, 0}})}),
                E(Code::MidiVlqTooLong).track(1).offset(22)},
        BadCase{"DataByteWithoutRunningStatus", smf(0, 96, {cat({running(0, 60, 64)})}),
                E(Code::MidiNoRunningStatus).track(1).byte(0x3C).offset(23)},
        BadCase{"DataByteAfterSysexWithoutRunningStatus",
                smf(0, 96, {cat({sysex(0, kGmOn), running(0, 60, 64)})}),
                E(Code::MidiNoRunningStatus).track(1).byte(0x3C).offset(31)},
        BadCase{"StatusWhereDataBelongs", smf(0, 96, {cat({event(0, {0x90, 0x3C, 0x80})})}),
                E(Code::MidiStatusInData).track(1).byte(0x80).offset(25)},
        BadCase{"UndefinedCommonInsideANote",
                smf(0, 96, {cat({event(0, {0x90, 0x3C, 0xF4, 0x64}), endOfTrack()})}),
                E(Code::MidiStatusInData).track(1).byte(0xF4).offset(25)},
        BadCase{"EventCutByChunkEnd", smf(0, 96, {cat({event(0, {0x90, 0x3C})})}),
                E(Code::MidiTrackEndsEarly).track(1).offset(25)},
        BadCase{"MetaLengthPastChunk", smf(0, 96, {cat({event(0, {0xFF, 0x01, 0x10, 'a'})})}),
                E(Code::MidiMetaPastEnd).track(1).value(16).offset(25)},
        BadCase{"SysexLengthPastChunk", smf(0, 96, {cat({event(0, {0xF0, 0x05, 0x7E})})}),
                E(Code::MidiSysExPastEnd).track(1).value(5).offset(24)},
        BadCase{"SecondTrackCut",
                smf(1, 96, {endOfTrack(), cat({noteOn(0, 0, 60, 100), Bytes{0x60}})}),
                E(Code::MidiTrackEndsEarly).track(2).offset(39)},
        // 0x0FFFFFFF ticks at half a second each: thousands of years of silence.
        BadCase{"AbsurdLength", smf(0, 1, {endOfTrack(0x0FFFFFFF)}),
                E(Code::MidiSongTooLong).limit(24).value(37282)}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Stray system messages in a track: skipped with their data bytes, running status kept, their
// delta times counted.
struct StrayCase {
    std::string name;
    Bytes bytes;
    std::string events;
    uint64_t lengthTicks;
    size_t skippedBytes;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayBytes : public testing::TestWithParam<StrayCase> {};

TEST_P(StrayBytes, SkippedAndCounted) {
    const StrayCase& c = GetParam();
    const MidiSong song = parseMidiFile(c.bytes);
    EXPECT_EQ(summary(song), c.events);
    EXPECT_EQ(song.lengthTicks, c.lengthTicks);
    EXPECT_EQ(song.skippedBytes, c.skippedBytes);
    for (size_t n = 0; n <= c.bytes.size(); ++n)
        EXPECT_NO_THROW(checkMidiPrefix(c.bytes.data(), n, c.bytes.size())) << n;
}

std::vector<StrayCase> strayCases() {
    // A note on, the stray message 48 ticks later, and 48 ticks after it the note off in running
    // status: the stray message's delta counts and running status survives it.
    const std::string around = "0:0@0 90 3C 64; 0:96@500000 90 3C 00; 0:96@500000 FF2F";
    auto between = [](std::initializer_list<uint8_t> stray) {
        return smf(
            0, 96,
            {cat({noteOn(0, 0, 60, 100), event(48, stray), running(48, 60, 0), endOfTrack()})});
    };
    std::vector<StrayCase> cases = {
        {"TimeCodeQuarterFrame", between({0xF1, 0x21}), around, 96, 2},
        {"SongPosition", between({0xF2, 0x10, 0x02}), around, 96, 3},
        {"SongSelect", between({0xF3, 0x05}), around, 96, 2},
        {"TuneRequest", between({0xF6}), around, 96, 1},
        // Undefined, so without data bytes, as a module takes them.
        {"UndefinedF4", between({0xF4}), around, 96, 1},
        {"UndefinedF5", between({0xF5}), around, 96, 1},
        {"UndefinedF4AndF5AfterARealTimeByte",
         smf(0, 96,
             {cat({noteOn(0, 0, 60, 100), event(48, {0xF8}), event(0, {0xF5}), event(0, {0xF4}),
                   running(48, 60, 0), endOfTrack()})}),
         around, 96, 3},
        {"RealTimeInsideANote",
         smf(0, 96, {cat({event(0, {0x90, 0xF8, 0x3C, 0xFE, 0x64}), endOfTrack()})}),
         "0:0@0 90 3C 64; 0:0@0 FF2F", 0, 2},
        {"RealTimeInsideARunningStatusNote",
         smf(0, 96,
             {cat({programChange(0, 0, 5), noteOn(0, 0, 60, 100),
                   event(96, {0x3C, 0xF8, 0xF8, 0x00}), endOfTrack()})}),
         "0:0@0 C0 05; 0:0@0 90 3C 64; 0:96@500000 90 3C 00; 0:96@500000 FF2F", 96, 2},
        {"RealTimeInsideAProgramChange",
         smf(0, 96, {cat({event(0, {0xC3, 0xFA, 0x05}), event(0, {0x06}), endOfTrack()})}),
         "0:0@0 C3 05; 0:0@0 C3 06; 0:0@0 FF2F", 0, 1},
        // Two tracks merged as usual; their skipped bytes add up.
        {"InBothTracks",
         smf(1, 96,
             {cat({event(0, {0xF8}), noteOn(0, 0, 60, 100), event(96, {0xF2, 0, 0}), endOfTrack()}),
              cat({noteOn(48, 1, 62, 100), event(0, {0x3E, 0xFC, 0}), endOfTrack()})}),
         "0:0@0 90 3C 64; 1:48@250000 91 3E 64; 1:48@250000 91 3E 00; 1:48@250000 FF2F; "
         "0:96@500000 FF2F",
         96, 5},
        // Without End of Track a track ends with its last event, not with a stray byte after it.
        {"AfterTheLastEvent", smf(0, 96, {cat({noteOn(0, 0, 60, 100), event(96, {0xF8})})}),
         "0:0@0 90 3C 64", 0, 1},
    };
    // Every real-time byte, the undefined 0xF9 and 0xFD included.
    for (int b = 0xF8; b <= 0xFE; ++b) {
        char name[16];
        std::snprintf(name, sizeof name, "RealTime%02X", b);
        cases.push_back({name, between({uint8_t(b)}), around, 96, 1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Reader, StrayBytes, testing::ValuesIn(strayCases()),
                         [](const testing::TestParamInfo<StrayCase>& info) {
                             return info.param.name;
                         });

// What still cannot be read, stray system bytes or not, with the place the reader names.
struct RefusedCase {
    const char* name;
    Bytes bytes;
    Error::Code code;
    int track;
    uint8_t byte;  // for the codes that carry one
    uint64_t offset;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSystemBytes : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSystemBytes, CodeAndPlace) {
    const RefusedCase& c = GetParam();
    std::optional<Error> whole;
    try {
        parseMidiFile(c.bytes);
    } catch (const Error& e) {
        whole = e;
    }
    ASSERT_TRUE(whole) << "accepted";
    EXPECT_EQ(whole->code(), c.code) << whole->what();
    EXPECT_EQ(whole->track(), c.track);
    EXPECT_EQ(whole->byte(), c.byte);
    EXPECT_EQ(whole->offset(), std::optional<uint64_t>(c.offset));
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
        try {
            checkMidiPrefix(c.bytes.data(), n, c.bytes.size());
        } catch (const Error& e) {
            EXPECT_EQ(e, *whole) << "first " << n << " bytes: " << e.what();
        }
    }
}

// The first track's delta time is at byte 22, its first status byte at 23.
INSTANTIATE_TEST_SUITE_P(
    Reader, RefusedSystemBytes,
    testing::Values(
        RefusedCase{"F5InsideANote", smf(0, 96, {cat({event(0, {0x90, 0x3C, 0xF5, 0x64})})}),
                    Error::Code::MidiStatusInData, 1, 0xF5, 25},
        RefusedCase{"MetaPrefixInsideANote", smf(0, 96, {cat({event(0, {0x90, 0xFF, 0x64})})}),
                    Error::Code::MidiStatusInData, 1, 0xFF, 24},
        RefusedCase{"F1FollowedByAStatusByte",
                    smf(0, 96, {cat({event(0, {0xF1, 0x90, 0x3C, 0x64}), endOfTrack()})}),
                    Error::Code::MidiStatusInData, 1, 0x90, 24},
        RefusedCase{"F3FollowedByARealTimeByte",
                    smf(0, 96, {cat({event(0, {0xF3, 0xF8, 0x01}), endOfTrack()})}),
                    Error::Code::MidiStatusInData, 1, 0xF8, 24},
        RefusedCase{"F2CutByTheEndOfTheSecondTrack",
                    smf(1, 96, {endOfTrack(), cat({event(0, {0xF2, 0x10})})}),
                    Error::Code::MidiTrackEndsEarly, 2, 0, 37},
        // A stray byte does not start running status: what follows it is a delta time.
        RefusedCase{"DataAfterAStrayByteWithoutRunningStatus",
                    smf(0, 96, {cat({event(0, {0xF8, 0x3C, 0x64}), endOfTrack()})}),
                    Error::Code::MidiNoRunningStatus, 1, 0x64, 25},
        // An undefined system common byte takes no data: what follows it is a delta time.
        RefusedCase{"DataAfterF4WithoutRunningStatus",
                    smf(0, 96, {cat({event(0, {0xF4, 0x3C, 0x64}), endOfTrack()})}),
                    Error::Code::MidiNoRunningStatus, 1, 0x64, 25},
        RefusedCase{"FirstOfTwoTrackChunksPastTheEnd",
                    cat({header(1, 2, 96), track(cat({event(0, {0xF8}), endOfTrack()}), 100)}),
                    Error::Code::MidiTrackChunkPastEnd, 1, 0, 14}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// FF 21 01 pp puts the events of its track from there on on port pp modulo 2.
TEST(Reader, PortEventsPutTheirTrackOnAPort) {
    const MidiSong song = parseMidiFile(
        smf(1, 96,
            {cat({noteOn(0, 0, 60, 100), meta(0, 0x21, {1}), running(96, 60, 0), endOfTrack()}),
             // Lengths other than 1 are ignored.
             cat({noteOn(0, 1, 62, 100), meta(0, 0x21, {1, 0}), meta(0, 0x21, {}),
                  noteOff(96, 1, 62), endOfTrack()}),
             cat({meta(0, 0x21, {3}), noteOn(0, 2, 64, 100), meta(48, 0x21, {2}),
                  noteOff(48, 2, 64), endOfTrack()})}));
    EXPECT_EQ(summary(song),
              "0:0@0 90 3C 64; 0:0@0 FF21 p1; 1:0@0 91 3E 64; 1:0@0 FF21; 1:0@0 FF21; "
              "2:0@0 FF21 p1; 2:0@0 92 40 64 p1; 2:48@250000 FF21; 0:96@500000 90 3C 00 p1; "
              "0:96@500000 FF2F p1; 1:96@500000 81 3E 40; 1:96@500000 FF2F; "
              "2:96@500000 82 40 40; 2:96@500000 FF2F");
    EXPECT_EQ(song.highestPort, 3);
    EXPECT_EQ(song.skippedBytes, 0u);
    EXPECT_EQ(parseMidiFile(smf(0, 96, {cat({meta(0, 0x21, {1, 5}), endOfTrack()})})).highestPort,
              0);
}

// Cut anywhere before its last track's events, a file is refused as malformed; cut inside
// them, it plays the events the file holds whole, in the same order and on the same ticks.
TEST(Reader, EveryCutOfTheLastTrackPlaysWhatIsWhole) {
    const Bytes whole =
        smf(1, 96,
            {cat({trackName(0, "T"), tempo(0, 400000), endOfTrack()}),
             cat({noteOn(0, 0, 60, 100), running(96, 60, 0), sysex(0, kGmOn), endOfTrack(96)})});
    const MidiSong full = parseMidiFile(whole);
    const size_t lastTrackEvents = 4;
    const size_t lastTrackBody = whole.size() - 4 - 3 - 8 - 4;
    size_t eventsBefore = full.events.size();
    for (size_t n = whole.size(); n-- > 0;) {
        SCOPED_TRACE(n);
        const Bytes part(whole.begin(), whole.begin() + long(n));
        if (n < lastTrackBody) {
            EXPECT_THROW(parseMidiFile(part), Error);
            continue;
        }
        const MidiSong song = parseMidiFile(part);
        EXPECT_EQ(song.missingBytes, whole.size() - n);
        ASSERT_LE(song.events.size(), eventsBefore) << "a shorter cut gave more events";
        ASSERT_GE(song.events.size(), full.events.size() - lastTrackEvents);
        eventsBefore = song.events.size();
        // The events of the whole file, less some of the last track's.
        std::vector<MidiEvent> kept;
        size_t lastTrackKept = song.events.size() - (full.events.size() - lastTrackEvents);
        for (const MidiEvent& e : full.events) {
            if (e.track == 1 && lastTrackKept == 0) continue;
            if (e.track == 1) --lastTrackKept;
            kept.push_back(e);
        }
        MidiSong expected = full;
        expected.events = kept;
        EXPECT_EQ(summary(song), summary(expected));
        for (size_t available = 0; available <= n; ++available)
            EXPECT_NO_THROW(checkMidiPrefix(part.data(), available, n)) << available;
    }
}

// Where a file may end before its stated end, and where it may not.
TEST(Reader, OnlyTheLastTrackMayRunPastTheEndOfTheFile) {
    const Bytes notes = cat({noteOn(0, 0, 60, 100), noteOff(96, 0, 60), endOfTrack()});
    const Bytes whole = smf(0, 96, {notes});
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<Error> error;  // none: the song plays
        std::string events;
        size_t missingBytes;
    };
    const Case cases[] = {
        {"inside End of Track", Bytes(whole.begin(), whole.end() - 1), std::nullopt,
         "0:0@0 90 3C 64; 0:96@500000 80 3C 40", 1},
        {"between two events", cat({header(0, 1, 96), track(noteOn(0, 0, 60, 100), 12)}),
         std::nullopt, "0:0@0 90 3C 64", 8},
        {"after a delta time",
         cat({header(0, 1, 96), track(cat({noteOn(0, 0, 60, 100), {0x60}}), 12)}), std::nullopt,
         "0:0@0 90 3C 64", 7},
        {"inside a meta event's text",
         cat({header(0, 1, 96),
              track(cat({noteOn(0, 0, 60, 100), {0x00, 0xFF, 0x01, 0x05, 'a'}}), 14)}),
         std::nullopt, "0:0@0 90 3C 64", 5},
        {"inside a system exclusive message's length",
         cat({header(0, 1, 96), track(cat({noteOn(0, 0, 60, 100), {0x00, 0xF0, 0x81}}), 20)}),
         std::nullopt, "0:0@0 90 3C 64", 13},
        {"right after the chunk header", cat({header(0, 1, 96), track({}, 4)}), std::nullopt, "",
         4},
        {"a chunk length of 2^32 - 1", cat({header(0, 1, 96), track(notes, 0xFFFFFFFF)}),
         std::nullopt, "0:0@0 90 3C 64; 0:96@500000 80 3C 40; 0:96@500000 FF2F",
         0xFFFFFFFFu - notes.size()},
        {"the second of two tracks",
         cat({header(1, 2, 96), track(endOfTrack()), track(noteOn(0, 1, 62, 90), 100)}),
         std::nullopt, "0:0@0 FF2F; 1:0@0 91 3E 5A", 96},
        {"after an unknown chunk", cat({header(0, 1, 96), chunk("XFIH", {1}), track(notes, 20)}),
         std::nullopt, "0:0@0 90 3C 64; 0:96@500000 80 3C 40; 0:96@500000 FF2F", 8},
        // Refused as before.
        {"a track before the last", cat({header(1, 2, 96), track(notes, 100)}),
         E(Code::MidiTrackChunkPastEnd).track(1).value(100).limit(12).offset(14), "", 0},
        {"an unknown chunk before the last track",
         cat({header(0, 1, 96), chunk("XFIH", {1, 2}, 40)}),
         E(Code::MidiChunkPastEnd).name("XFIH").value(40).limit(2).offset(14), "", 0},
        {"the last track's chunk header", cat({header(0, 1, 96), Bytes{'M', 'T', 'r', 'k', 0}}),
         E(Code::MidiChunkTruncated).offset(14), "", 0},
        {"the file's header", Bytes(whole.begin(), whole.begin() + 12),
         E(Code::MidiHeaderTruncated).offset(12), "", 0},
        {"an event cut by the end of a chunk inside the file",
         cat({header(0, 1, 96), track(Bytes{0x00, 0x90, 0x3C}), Bytes(10, 0)}),
         E(Code::MidiTrackEndsEarly).track(1).offset(25), "", 0},
        {"a bad byte before the end of the file",
         cat({header(0, 1, 96), track(Bytes{0x00, 0x90, 0x3C, 0x80}, 30)}),
         E(Code::MidiStatusInData).track(1).byte(0x80).offset(25), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            try {
                parseMidiFile(c.bytes);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                EXPECT_EQ(e, *c.error) << e.what();
            }
            continue;
        }
        const MidiSong song = parseMidiFile(c.bytes);
        EXPECT_EQ(summary(song), c.events);
        EXPECT_EQ(song.missingBytes, c.missingBytes);
        EXPECT_FALSE(midiFileExtent(c.bytes.data(), c.bytes.size(), c.bytes.size()))
            << "more of the file would give another song";
    }
}

// A day at one quarter per second is accepted; one tick more is not.
TEST(Reader, LengthLimitIsInclusive) {
    const uint64_t ticks = 24ull * 3600 * 96;
    EXPECT_EQ(parseMidiFile(smf(0, 96, {cat({tempo(0, 1000000), endOfTrack(ticks)})})).lengthUs,
              kMaxSongLengthUs);
    EXPECT_THROW(parseMidiFile(smf(0, 96, {cat({tempo(0, 1000000), endOfTrack(ticks + 1)})})),
                 Error);
}

// Note events in running status (3 bytes each, the first with its status byte) and End of Track:
// `events` events in all.
Bytes runningStatusTrack(size_t events, int key) {
    Bytes t = noteOn(0, 0, key, 100);
    t.resize(4 + (events - 2) * 3);
    for (size_t i = 1; i + 1 < events; ++i) {
        uint8_t* p = t.data() + 4 + (i - 1) * 3;
        p[0] = 1;
        p[1] = uint8_t(key);
        p[2] = uint8_t(i % 2 * 100);
    }
    const Bytes end = endOfTrack();
    t.insert(t.end(), end.begin(), end.end());
    return t;
}

Bytes twoTrackSong(size_t first, size_t second) {
    return cat({header(1, 2, 96), track(runningStatusTrack(first, 60)),
                track(runningStatusTrack(second, 64))});
}

// What a song may cost is bounded whatever the file holds. Each case runs in a child process whose
// address space may grow by the budget only; the file itself is made before and does not count.
TEST(Reader, EventLimitAndMemoryBudget) {
    constexpr size_t kMiB = 1024 * 1024;
    constexpr size_t half = kMaxMidiEvents / 2;
    struct Case {
        const char* name;
        Bytes file;
        size_t budget;
        bool accepted;
    };
    const Case cases[] = {
        // 24 bytes per event, and 4 more while the two tracks are merged.
        {"two interleaved tracks at the limit", twoTrackSong(half, half), 140 * kMiB, true},
        {"one event more", twoTrackSong(half, half + 1), 16 * kMiB, false},
        // A file at the size limit holds 22 million events: refused before they cost anything.
        {"64 MiB of running status",
         cat({header(0, 1, 96), track(runningStatusTrack((kMaxMidiFileSize - 30) / 3, 60))}),
         16 * kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.file.size(), kMaxMidiFileSize);
        std::string message;
        const int status = runWithMemoryBudget(c.budget, [&] {
            try {
                const MidiSong song = parseMidiFile(c.file);
                if (song.events.size() != kMaxMidiEvents) return 2;
                // The tracks' notes alternate, one tick apart, and each track ends on its tick.
                for (size_t i = 0; i + 1 < song.events.size(); ++i)
                    if (song.events[i].tick > song.events[i + 1].tick) return 3;
                const MidiEvent& a = song.events[2];
                const MidiEvent& b = song.events[3];
                if (a.track != 0 || b.track != 1 || a.tick != 1 || b.tick != 1) return 4;
                return 0;
            } catch (const Error& e) {
                return e.code() == Error::Code::MidiTooManyEvents && e.limit() == kMaxMidiEvents
                           ? 1
                           : 5;
            }
        });
        EXPECT_EQ(status, c.accepted ? 0 : 1)
            << "0 accepted, 1 refused for its events, 2-4 wrong events, 5 another error, "
            << kOutOfMemory << " out of memory";
    }
}

using W = WriterEvent;

TEST(Writer, WritesRunningStatusAndEndOfTrack) {
    const Bytes written =
        writeMidiFile(0, 96,
                      {{W::noteOn(0, 0, 60, 100), W::noteOn(0, 0, 64, 100), W::trackName(0, "x"),
                        W::noteOff(96, 0, 60), W::noteOff(0, 0, 64)}});
    const Bytes expected = smf(0, 96,
                               {cat({noteOn(0, 0, 60, 100), running(0, 64, 100), trackName(0, "x"),
                                     noteOff(96, 0, 60), running(0, 64, 64), endOfTrack()})});
    EXPECT_EQ(written, expected);
}

TEST(Writer, RejectsWhatCannotBeWritten) {
    W bad;
    bad.status = 0xF4;
    const std::function<void()> attempts[] = {
        [] { W::noteOn(0, 16, 60, 100); },
        [] { W::noteOn(0, 0, 128, 100); },
        [] { writeMidiFile(0, 96, {{W::noteOn(0x10000000, 0, 60, 100)}}); },
        [] { writeMidiFile(0, 0, {{}}); },
        [&bad] { writeMidiFile(0, 96, {{bad}}); },
    };
    for (const auto& attempt : attempts) {
        try {
            attempt();
            ADD_FAILURE() << "written";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::MidiValueOutOfRange);
            EXPECT_EQ(e.kind(), Error::Kind::Invalid);
        }
    }
}

// Notes that touch keep the earlier note-off first; tempo in track 0 rules track 1.
TEST(Writer, RoundTripThroughReader) {
    TrackBuilder melody;
    melody.add(0, W::trackName(0, "Melody")).add(0, W::programChange(0, 0, 73));
    melody.note(0, 240, 0, 67, 90).note(240, 240, 0, 67, 90).note(480, 480, 0, 69, 90);
    TrackBuilder tempoTrack;
    tempoTrack.add(480, W::tempo(0, 300000)).add(0, W::tempo(0, 600000));
    const Bytes bytes = writeMidiFile(1, 480, {tempoTrack.build(), melody.build(1440)});

    const MidiSong song = parseMidiFile(bytes);
    EXPECT_EQ(summary(song),
              "0:0@0 FF51; 1:0@0 FF03; 1:0@0 C0 49; 1:0@0 90 43 5A; 1:240@300000 80 43 40; "
              "1:240@300000 90 43 5A; 0:480@600000 FF51; 0:480@600000 FF2F; "
              "1:480@600000 80 43 40; 1:480@600000 90 45 5A; 1:960@900000 80 45 40; "
              "1:1440@1200000 FF2F");
    EXPECT_EQ(song.firstTrackName, "");
    EXPECT_EQ(song.lengthUs, 1200000);
}

class ReadFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvt_midi_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::remove((dir_ + "/song.mid").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(ReadFile, ReadsFileAndReportsOpenFailures) {
    const Bytes bytes = smf(0, 96, {cat({trackName(0, "On disk"), endOfTrack(96)})});
    const std::string path = dir_ + "/song.mid";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    EXPECT_EQ(readMidiFile(path).firstTrackName, "On disk");

    // With the reason: the system's, or that it is a folder.
    const std::string missing = dir_ + "/missing.mid";
    const std::pair<std::string, Error> refusals[] = {
        {missing, Error(Error::Code::CannotOpen).path(missing).systemError(ENOENT)},
        {dir_, Error(Error::Code::IsFolder).path(dir_)},
    };
    for (const auto& [bad, refusal] : refusals) {
        try {
            readMidiFile(bad);
            ADD_FAILURE() << "opened " << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e, refusal) << e.what();
        }
    }
}

}  // namespace
}  // namespace qvt
