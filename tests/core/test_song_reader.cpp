// Songs read out of an archive: the checks made before anything is read, and the survey of a
// whole archive, which reads and parses each song once however often its index names it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi_bytes.h"
#include "qvt/core/error.h"
#include "qvt/core/midi_file.h"
#include "qvt/core/song_archive.h"
#include "qvt/core/song_reader.h"
#include "scratch_dir.h"

namespace {

using namespace qvt::test;
using qvt::Error;
using qvt::SongEntry;
using Code = Error::Code;

// A short song with a name, a stray byte and a second port: every fact a report carries.
Bytes namedSong() {
    return smf(1, 96,
               {cat({trackName(0, "Theme"), meta(0, 0x21, {3}), noteOn(0, 0, 60, 100),
                     event(0, {0xF8}), noteOff(96, 0, 60), endOfTrack()}),
                cat({noteOn(48, 1, 64, 90), noteOff(48, 1, 64), endOfTrack()})});
}

// A song the reader refuses inside its track, once all its tracks are found.
Bytes brokenSong() {
    return smf(0, 96, {cat({noteOn(0, 0, 60, 100), event(0, {0x90, 0x3C, 0xF4}), endOfTrack()})});
}

// An archive of an index of `count` entries, then `body`; entries are made by `entries` from
// the offset where the body starts.
struct Fixture {
    Bytes bytes;
    std::vector<SongEntry> table;
};
template <typename MakeEntries>
Fixture archive(size_t count, const Bytes& body, MakeEntries entries) {
    const uint32_t first = uint32_t(1 + count * qvt::kSongEntrySize);
    Fixture f;
    f.table = entries(first);
    f.bytes = cat({qvt::encodeSongTable(f.table), body});
    return f;
}

void expectSameReport(const qvt::SongReport& a, const qvt::SongReport& b) {
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.entry.offset, b.entry.offset);
    EXPECT_EQ(a.entry.size, b.entry.size);
    EXPECT_EQ(a.sound, b.sound);
    EXPECT_EQ(a.playable, b.playable);
    EXPECT_EQ(a.problem.has_value(), b.problem.has_value());
    if (a.problem && b.problem) {
        EXPECT_EQ(*a.problem, *b.problem) << a.problem->what() << " " << b.problem->what();
    }
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.trackCount, b.trackCount);
    EXPECT_EQ(a.lengthUs, b.lengthUs);
    EXPECT_EQ(a.firstTrackName, b.firstTrackName);
    EXPECT_EQ(a.skippedBytes, b.skippedBytes);
    EXPECT_EQ(a.highestPort, b.highestPort);
}

// Every entry's report is what a reading of that entry alone says; a song whose bytes many
// entries share is read once.
TEST(SongSurvey, ReadsEachSongOnceHoweverOftenTheIndexNamesIt) {
    const Bytes song = namedSong();
    const Bytes broken = brokenSong();
    const uint32_t size = uint32_t(song.size());
    struct Case {
        const char* name;
        Fixture fixture;
        size_t songsRead;
        size_t sound;  // entries reported sound
    };
    const Case cases[] = {
        {"one song 255 times, the sizes one byte apart, trailing bytes in the file",
         archive(255, cat({song, Bytes(254, 0)}),
                 [&](uint32_t first) {
                     std::vector<SongEntry> t;
                     for (uint32_t i = 0; i < 255; ++i) t.push_back({0, first, size + i});
                     return t;
                 }),
         1, 255},
        {"the longest entry first",
         archive(40, cat({song, Bytes(39, 0x90)}),
                 [&](uint32_t first) {
                     std::vector<SongEntry> t;
                     for (uint32_t i = 40; i-- > 0;) t.push_back({0, first, size + i});
                     return t;
                 }),
         1, 40},
        {"a broken song many times",
         archive(20, cat({broken, Bytes(19, 0)}),
                 [&](uint32_t first) {
                     std::vector<SongEntry> t;
                     for (uint32_t i = 0; i < 20; ++i)
                         t.push_back({0, first, uint32_t(broken.size()) + i});
                     return t;
                 }),
         1, 0},
        // Each cut is a song of its own, the last track not all there; none spoils the whole,
        // and one cut named again is read once.
        {"entries that cut the last track short",
         archive(5, cat({song, Bytes(2, 0)}),
                 [&](uint32_t first) {
                     return std::vector<SongEntry>{{0, first, size - 1},
                                                   {0, first, size},
                                                   {0, first, size - 2},
                                                   {0, first, size + 2},
                                                   {0, first, size - 1}};
                 }),
         3, 2},
        {"a song cut short 255 times, at one offset with one size",
         archive(255, Bytes(song.begin(), song.end() - 1),
                 [&](uint32_t first) {
                     return std::vector<SongEntry>(255, SongEntry{0, first, size - 1});
                 }),
         1, 0},
        {"one song at two offsets",
         archive(4, cat({song, song}),
                 [&](uint32_t first) {
                     return std::vector<SongEntry>{{0, first, size},
                                                   {0, first + size, size},
                                                   {0, first, size + 1},
                                                   {0, first + size, size}};
                 }),
         2, 4},
        {"entries past the end of the file are not read",
         archive(3, song,
                 [&](uint32_t first) {
                     return std::vector<SongEntry>{
                         {0, first, size + 1}, {0, first, 0xFFFFFFFFu}, {0, first, size}};
                 }),
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto stream = qvt::ArchiveStream::open(dir.write("a.qvt", c.fixture.bytes));
        qvt::SongSurvey survey(*stream);
        size_t sound = 0;
        for (size_t i = 0; i < c.fixture.table.size(); ++i) {
            const int number = int(i) + 1;
            const qvt::SongReport report = survey.inspect(c.fixture.table[i], number);
            sound += report.sound ? 1 : 0;
            qvt::SongSurvey alone(*stream);
            expectSameReport(report, alone.inspect(c.fixture.table[i], number));
        }
        EXPECT_EQ(survey.songsRead(), c.songsRead);
        EXPECT_EQ(sound, c.sound);
    }
}

TEST(SongSurvey, ReportsWhatTheReaderSays) {
    ScratchDir dir;
    const Bytes song = namedSong();
    const Bytes broken = brokenSong();
    const uint32_t first = 1 + 4 * 9;
    const std::vector<SongEntry> table = {
        {0, first, uint32_t(song.size())},
        {0, uint32_t(first + song.size()), uint32_t(broken.size())},
        {0, first, 1000},
        {0, first, uint32_t(song.size()) - 1}};
    const auto stream = qvt::ArchiveStream::open(
        dir.write("a.qvt", cat({qvt::encodeSongTable(table), song, broken})));
    qvt::SongSurvey survey(*stream);

    const qvt::SongReport sound = survey.inspect(table[0], 1);
    EXPECT_TRUE(sound.sound);
    EXPECT_TRUE(sound.playable);
    EXPECT_FALSE(sound.problem);
    EXPECT_EQ(sound.format, 1);
    EXPECT_EQ(sound.trackCount, 2);
    EXPECT_EQ(sound.lengthUs, 500000);
    EXPECT_EQ(sound.firstTrackName, "Theme");
    EXPECT_EQ(sound.skippedBytes, 1u);
    EXPECT_EQ(sound.highestPort, 3);

    const qvt::SongReport refused = survey.inspect(table[1], 2);
    EXPECT_FALSE(refused.sound);
    ASSERT_TRUE(refused.problem);
    EXPECT_EQ(*refused.problem, Error(Code::MidiStatusInData).track(1).byte(0xF4).offset(29));
    EXPECT_FALSE(refused.playable);

    const qvt::SongReport pastEnd = survey.inspect(table[2], 3);
    ASSERT_TRUE(pastEnd.problem);
    EXPECT_EQ(*pastEnd.problem, Error(Code::SongPastEnd).song(3));

    // The last byte of its last track missing: it plays, but is not sound.
    const qvt::SongReport cut = survey.inspect(table[3], 4);
    EXPECT_FALSE(cut.sound);
    EXPECT_TRUE(cut.playable);
    ASSERT_TRUE(cut.problem);
    EXPECT_EQ(*cut.problem, Error(Code::MidiLastTrackCutShort).value(1).track(2));
    EXPECT_EQ(cut.trackCount, 2);
    EXPECT_EQ(cut.lengthUs, 500000);
    EXPECT_EQ(cut.firstTrackName, "Theme");
}

// Sizes the index claims are checked before anything is read or allocated for them.
TEST(ReadArchivedSong, RefusesWhatTheFileCannotHoldBeforeReading) {
    ScratchDir dir;
    const Bytes song = namedSong();
    const uint32_t first = 1 + 9;
    const auto stream = qvt::ArchiveStream::open(
        dir.write("a.qvt", cat({qvt::encodeSongTable({{0, first, uint32_t(song.size())}}), song})));
    EXPECT_EQ(qvt::readArchivedSong(*stream, {0, first, uint32_t(song.size())}, 1).firstTrackName,
              "Theme");
    struct Case {
        SongEntry entry;
        Error error;
    };
    const Case cases[] = {
        {{0, first, uint32_t(song.size()) + 1}, Error(Code::SongPastEnd).song(4)},
        {{0, 0xFFFFFFF0u, 100}, Error(Code::SongPastEnd).song(4)},
        {{0, first, uint32_t(qvt::kMaxMidiFileSize) + 1},
         Error(Code::FileTooLarge).value(qvt::kMaxMidiFileSize + 1).limit(qvt::kMaxMidiFileSize)},
    };
    for (const Case& c : cases) {
        try {
            qvt::readArchivedSong(*stream, c.entry, 4);
            ADD_FAILURE() << "read " << c.entry.offset << "+" << c.entry.size;
        } catch (const Error& e) {
            EXPECT_EQ(e, c.error) << e.what();
        }
    }
}

}  // namespace
